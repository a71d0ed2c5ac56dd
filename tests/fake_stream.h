// A host stream for tests: reads from a byte vector, collects writes (up to
// a capacity), records every call, and can misbehave at a chosen call
// (deliver or accept fewer bytes than asked, or claim more than asked).

#ifndef ROWPACK_TESTS_FAKE_STREAM_H
#define ROWPACK_TESTS_FAKE_STREAM_H

#include <rowpack/codec/compression_class.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

struct StreamCall {
    bool write;
    unsigned int count;     // bytes asked for or offered
    unsigned int returned;  // what the stream answered
    bool operator==(const StreamCall& o) const {
        return write == o.write && count == o.count && returned == o.returned;
    }
};

// What the stream does at one call instead of behaving.
struct Fault {
    enum Kind { Short, Claim } kind;
    unsigned int amount;  // Short: bytes moved at most; Claim: extra bytes claimed
};

class FakeStream : public CQdBaseIO {
public:
    FakeStream() = default;
    explicit FakeStream(std::vector<unsigned char> data) : input(std::move(data)) {}

    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        size_t left = input.size() - readPos;
        unsigned int n = static_cast<unsigned int>(std::min<size_t>(count, left));
        unsigned int answer = applyFault(n, count);
        n = std::min(n, answer);
        if (n) std::memcpy(buffer, input.data() + readPos, n);
        readPos += n;
        calls.push_back({false, count, answer});
        return answer;
    }

    unsigned int WriteBytes(const void* buffer, unsigned int count) override {
        const unsigned int room =
            static_cast<unsigned int>(std::min<size_t>(count, capacity - output.size()));
        unsigned int answer = applyFault(room, count);
        unsigned int n = std::min(room, answer);
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        output.insert(output.end(), p, p + n);
        offered.insert(offered.end(), p, p + count);
        calls.push_back({true, count, answer});
        return answer;
    }

    size_t remaining() const { return input.size() - readPos; }

    std::vector<unsigned char> input;
    size_t readPos = 0;
    std::vector<unsigned char> output;   // bytes accepted
    std::vector<unsigned char> offered;  // every byte offered, accepted or not
    std::vector<StreamCall> calls;
    std::map<size_t, Fault> faults;  // by call index, from 0
    size_t capacity = SIZE_MAX;      // bytes the sink accepts in all

private:
    // n: what a well-behaved stream would move; returns the count to report.
    unsigned int applyFault(unsigned int n, unsigned int count) {
        auto it = faults.find(calls.size());
        if (it == faults.end()) return n;
        if (it->second.kind == Fault::Short) return std::min(n, it->second.amount);
        return count + it->second.amount;
    }
};

using Bytes = std::vector<unsigned char>;

#endif  // ROWPACK_TESTS_FAKE_STREAM_H
