// rowpack_dicom_decode IN OUT: the whole-process side of the DICOM benchmark
// beside DCMTK's dcmdrle. Reads an RLE Lossless DICOM file (explicit VR
// little endian, as pydicom and dcmcrle write it), decodes every frame of its
// Pixel Data and writes the samples, frame after frame, interleaved, in the
// host's byte order, to OUT. The reader is the least that finds the frames:
// the top-level elements in turn, sequences and items of undefined length
// skipped by their delimiters, one fragment per frame. Exit 1 with a message
// on anything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dicom/rle_decoder.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "rowpack_dicom_decode: %s\n", what.c_str());
    std::exit(1);
}

struct Reader {
    const std::vector<unsigned char>& b;
    std::size_t at;
    std::uint32_t u16() {
        if (at + 2 > b.size()) fail("the file ends inside an element");
        const std::uint32_t v = b[at] | b[at + 1] << 8;
        at += 2;
        return v;
    }
    std::uint32_t u32() { return u16() | u16() << 16; }
};

bool longForm(const char* vr) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW",
                                        "SQ", "UC", "UN", "UR", "UT"};
    for (const char* l : kLong)
        if (std::memcmp(vr, l, 2) == 0) return true;
    return false;
}

// Skips the items of a sequence of undefined length, up to its delimiter.
void skipUndefined(Reader& r) {
    int depth = 1;
    while (depth > 0) {
        const std::uint32_t tag = r.u16() << 16 | r.u16();
        const std::uint32_t length = r.u32();
        if (tag == 0xFFFEE0DD || tag == 0xFFFEE00D)
            --depth;
        else if (length == 0xFFFFFFFF)
            ++depth;
        else if (tag == 0xFFFEE000)
            r.at += length;
        else
            fail("an undefined-length item holding elements is not read by this program");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: rowpack_dicom_decode IN.dcm OUT.raw");
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) fail(std::string("cannot open ") + argv[1]);
    std::vector<unsigned char> b;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    if (b.size() < 132 || std::memcmp(&b[128], "DICM", 4) != 0) fail("not a DICOM file");

    rowpack_dicom::RleLayout l;
    unsigned frames = 1;
    Reader r{b, 132};
    std::vector<std::pair<std::size_t, std::size_t>> fragments;
    while (r.at < b.size()) {
        const std::uint32_t tag = r.u16() << 16 | r.u16();
        if (r.at + 2 > b.size()) fail("the file ends inside an element");
        const char vr[2] = {char(b[r.at]), char(b[r.at + 1])};
        r.at += 2;
        std::uint32_t length;
        if (longForm(vr)) {
            r.at += 2;
            length = r.u32();
        } else {
            length = r.u16();
        }
        if (tag == 0x7FE00010) {
            if (length != 0xFFFFFFFF) fail("the Pixel Data is not encapsulated");
            for (;;) {
                const std::uint32_t item = r.u16() << 16 | r.u16();
                const std::uint32_t n = r.u32();
                if (item == 0xFFFEE0DD) break;
                if (item != 0xFFFEE000 || n > b.size() - r.at) fail("a Pixel Data item is damaged");
                fragments.emplace_back(r.at, n);
                r.at += n;
            }
            break;
        }
        if (length == 0xFFFFFFFF) {
            skipUndefined(r);
            continue;
        }
        if (length > b.size() - r.at) fail("an element runs past the end of the file");
        const unsigned char* v = &b[r.at];
        switch (tag) {
        case 0x00280002: l.samplesPerPixel = v[0] | v[1] << 8; break;
        case 0x00280008: frames = unsigned(std::atoi(std::string(v, v + length).c_str())); break;
        case 0x00280010: l.rows = v[0] | v[1] << 8; break;
        case 0x00280011: l.columns = v[0] | v[1] << 8; break;
        case 0x00280100: l.bitsAllocated = v[0] | v[1] << 8; break;
        }
        r.at += length;
    }
    const std::string problem = l.problem();
    if (!problem.empty()) fail(problem);
    // The first item is the Basic Offset Table; then one fragment per frame.
    if (fragments.size() != frames + 1u) fail("the Pixel Data is not one fragment per frame");

    std::vector<unsigned char> out(l.frameBytes() * frames);
    const rowpack_dicom::RleFrameDecoder decoder(l);
    for (unsigned i = 0; i < frames; ++i) {
        const auto& frag = fragments[i + 1];
        const rowpack_dicom::RleDecodeResult result =
            decoder.decode(&b[frag.first], frag.second, &out[i * l.frameBytes()],
                           rowpack_dicom::Planar::interleaved);
        if (!result.ok()) fail("frame " + std::to_string(i + 1) + ": " + result.problem);
    }
    std::FILE* o = std::fopen(argv[2], "wb");
    if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size() || std::fclose(o) != 0)
        fail(std::string("cannot write ") + argv[2]);
    return 0;
}
