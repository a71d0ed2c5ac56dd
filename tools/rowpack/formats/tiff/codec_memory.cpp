#include "formats/tiff/codec_memory.h"

#include <tiffio.h>

#include <algorithm>
#include <vector>

#include "io/errors.h"

namespace rowpack_tool {

namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The bytes of one strile as libtiff hands them to its decoder (bits
// reversed where it reverses them), read a block at a time on demand.
class StrileBytes {
public:
    StrileBytes(TiffFile& file, std::uint32_t index, bool reversed)
        : file_(file), reversed_(reversed) {
        TIFF* t = file.tiff();
        int err = 0;
        offset_ = TIFFGetStrileOffsetWithErr(t, index, &err);
        size_ = err ? 0 : TIFFGetStrileByteCountWithErr(t, index, &err);
        if (err) size_ = 0;
    }

    std::uint64_t size() const { return size_; }

    // The byte at `pos`, or -1 past the strile's end (or the file's).
    int at(std::uint64_t pos) {
        if (pos >= size_) return -1;
        if (pos < start_ || pos >= start_ + filled_) {
            start_ = pos;
            filled_ = file_.readAt(
                offset_ + pos, block_,
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block_, size_ - pos)));
            if (reversed_)
                for (std::size_t i = 0; i < filled_; ++i)
                    block_[i] = TIFFGetBitRevTable(1)[block_[i]];
            if (filled_ == 0) return -1;
        }
        return block_[pos - start_];
    }
    // Big-endian (or little-endian) `n`-byte number at `pos`, or -1.
    std::int64_t be(std::uint64_t pos, unsigned n) {
        std::int64_t v = 0;
        for (unsigned k = 0; k < n; ++k) {
            const int c = at(pos + k);
            if (c < 0) return -1;
            v = v << 8 | c;
        }
        return v;
    }
    std::int64_t le(std::uint64_t pos, unsigned n) {
        std::int64_t v = 0;
        for (unsigned k = n; k-- > 0;) {
            const int c = at(pos + k);
            if (c < 0) return -1;
            v = v << 8 | c;
        }
        return v;
    }

private:
    TiffFile& file_;
    bool reversed_;
    std::uint64_t offset_ = 0, size_ = 0;
    unsigned char block_[4096];
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// libjpeg's memory for the image of the first SOF marker: with more than one
// scan (progressive, or a first scan of fewer components than the frame),
// every coefficient of every component until the last scan, 128 bytes a
// block, each component's blocks rounded up to whole sampling units, as its
// coefficient controller allocates them; and for any JPEG its sample rows,
// a few block rows of each component. The frame is at most the strile (a
// larger one libtiff refuses before libjpeg allocates). Markers are found as
// libjpeg finds them: anything between segments is skipped.
std::uint64_t jpegMemory(StrileBytes& b, const StrileShape& s) {
    if (b.at(0) != 0xFF || b.at(1) != 0xD8) return 0;  // libjpeg refuses it before allocating
    std::uint64_t pos = 2;
    struct Component {
        unsigned h, v;
    };
    std::vector<Component> components;
    std::uint64_t width = 0, height = 0;
    bool progressive = false;
    for (;;) {
        int c;
        do {
            while ((c = b.at(pos++)) != 0xFF)
                if (c < 0) return 0;  // no scan: libjpeg never starts decoding
            do c = b.at(pos++);
            while (c == 0xFF);
        } while (c == 0);
        if (c < 0 || c == 0xD9) return 0;
        if ((c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;  // markers without a length
        const std::int64_t length = b.be(pos, 2);
        if (length < 2) return 0;
        const bool sof = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        if (sof && components.empty()) {
            progressive = c == 0xC2 || c == 0xC6 || c == 0xCA || c == 0xCE;
            height = std::min<std::uint64_t>(std::max<std::int64_t>(b.be(pos + 3, 2), 0), s.rows);
            width = std::min<std::uint64_t>(std::max<std::int64_t>(b.be(pos + 5, 2), 0), s.width);
            const int n = b.at(pos + 7);
            for (int k = 0; k < n; ++k) {
                const int hv = b.at(pos + 9 + 3 * std::uint64_t(k));
                if (hv < 0 || (hv >> 4) == 0 || (hv & 15) == 0)
                    return 0;  // libjpeg refuses the frame
                components.push_back({unsigned(hv >> 4), unsigned(hv & 15)});
            }
            if (components.empty()) return 0;
        }
        if (c == 0xDA) {
            if (components.empty()) return 0;  // a scan before the frame: refused
            const int inScan = b.at(pos + 2);
            const bool severalScans =
                progressive || inScan < 0 || unsigned(inScan) < components.size();
            unsigned hMax = 1, vMax = 1;
            for (const Component& k : components)
                hMax = std::max(hMax, k.h), vMax = std::max(vMax, k.v);
            std::uint64_t coefficients = 0, samples = 0;
            for (const Component& k : components) {
                const std::uint64_t across = ceilDiv(ceilDiv(width * k.h, hMax * 8), k.h) * k.h;
                const std::uint64_t down = ceilDiv(ceilDiv(height * k.v, vMax * 8), k.v) * k.v;
                coefficients += across * down * 128;
                samples += 4 * across * 8 * k.v * 8;
            }
            return samples + (severalScans ? coefficients : 0);
        }
        pos += static_cast<std::uint64_t>(length);
    }
}

// The JBIG header (BIH) must describe the strile exactly: one bit plane of
// its width and rows, from the lowest resolution layer. jbig-kit then holds
// the image and one of half its resolution: twice the strile, at most.
std::uint64_t jbigMemory(StrileBytes& b, const StrileShape& s, const std::string& name) {
    const std::string what = std::string(s.unit) + " " + str(s.index) + "'s JBIG header";
    if (b.at(19) < 0) throw BadInput(name, "truncated or corrupt: " + what + " is cut short");
    const std::int64_t width = b.be(4, 4), rows = b.be(8, 4);
    const int planes = b.at(2);
    if (b.at(0) != 0 || planes != 1 || width != s.width || rows != s.rows)
        throw BadInput(name, "corrupt: " + what + " says " + str(std::uint64_t(width)) + " x " +
                                 str(std::uint64_t(rows)) + " pixels in " + str(unsigned(planes)) +
                                 " bit planes from layer " + str(unsigned(b.at(0))) + ", not the " +
                                 s.unit + "'s " + str(s.width) + " x " + str(s.rows) +
                                 " in 1 from 0");
    return 2 * ceilDiv(s.width, 8) * s.rows;
}

// An xz variable-length integer at `pos` (moved past it), or -1.
std::int64_t xzNumber(StrileBytes& b, std::uint64_t& pos) {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < 9; ++k) {
        const int c = b.at(pos++);
        if (c < 0) return -1;
        v |= std::uint64_t(c & 0x7F) << (7 * k);
        if (!(c & 0x80)) return v >> 62 ? -1 : static_cast<std::int64_t>(v);
    }
    return -1;
}

// liblzma's dictionary for an xz stream, block by block: a block's LZMA2
// dictionary is written only as far as the block decodes, so each block
// holds the smaller of its dictionary and its bytes (the sizes of its LZMA2
// chunks, found without decoding them). Where the stream cannot be followed
// (a filter other than LZMA2's, a chunk past the strile) the rest of it is
// taken to fill the whole strile. libtiff stops once the strile is full.
std::uint64_t lzmaMemory(StrileBytes& b, const StrileShape& s) {
    static const unsigned char magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
    for (unsigned k = 0; k < 6; ++k)
        if (b.at(k) != magic[k]) return 0;  // not xz: liblzma refuses it
    static const unsigned checkSizes[16] = {0,  4,  4,  4,  8,  8,  8,  16,
                                            16, 16, 32, 32, 32, 64, 64, 64};
    const int flags = b.at(7);
    if (flags < 0) return 0;
    const unsigned check = checkSizes[flags & 15];
    const std::uint64_t whole = s.bytes;
    std::uint64_t most = 0, pos = 12;
    for (;;) {
        const std::uint64_t start = pos;
        const int sizeByte = b.at(pos++);
        if (sizeByte <= 0) return most;  // the index, or the end: no more blocks
        const std::uint64_t headerEnd = start + (std::uint64_t(sizeByte) + 1) * 4;
        const int blockFlags = b.at(pos++);
        if (blockFlags < 0) return most;
        if ((blockFlags & 0x40) && xzNumber(b, pos) < 0) return whole;
        if ((blockFlags & 0x80) && xzNumber(b, pos) < 0) return whole;
        std::uint64_t dictionary = 0;
        for (int f = 0; f <= (blockFlags & 3); ++f) {
            const std::int64_t id = xzNumber(b, pos), size = xzNumber(b, pos);
            if (id < 0 || size < 0) return whole;
            if (id == 0x21) {
                const int code = b.at(pos);
                if (code < 0 || code > 40) return most;  // liblzma refuses it
                dictionary =
                    code == 40 ? 0xFFFFFFFFu : std::uint64_t(2 | (code & 1)) << (code / 2 + 11);
                dictionary = (std::max<std::uint64_t>(dictionary, 4096) + 15) & ~std::uint64_t(15);
            }
            pos += static_cast<std::uint64_t>(size);
        }
        if (dictionary == 0) return whole;  // LZMA1 or another filter last: not followed
        // The block's LZMA2 chunks.
        pos = headerEnd;
        std::uint64_t decoded = 0;
        for (;;) {
            const int control = b.at(pos);
            if (control < 0 || (control > 2 && control < 0x80))
                return std::max(most, std::min(dictionary, whole));
            if (control == 0) break;
            if (control < 0x80) {
                const std::int64_t n = b.be(pos + 1, 2);
                if (n < 0) return std::max(most, std::min(dictionary, whole));
                decoded += std::uint64_t(n) + 1;
                pos += 3 + std::uint64_t(n) + 1;
            } else {
                const std::int64_t u = b.be(pos + 1, 2), c = b.be(pos + 3, 2);
                if (u < 0 || c < 0) return std::max(most, std::min(dictionary, whole));
                decoded += (std::uint64_t(control & 0x1F) << 16) + std::uint64_t(u) + 1;
                pos += (control >= 0xC0 ? 6 : 5) + std::uint64_t(c) + 1;
            }
            if (decoded >= whole) break;
        }
        most = std::max(most, std::min({dictionary, decoded, whole}));
        if (decoded >= whole) return most;
        pos = ((pos + 1 + 3) & ~std::uint64_t(3)) +
              check;  // past the end mark, the padding and the check
    }
}

// zstd's window for each frame: the window the frame header asks for (or
// its content size), with a block and its margins, written only as far as
// the frame decodes; frames are followed by their blocks' sizes. zstd's own
// limit refuses windows over 2^27 bytes before allocating them.
std::uint64_t zstdMemory(StrileBytes& b, const StrileShape& s) {
    constexpr std::uint64_t kBlock = 128 << 10;
    const std::uint64_t whole = s.bytes + kBlock;
    std::uint64_t most = 0, pos = 0;
    for (;;) {
        const std::int64_t magic = b.le(pos, 4);
        if (magic < 0) return most;
        if ((magic & ~0xF) == 0x184D2A50) {  // a skippable frame
            const std::int64_t n = b.le(pos + 4, 4);
            if (n < 0) return most;
            pos += 8 + std::uint64_t(n);
            continue;
        }
        if (magic != 0xFD2FB528) return most;  // zstd refuses the rest
        const int descriptor = b.at(pos + 4);
        if (descriptor < 0) return most;
        const bool single = descriptor & 0x20;
        pos += 5;
        std::uint64_t window = 0;
        if (!single) {
            const int w = b.at(pos++);
            if (w < 0) return most;
            const std::uint64_t base = std::uint64_t(1) << (10 + (w >> 3));
            window = base + base / 8 * (w & 7);
        }
        static const unsigned idBytes[4] = {0, 1, 2, 4};
        pos += idBytes[descriptor & 3];
        static const unsigned sizeBytes[4] = {0, 2, 4, 8};
        const unsigned fcsBytes =
            (descriptor >> 6) == 0 ? (single ? 1 : 0) : sizeBytes[descriptor >> 6];
        std::uint64_t content = UINT64_MAX;
        if (fcsBytes) {
            const std::int64_t v = b.le(pos, std::min(fcsBytes, 7u));
            if (v < 0) return most;
            content = std::uint64_t(v) + (fcsBytes == 2 ? 256 : 0);
            if (fcsBytes == 8 && b.at(pos + 7) != 0) content = UINT64_MAX;
            pos += fcsBytes;
        }
        if (single) window = content;
        if (window > std::uint64_t(1) << 27) return most;  // zstd refuses the frame
        const std::uint64_t buffer = std::min({window + 2 * kBlock, content, whole});
        most = std::max(most, buffer);
        for (bool last = false; !last;) {
            const std::int64_t h = b.le(pos, 3);
            if (h < 0) return most;
            last = h & 1;
            const unsigned type = (h >> 1) & 3;
            if (type == 3) return most;  // zstd refuses it
            pos += 3 + (type == 1 ? 1 : std::uint64_t(h >> 3));
        }
        if (descriptor & 4) pos += 4;
    }
}

}  // namespace

std::uint64_t decoderMemory(TiffFile& file, std::uint16_t compression, std::uint16_t fillOrder,
                            const StrileShape& s) {
    // libtiff reverses the bits of strips stored least significant bit
    // first, except for JPEG, which it never reverses, and JBIG, whose
    // decoder reverses those stored most significant bit first instead.
    const bool lsbFirst = fillOrder == FILLORDER_LSB2MSB;
    switch (compression) {
    case COMPRESSION_JPEG: {
        StrileBytes b(file, s.index, false);
        return jpegMemory(b, s);
    }
    case COMPRESSION_JBIG: {
        StrileBytes b(file, s.index, !lsbFirst);
        return jbigMemory(b, s, file.name());
    }
    case COMPRESSION_LZMA: {
        StrileBytes b(file, s.index, lsbFirst);
        return lzmaMemory(b, s) + (64 << 10);
    }
    case COMPRESSION_ZSTD: {
        StrileBytes b(file, s.index, lsbFirst);
        return zstdMemory(b, s) + (256 << 10);
    }
    default: return 0;
    }
}

}  // namespace rowpack_tool
