// A host of the library, built once for each kind of host the build can make
// (PIE and non-PIE executables, -fno-rtti, a static executable, a host inside
// a shared library, each compiler). It decodes and encodes through the
// library's CQdMemoryStream, a subclass of it, a CQdBufferedIO of its own and
// a plain CQdBufferedIO, and checks for each which path served it: in place
// from the windows, or call by call. A plain CQdBaseIO must be served call by
// call, with the same bytes. Exits 0 only if every stream took its path.
//
// The signal. Both paths move the same bytes and call refill() and drain()
// alike, so the host cannot tell them apart by what it is handed. But the
// in-window path keeps the window in registers and writes the stream's
// fields back only at a window's edge or the row's end, while each
// ReadBytes or WriteBytes call moves readNext or writeNext as it goes. A row
// whose bytes are those very fields shows which happened:
//   - decode: the read window runs from a literal header just before the
//     stream object up to the end of its readNext field. Called, the header's
//     ReadBytes moves readNext on by one before the literal's bytes are
//     copied; in the window, the literal shows readNext as it was set.
//   - encode: the row is the writeNext field itself. Called, the header's
//     WriteBytes moves writeNext before the literal's bytes are taken; in the
//     window the encoded row is writeNext as it was.

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#if defined(ROWPACK_HOST_IN_LIBRARY) && defined(_WIN32)
#define HOST_ENTRY __declspec(dllexport)
#else
#define HOST_ENTRY
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// A CQdMemoryStream with bookkeeping of its own, as a host adds: a count of
// the times its buffer grew.
class CountingMemoryStream : public CQdMemoryStream {
public:
    using CQdMemoryStream::CQdMemoryStream;
    int grown = 0;

protected:
    bool drain() override {
        ++grown;
        return CQdMemoryStream::drain();
    }
};

// The host's own buffered stream: reads its input in chunks of `chunk` bytes
// (so that packets straddle windows) and collects what is written through a
// small window of its own.
class ChunkedStream : public CQdBufferedIO {
public:
    ChunkedStream() = default;
    ChunkedStream(const Bytes& input, std::size_t chunk) : input_(input), chunk_(chunk) {}

    // The bytes written so far, the last window's included.
    Bytes written() const {
        Bytes all = written_;
        if (writeNext) all.insert(all.end(), room_ + 0, room_ + (writeNext - room_));
        return all;
    }

protected:
    bool refill() override {
        if (next_ == input_.size()) return false;
        const std::size_t n = input_.size() - next_ < chunk_ ? input_.size() - next_ : chunk_;
        readNext = input_.data() + next_;
        readEnd = readNext + n;
        next_ += n;
        return true;
    }
    bool drain() override {
        if (writeNext) written_.insert(written_.end(), room_, writeNext);
        writeNext = room_;
        writeEnd = room_ + sizeof room_;
        return true;
    }

private:
    Bytes input_;
    std::size_t chunk_ = 1;
    std::size_t next_ = 0;
    Bytes written_;
    unsigned char room_[64];
};

// A stream the library knows nothing of: a byte vector, called for every
// header and piece.
class VectorStream : public CQdBaseIO {
public:
    explicit VectorStream(Bytes input = {}) : input_(std::move(input)) {}
    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        ++calls;
        const std::size_t left = input_.size() - pos_;
        const unsigned int n = count < left ? count : static_cast<unsigned int>(left);
        if (n) std::memcpy(buffer, input_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    unsigned int WriteBytes(const void* buffer, unsigned int count) override {
        ++calls;
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        output.insert(output.end(), p, p + count);
        return count;
    }
    Bytes output;
    long calls = 0;

private:
    Bytes input_;
    std::size_t pos_ = 0;
};

// Sets the read window of `s` to the `n` bytes at `p`.
void setReadWindow(CQdMemoryStream& s, const unsigned char* p, std::size_t n) { s.setInput(p, n); }
void setReadWindow(CQdBufferedIO& s, const unsigned char* p, std::size_t n) {
    s.readNext = p;
    s.readEnd = p + n;
}

// Gives `s` a write window with room for a row of a few bytes.
void giveRoom(CQdMemoryStream& s, Bytes&) { s.reserve(256); }
// The first write finds no window and calls drain(), which sets one.
void giveRoom(ChunkedStream& s, Bytes&) { s.WriteBytes("w", 1); }
void giveRoom(CQdBufferedIO& s, Bytes& room) {
    room.assign(256, 0);
    s.writeNext = room.data();
    s.writeEnd = room.data() + room.size();
}

enum class Path { InWindow, CallByCall, Neither };
const char* name(Path p) {
    return p == Path::InWindow ? "in window" : p == Path::CallByCall ? "call by call" : "neither";
}

// The path whose field value `got` (a pointer's bytes) shows: the value as
// it was set, or the value one call moved it to (any other value, if
// `called` is null).
Path compare(const unsigned char* got, const void* inWindow, const void* called) {
    if (std::memcmp(got, inWindow, sizeof(void*)) == 0) return Path::InWindow;
    if (called && std::memcmp(got, called, sizeof(void*)) == 0) return Path::CallByCall;
    return called ? Path::Neither : Path::CallByCall;
}

// Which path decodes a row out of a Stream made from `args`; see the top.
template <class Stream, class... Args>
Path decodePath(Args&... args) {
    constexpr std::size_t at = 64;
    alignas(Stream) unsigned char arena[at + sizeof(Stream)];
    Stream* s = new (arena + at) Stream(args...);
    const unsigned char* header = arena + at - 1;
    const unsigned char* field = reinterpret_cast<const unsigned char*>(&s->readNext);
    const std::size_t literal = std::size_t(field + sizeof s->readNext - (header + 1));
    arena[at - 1] = static_cast<unsigned char>(literal - 1);
    setReadWindow(*s, header, literal + 1);

    unsigned char row[128];
    CQdPackBits decoder(s, 8);
    decoder.decompress(row, static_cast<unsigned int>(literal));
    const unsigned char* asSet = header;
    const unsigned char* asMoved = header + 1;
    const Path p =
        decoder.error() ? Path::Neither : compare(row + (field - (header + 1)), &asSet, &asMoved);
    s->~Stream();
    return p;
}

// Which path encodes a row into `s`, which has room; see the top.
template <class Stream>
Path encodePath(Stream& s) {
    // The byte of writeNext that every write changes must lie in a literal
    // packet: make it differ from the byte beside it.
    const unsigned int one = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&one) == 1;
    const std::size_t low = littleEndian ? 0 : sizeof(void*) - 1;
    const std::size_t beside = littleEndian ? 1 : sizeof(void*) - 2;
    for (;;) {
        unsigned char bytes[sizeof(void*)];
        std::memcpy(bytes, &s.writeNext, sizeof bytes);
        if (bytes[low] != bytes[beside]) break;
        s.WriteBytes("p", 1);
    }
    unsigned char* before = s.writeNext;
    CQdPackBits encoder(&s, 8);
    encoder.compress(&s.writeNext, sizeof s.writeNext);
    if (encoder.error()) return Path::Neither;

