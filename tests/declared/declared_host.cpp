// A host built as one that knows only the declared interface: it includes
// declared_interface.h (not rowpack's headers), links librowpack, and uses
// every kind of member a host reaches: construction on its own stream,
// compress and decompress through the base class, the protected encode and
// decode from a derived codec, Write, getByte/putByte/Read, error, the
// options, GetInfo, copies, and test(). Exits 0 only if every result is right.

#include <cstdio>
#include <cstring>
#include <vector>

#include "declared_interface.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "declared_host: FAILED: %s\n", what);
        ++failures;
    }
}

// Bytes written are appended; reads come from the front. `limit` caps the
// bytes a write accepts, so a shortfall can be provoked.
class Stream : public CQdBaseIO {
public:
    std::vector<unsigned char> data;
    std::size_t readPos = 0;
    std::size_t limit = static_cast<std::size_t>(-1);

    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        std::size_t n = data.size() - readPos < count ? data.size() - readPos : count;
        if (n) std::memcpy(buffer, data.data() + readPos, n);
        readPos += n;
        return static_cast<unsigned int>(n);
    }
    unsigned int WriteBytes(const void* buffer, unsigned int count) override {
        std::size_t n = limit < count ? limit : count;
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        data.insert(data.end(), p, p + n);
        limit -= n;
        return static_cast<unsigned int>(n);
    }
};

// A host's own codec that reaches the protected members.
class HostCodec : public CQdPackBits {
public:
    using CQdPackBits::CQdPackBits;
    int packRow(unsigned char* row, unsigned int length) { return encode(row, length); }
    int unpackRow(unsigned char* row, unsigned int length) { return decode(row, length); }
    int pending() const { return pendingCount; }
};

}  // namespace

int main() {
    test();

    // Encode and decode one 8-bit row through the base class.
    unsigned char row[] = {'A', 'B', 'B', 'C', 'D', 'D', 'D', 'D'};
    const unsigned char packed[] = {0x03, 'A', 'B', 'B', 'C', 0xFD, 'D'};
    Stream stream;
    CCompressionClass* codec = new CQdPackBits(&stream, 8);
    check(codec->compress(row, sizeof row) == sizeof packed, "compress returns the bytes offered");
    check(stream.data == std::vector<unsigned char>(packed, packed + sizeof packed),
          "compress writes the PackBits packets");
    unsigned char back[sizeof row] = {};
    check(codec->decompress(back, sizeof row) == sizeof row, "decompress returns the row length");
    check(std::memcmp(back, row, sizeof row) == 0, "decompress gives the row back");
    check(codec->error() == 0, "no error after a clean round trip");

    unsigned short info[16] = {};
    codec->GetInfo(info, 16);
    check(info[0] == 'P' && info[7] == 's' && info[8] == 0, "GetInfo gives \"PackBits\"");
    delete codec;

    // The protected encode and decode, from a host's derived codec; a copy
    // takes the place inside a packet.
    Stream s2;
    HostCodec host(&s2, 8);
    check(host.packRow(row, sizeof row) == sizeof packed, "encode returns the bytes offered");
    unsigned char half[4] = {};
    check(host.unpackRow(half, 3) == 3 && std::memcmp(half, row, 3) == 0,
          "decode stops inside a literal");
    HostCodec copy(host);
    check(copy.pending() == 1, "a copy carries the rest of the literal");
    check(copy.unpackRow(half, 4) == 4 && std::memcmp(half, row + 3, 4) == 0,
          "the copy goes on where the original stopped");

    // Write, putByte, Read and getByte, and the sticky error code.
    Stream s3;
    s3.limit = 3;
    CQdPackBits helpers(&s3, 8);
    unsigned char bytes[] = {1, 2};
    helpers.Write(bytes, 2);
    check(helpers.error() == 0, "Write of 2 accepted");
    helpers.putByte(9);
    check(helpers.error() == 0 && s3.data.size() == 3, "putByte accepted");
    helpers.Write(bytes, 2);
    check(helpers.error() == 19, "a short Write records 19");
    unsigned char got[3] = {};
    check(helpers.Read(got, 2) == 2 && got[0] == 1 && got[1] == 2,
          "Read returns the stream's count");
    check(helpers.getByte() == 9, "getByte reads the next byte");
    check(helpers.error() == 19, "successful reads leave the code");
    helpers.getByte();
    check(helpers.error() == 5, "a read shortfall records 5");

    // Options and assignment.
    CQdPackBits options(&s3, 1);
    check(options.GetTargetDataFormat() == 0, "run lists by default");
    options.SetBitlineOutput(7);
    options.ReverseBits();
    options.UsePredictor(2);
    check(options.GetTargetDataFormat() == 7, "GetTargetDataFormat returns the value set");
    CQdPackBits assigned(&stream, 8);
    assigned = options;
    check(assigned.GetTargetDataFormat() == 7 && assigned.error() == 0,
          "assignment copies the options");
    assigned = helpers;
    check(assigned.error() == 5, "assignment copies the error code");
    assigned.reset();
    check(assigned.flush() == 0, "flush returns 0");

    if (failures) return 1;
    std::puts("declared_host: the declared interface links and works");
    return 0;
}
