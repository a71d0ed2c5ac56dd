// DICOM RLE Lossless frame decoder under hostile frames: the header and every
// segment. The frame is checked against a plain reading of the same bytes
// done here: a header it accepts must be one whose count matches the layout
// and whose offsets lie past the header, in order and inside the frame; each
// segment is decoded packet by packet here, and the decoder must report as
// whole the rows that every segment holds whole, with the samples those
// planes make (most significant byte first), and 0 from the first row that
// some segment cannot finish. A frame that decodes whole is encoded again and
// must decode back to the same samples. The frame and the output are heap
// blocks of exactly their size, so AddressSanitizer catches a step past them.
//
// Input: a layout byte (bit 0: 3 samples per pixel, else 1; bits 1-2: 16 or
// 32 bits allocated for 1 and 2, else 8; bit 3: decode by sample, else
// interleaved), rows - 1 (a byte, mod 64), columns - 1 (u16, mod 300), then
// the frame.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dicom/rle_decoder.h"
#include "dicom/rle_encoder.h"
#include "fuzz/fuzz_support.h"

using rowpack_dicom::Planar;
using rowpack_dicom::RleLayout;
using rowpack_fuzz::Input;

namespace {

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The bytes [begin, end) of a frame decode to, up to `want` of them.
std::vector<unsigned char> plainDecode(const unsigned char* p, std::size_t size, std::size_t want) {
    std::vector<unsigned char> out;
    std::size_t i = 0;
    while (out.size() < want && i < size) {
        const unsigned h = p[i++];
        if (h < 0x80) {
            for (std::size_t n = h + 1; n > 0 && i < size && out.size() < want; --n)
                out.push_back(p[i++]);
        } else if (h > 0x80) {
            if (i == size) break;
            const unsigned char v = p[i++];
            for (unsigned n = 257 - h; n > 0 && out.size() < want; --n) out.push_back(v);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const unsigned choice = in.byte();
    RleLayout l;
    l.samplesPerPixel = choice & 1 ? 3 : 1;
    const unsigned depth = (choice >> 1) & 3;
    l.bitsAllocated = depth == 1 ? 16 : depth == 2 ? 32 : 8;
    const Planar planar = choice & 8 ? Planar::bySample : Planar::interleaved;
    l.rows = 1 + in.byte() % 64;
    l.columns = 1 + in.u16() % 300;
    FUZZ_CHECK(l.problem().empty());
    const std::vector<unsigned char> rest = in.rest();
    std::unique_ptr<unsigned char[]> frame(new unsigned char[rest.size()]);
    if (!rest.empty()) std::memcpy(frame.get(), rest.data(), rest.size());
    const std::size_t frameSize = rest.size();

    std::unique_ptr<unsigned char[]> out(new unsigned char[l.frameBytes()]);
    const rowpack_dicom::RleFrameDecoder decoder(l);
    const rowpack_dicom::RleDecodeResult result =
        decoder.decode(frame.get(), frameSize, out.get(), planar);
    FUZZ_CHECK(result.rowsComplete <= l.rows);
    FUZZ_CHECK(result.ok() == (result.rowsComplete == l.rows));

    // The header, read plainly.
    const unsigned count = l.segments();
    bool headerOk = frameSize >= 64 && le32(frame.get()) == count;
    std::vector<std::size_t> begin(count), end(count);
    for (unsigned k = 0; headerOk && k < count; ++k) {
        begin[k] = le32(frame.get() + 4 + 4 * k);
        headerOk = begin[k] >= 64 && begin[k] <= frameSize && (k == 0 || begin[k] >= begin[k - 1]);
    }
    const std::size_t plane = l.planeBytes(), bytes = l.bytesPerSample();
    std::vector<std::vector<unsigned char>> planes(count);
    std::size_t whole = 0;
    if (headerOk) {
        whole = l.rows;
        for (unsigned k = 0; k < count; ++k) {
            end[k] = k + 1 < count ? begin[k + 1] : frameSize;
            planes[k] = plainDecode(frame.get() + begin[k], end[k] - begin[k], plane);
            whole = std::min(whole, planes[k].size() / l.columns);
        }
    }
    FUZZ_CHECK(headerOk || !result.ok());
    FUZZ_CHECK(result.rowsComplete == whole);

    // Every sample: from the planes in the rows decoded whole, else 0.
    for (std::size_t s = 0; s < l.samplesPerPixel; ++s)
        for (std::size_t p = 0; p < plane; ++p) {
            std::uint32_t want = 0;
            if (p / l.columns < whole)
                for (std::size_t b = 0; b < bytes; ++b) want = want << 8 | planes[s * bytes + b][p];
            const std::size_t at = planar == Planar::bySample ? (s * plane + p) * bytes
                                                              : (p * l.samplesPerPixel + s) * bytes;
            std::uint32_t got = 0;
            if (bytes == 1) {
                got = out[at];
            } else if (bytes == 2) {
                std::uint16_t v;
                std::memcpy(&v, &out[at], 2);
                got = v;
            } else {
                std::memcpy(&got, &out[at], 4);
            }
            FUZZ_CHECK(got == want);
        }

    if (result.ok()) {
        const rowpack_dicom::RleFrameEncoder encoder(l);
        const std::vector<unsigned char> again = encoder.encode(out.get(), planar);
        FUZZ_CHECK(again.size() <= encoder.bound());
        std::unique_ptr<unsigned char[]> back(new unsigned char[l.frameBytes()]);
        FUZZ_CHECK(decoder.decode(again.data(), again.size(), back.get(), planar).ok());
        FUZZ_CHECK(std::memcmp(back.get(), out.get(), l.frameBytes()) == 0);
    }
    return 0;
}