    CQdMemoryStream packed(before, std::size_t(s.writeNext - before));
    CQdPackBits decoder(&packed, 8);
    unsigned char row[sizeof(void*)];
    decoder.decompress(row, sizeof row);
    return compare(row, &before, nullptr);
}

// An image of runs and literals of every length, row after row.
Bytes testImage(unsigned int width, unsigned int height) {
    Bytes image;
    unsigned int seed = 12345;
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width;) {
            seed = seed * 1103515245u + 12345u;
            const unsigned int n = 1 + (seed >> 16) % (y % 3 ? 9u : 200u);
            const bool run = (seed >> 8) & 1;
            for (unsigned int k = 0; k < n && x < width; ++k, ++x)
                image.push_back(
                    static_cast<unsigned char>(run ? seed >> 24 : (seed >> 24) + k * 7));
        }
    }
    return image;
}

constexpr unsigned int kWidth = 300, kHeight = 40;

int failures = 0;

void report(const char* stream, Path decode, Path encode, Path expected) {
    const bool ok = decode == expected && encode == expected;
    if (!ok) ++failures;
    std::printf("%-28s decode %-12s encode %-12s %s\n", stream, name(decode), name(encode),
                ok ? "ok" : "WRONG PATH");
}

void check(const char* what, bool ok) {
    if (!ok) ++failures;
    if (!ok) std::printf("%s: FAILED\n", what);
}

}  // namespace

extern "C" HOST_ENTRY int rowpackHostRun() {
    const Bytes image = testImage(kWidth, kHeight);

    auto encodeAll = [&](CQdBaseIO* io) {
        CQdPackBits encoder(io, 8);
        for (unsigned int y = 0; y < kHeight; ++y)
            encoder.compress(const_cast<unsigned char*>(image.data()) + y * kWidth, kWidth);
        return encoder.error() == 0;
    };
    // The reference: the image's bytes encoded call by call.
    VectorStream sink;
    check("encode call by call", encodeAll(&sink));
    const Bytes packed = sink.output;
    std::vector<unsigned char> rows(image.size());
    auto decodeAll = [&](CQdBaseIO* io) {
        CQdPackBits decoder(io, 8);
        for (unsigned int y = 0; y < kHeight; ++y)
            decoder.decompress(rows.data() + y * kWidth, kWidth);
        return decoder.error() == 0 && rows == image;
    };

    // A plain CQdBaseIO is served call by call: every byte through its calls.
    {
        VectorStream source(packed);
        check("plain CQdBaseIO decode", decodeAll(&source) && source.calls > 0);
    }

    // The library's stream, a host's subclass of it, the host's own.
    {
        CQdMemoryStream in(packed.data(), packed.size()), out;
        check("CQdMemoryStream decode", decodeAll(&in));
        check("CQdMemoryStream encode", encodeAll(&out) && out.take() == packed);
        Bytes room;
        CQdMemoryStream s;
        giveRoom(s, room);
        report("CQdMemoryStream", decodePath<CQdMemoryStream>(), encodePath(s), Path::InWindow);
    }
    {
        CountingMemoryStream in(packed.data(), packed.size()), out;
        check("CountingMemoryStream decode", decodeAll(&in));
        check("CountingMemoryStream encode",
              encodeAll(&out) && out.grown > 0 && out.take() == packed);
        Bytes room;
        CountingMemoryStream s;
        giveRoom(s, room);
        report("subclass of CQdMemoryStream", decodePath<CountingMemoryStream>(), encodePath(s),
               Path::InWindow);
    }
    {
        const std::size_t chunk = 7;
        ChunkedStream in(packed, chunk), out;
        check("ChunkedStream decode", decodeAll(&in));
        check("ChunkedStream encode", encodeAll(&out) && out.written() == packed);
        Bytes room, none;
        ChunkedStream s;
        giveRoom(s, room);
        report("own CQdBufferedIO", decodePath<ChunkedStream>(none, chunk), encodePath(s),
               Path::InWindow);
    }
    {
        Bytes room;
        CQdBufferedIO s;
        giveRoom(s, room);
        report("plain CQdBufferedIO", decodePath<CQdBufferedIO>(), encodePath(s), Path::InWindow);
    }
    std::printf("%s\n", failures ? "FAILED" : "all streams served by their path");
    return failures ? 1 : 0;
}

#if !defined(ROWPACK_HOST_IN_LIBRARY)
int main() { return rowpackHostRun(); }
#endif
