/*
 * Hands out an image's rows in order, one per next(), with libtiff doing the decoding. The
 * constructor checks the layout against the directory, charges the buffers before allocating them,
 * and picks one of two paths for the whole image. On the scanline path libtiff writes each row
 * straight into rows_[0]; on the other, load() fills striles_ with one row of striles and next()
 * points into it or joins its tiles. Both paths charge the decoder's own memory before decoding
 * and look for damage warnings after it.
 */
#include "formats/tiff/tiff_decoded.h"

#include <algorithm>
#include <cstring>

#include "formats/tiff/codec_memory.h"

namespace rowpack_tool {

namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

}  // namespace

LibtiffRows::LibtiffRows(TiffFile& file, const StrileLayout& layout)
    : file_(file), layout_(layout) {
    const StrileLayout& l = layout_;
    TIFF* t = file.tiff();
    const char* unit = l.tiled ? "tile" : "strip";
    if (l.strileWidth == 0 || l.strileLength == 0)
        throw fault(std::string("corrupt: ") + unit + "s of " + str(l.strileWidth) + " x " +
                    str(l.strileLength) + " pixels");
    // next() joins tiles with byte copies, so each must start on a byte: at 1 bit per pixel a tile
    // 16 wide passes and one 20 wide is refused.
    if (l.tiled && (std::uint64_t(l.strileWidth) * l.bitsPerPixel) % 8 != 0)
        throw fault("tiles " + str(l.strileWidth) +
                    " pixels wide do not start on a byte; rowpack reads "
                    "tile widths that are multiples of 8 pixels");
    const std::uint64_t needed = std::uint64_t(l.planes) * l.across() * l.down();
    const std::uint64_t present = l.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (present < needed)
        throw fault("truncated or corrupt: " + str(present) + " " + unit + "s for " + str(needed));
    // Bounds the loop over byte counts below, and the buffers sized by the number of striles, by
    // the real size of the file.
    if (needed > file.size())
        throw fault("corrupt: " + str(needed) + " " + unit + "s in a file of " + str(file.size()) +
                    " bytes");

    // checkWhole() takes any warning held as damage to the strile just decoded, so earlier ones
    // are dropped here.
    file.forgetDamageWarning();
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression_);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder_);
    rowBytes_ = (std::uint64_t(l.width) * l.bitsPerPixel + 7) / 8;
    strileRowBytes_ = (std::uint64_t(l.strileWidth) * l.bitsPerPixel + 7) / 8;
    // libtiff reads a strile's raw bytes whole: at most the largest one,
    // and never more than the file holds.
    std::uint64_t raw = 0;
    for (std::uint64_t s = 0; s < needed; ++s) {
        int err = 0;
        raw = std::max<std::uint64_t>(
            raw, TIFFGetStrileByteCountWithErr(t, static_cast<std::uint32_t>(s), &err));
    }
    raw = std::min(raw, file.size());
    // Subsampled YCbCr comes in blocks libtiff's scanline reader does not
    // give, and planes would have it decode each strip once per row; JBIG
    // has no scanline decoder.
    scanlines_ = !l.tiled && l.planes == 1 &&
                 TIFFScanlineSize64(t) == static_cast<std::uint64_t>(rowBytes_) &&
                 compression_ != COMPRESSION_JBIG;
    if (scanlines_) {
        charge_ = MemoryCharge(file.name(), raw + rowBytes_, "a strip as libtiff reads it");
        rows_.assign(1, std::vector<unsigned char>(rowBytes_));
        // This pointer is set once: rows_[0] is never resized, and each scanline overwrites it in
        // place.
        planes_.assign(1, rows_[0].data());
        return;
    }
    strileBytes_ = std::size_t(l.strileLength) * strileRowBytes_;
    const std::uint64_t open = std::uint64_t(l.planes) * l.across();
    charge_ = MemoryCharge(
        file.name(), raw + open * strileBytes_ + (l.tiled ? l.planes * rowBytes_ : 0),
        l.tiled ? "a row of tiles as libtiff decodes them" : "a strip as libtiff decodes it");
    striles_.resize(open * strileBytes_);
    if (l.tiled) rows_.assign(l.planes, std::vector<unsigned char>(rowBytes_));
    planes_.assign(l.planes, nullptr);
}

