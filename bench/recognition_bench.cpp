// What recognising a buffered stream costs per row call. Two figures for
// each kind of stream (the library's CQdMemoryStream, a host's subclass of
// it, a plain CQdBaseIO):
//   check     asBuffered() itself, the inline function the codec runs
//             (codec/buffered_cast.h), less the loop around it: its cost
//             where its loads overlap other work, as in a row call whose
//             branch on the result is predicted;
//   row call  a whole decompress() of 0 pixels: recognition and every fixed
//             cost of a row, no byte moved.
// Plain std::chrono and no other library, so that it builds for any target
// (on Windows a host's own subclass and the plain stream take the import
// thunk check). Best of 7 runs; prints nanoseconds per call.
//
//   rowpack_recognition_bench [calls per run, default 20000000]

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "codec/buffered_cast.h"

namespace {

class HostMemoryStream : public CQdMemoryStream {
protected:
    bool drain() override { return CQdMemoryStream::drain(); }
};

class PlainStream : public CQdBaseIO {
public:
    unsigned int ReadBytes(void*, unsigned int) override { return 0; }
    unsigned int WriteBytes(const void*, unsigned int count) override { return count; }
};

// Nanoseconds per call of `body`, best of 7 runs of `calls` calls.
template <class Body>
double nsPerCall(long calls, Body body) {
    double best = 1e30;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body(calls);
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        if (took.count() / calls < best) best = took.count() / calls;
    }
    return best;
}

int failures = 0;

void measure(const char* name, CQdBaseIO* stream, bool buffered, long calls) {
    // Read through a volatile each time, so that no call can be hoisted out
    // of the loop or folded with the next.
    CQdBaseIO* volatile io = stream;
    long hits = 0;
    const double loop = nsPerCall(calls, [&](long n) {
        for (long i = 0; i < n; ++i) hits += io != nullptr;
    });
    const double check = nsPerCall(calls, [&](long n) {
        for (long i = 0; i < n; ++i) hits += rowpack::detail::asBuffered(io) != nullptr;
    });
    CQdPackBits codec(stream, 8);
    unsigned char row[1];
    const double rowCall = nsPerCall(calls, [&](long n) {
        for (long i = 0; i < n; ++i) hits += codec.decompress(row, 0);
    });
    // Each run of each loop counts `calls` if the stream is recognised (the
    // first: if the pointer is not null), so the total says which happened.
    const long expected = 7 * calls * (buffered ? 2 : 1);
    if (hits != expected || codec.error()) ++failures;
    std::printf("%-24s %-13s %8.2f %8.2f\n", name, buffered ? "in window" : "call by call",
                check - loop, rowCall);
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000000;
    if (calls <= 0) return 2;
    std::printf("%-24s %-13s %8s %8s   (ns per call)\n", "stream", "path", "check", "row call");
    CQdMemoryStream memory;
    HostMemoryStream subclass;
    PlainStream plain;
    measure("CQdMemoryStream", &memory, true, calls);
    measure("host's CQdMemoryStream", &subclass, true, calls);
    measure("plain CQdBaseIO", &plain, false, calls);
    if (failures) std::printf("a stream was not served by its path\n");
    return failures ? 1 : 0;
}