// Needs down below layout_.down(), or the rows left would wrap. With height 100 and strips of 32
// rows, down = 3 leaves min(32, 4) = 4 rows.
void LibtiffRows::load(std::uint32_t down) {
    const StrileLayout& l = layout_;
    TIFF* t = file_.tiff();
    const std::uint32_t rows = std::min(l.strileLength, l.height - down * l.strileLength);
    const std::uint32_t across = l.across();
    for (std::uint32_t p = 0; p < l.planes; ++p)
        for (std::uint32_t a = 0; a < across; ++a) {
            // Striles are numbered across, then down, then by plane. With 3 across and 4 down,
            // plane 1, down 2, a = 1 is (1 * 4 + 2) * 3 + 1 = 19.
            const std::uint32_t index = (p * l.down() + down) * across + a;
            unsigned char* to = striles_.data() + (std::size_t(p) * across + a) * strileBytes_;
            // A tile is always whole; a strip holds the rows left.
            const tmsize_t want =
                static_cast<tmsize_t>(l.tiled ? strileBytes_ : rows * strileRowBytes_);
            chargeDecoder(index, l.tiled ? l.strileLength : rows);
            const tmsize_t got = l.tiled ? TIFFReadEncodedTile(t, index, to, want)
                                         : TIFFReadEncodedStrip(t, index, to, want);
            // libtiff returns -1 on an error, which is below want as well, so one test covers
            // failure and short data.
            if (got < want)
                throw fault(std::string("truncated or corrupt: ") + (l.tiled ? "tile " : "strip ") +
                            str(index) + " cannot be decoded (libtiff: " + file_.libtiffError() +
                            ")");
            checkWhole(index);
        }
    // The decoder's charge ends with the row of striles. loaded_ is set last, so a load that
    // throws is not marked as done.
    decoderCharge_ = MemoryCharge();
    loaded_ = down;
}

void LibtiffRows::chargeDecoder(std::uint32_t index, std::uint32_t rows) {
    const StrileLayout& l = layout_;
    StrileShape shape;
    shape.index = index;
    shape.width = l.strileWidth;
    shape.rows = rows;
    shape.bytes = std::uint64_t(rows) * strileRowBytes_;
    shape.unit = l.tiled ? "tile" : "strip";
    const std::uint64_t bytes = decoderMemory(file_, compression_, fillOrder_, shape);
    // Released before the next charge is taken, so that two striles' decoders are not counted
    // together against the limit.
    decoderCharge_ = MemoryCharge();  // the last strile's decoder is done
    if (bytes) {
        // The lookup gives null for a compression libtiff has no codec for, hence the empty name
        // in the message.
        const TIFFCodec* codec = TIFFFindCODEC(compression_);
        decoderCharge_ = MemoryCharge(file_.name(), bytes,
                                      (std::string("the ") + (codec ? codec->name : "") +
                                       " decoder's state for " + shape.unit + " " + str(index))
                                          .c_str());
    }
}

// A decoder can warn of missing data and still report success, so this runs after each successful
// read too.
void LibtiffRows::checkWhole(std::uint32_t index) const {
    if (!file_.damageWarning().empty())
        throw fault(std::string("truncated or corrupt: ") + (layout_.tiled ? "tile " : "strip ") +
                    str(index) + " is cut short or damaged (libtiff: " + file_.damageWarning() +
                    ")");
}

void LibtiffRows::next() {
    const StrileLayout& l = layout_;
    if (scanlines_) {
        const std::uint32_t strip = row_ / l.strileLength;
        // A strip's decoder is charged at its first row and stays charged until the next strip's
        // first row replaces it. With 100 rows in strips of 32 that happens at rows 0, 32, 64 and
        // 96, the last for 4 rows.
        if (row_ % l.strileLength == 0)
            chargeDecoder(strip, std::min(l.strileLength, l.height - row_));
        if (TIFFReadScanline(file_.tiff(), rows_[0].data(), row_, 0) != 1)
            throw fault("truncated or corrupt: row " + str(row_) +
                        " cannot be decoded (libtiff: " + file_.libtiffError() + ")");
        checkWhole(strip);
        ++row_;
        return;
    }
    const std::uint32_t down = row_ / l.strileLength, inStrile = row_ % l.strileLength;
    // loaded_ starts at UINT32_MAX, so the first call loads. Later ones load only on entering a
    // new row of striles: with 32 rows each, row 70 is down 2, row 6 within it.
    if (down != loaded_) load(down);
    const std::uint32_t across = l.across();
    for (std::uint32_t p = 0; p < l.planes; ++p) {
        const unsigned char* first =
            striles_.data() + std::size_t(p) * across * strileBytes_ + inStrile * strileRowBytes_;
        if (!l.tiled) {
            // Strips need no copy, but the pointer is into striles_, so the next load() overwrites
            // what it shows.
            planes_[p] = first;
            continue;
        }
        // Row y of each tile across, the last cropped at the image's edge.
        unsigned char* row = rows_[p].data();
        for (std::uint32_t a = 0; a < across; ++a) {
            const std::size_t at = std::size_t(a) * strileRowBytes_;
            // Crops the last tile: with rowBytes_ 25 and tile rows of 16 bytes, the second tile
            // starts at 16 and gives 9 bytes.
            std::memcpy(row + at, first + a * strileBytes_,
                        std::min(strileRowBytes_, rowBytes_ - at));
        }
        planes_[p] = row;
    }
    ++row_;
}

}  // namespace rowpack_tool
