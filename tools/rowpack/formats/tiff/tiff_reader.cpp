/*
 * Turns the decoded planes of one TIFF directory into rows of the delivered layout. The
 * constructor settles format, limits and the source of rows, either StrileRows or LibtiffRows,
 * which share the PlaneRows interface. After that each readRow() advances that source, points
 * planes_ at its current row and converts, by a straight copy where the stored layout allows and
 * pixel by pixel otherwise. When salvaging, the missing pixels are painted over the converted row
 * last. Rows come strictly in sequence, and readRow() and readRuns() draw on the same source, so a
 * row taken by one is gone for the other.
 */
#include "formats/tiff/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "formats/tiff/run_list.h"
#include "formats/tiff/tiff_decoded.h"
#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

namespace {

// Stores the high byte first: 16-bit samples are delivered big-endian whatever the byte order of
// the file.
void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

}  // namespace

// The initialisers run in the order the members are declared, and all after file_ are derived from
// dir_ or the file, so dir_ must stay declared ahead of them.
TiffRowReader::TiffRowReader(TiffFile& file, const TiffReadOptions& options, const Salvage* salvage)
    : file_(file),
      dir_(readDirectory(file, options)),
      path_(photometricPath(dir_)),
      extra_(extraSamples(dir_)),
      minIsWhite_(dir_.photometric == PHOTOMETRIC_MINISWHITE),
      separate_(separatePlanes(dir_)),
      format_(imageFormat(dir_)),
      decoded_(rowpack_tool::decodedBytes(dir_)),
      notes_(conversionNotes(dir_)),
      palette_(paletteColours(dir_)) {
    // However its strips or tiles overlap, PackBits gives at most 64 bytes
    // for each byte of the file. A salvage is checked below, once the
    // strips and tiles present are known.
    if (!salvage || decodedByLibtiff(dir_))
        checkWork(file.name(), "decodes to", decoded_, file.size(), workFactor());
    // This branch leaves striles_ null and salvage_ false even if a salvage was passed, so fill()
    // is not called and keptAny() answers true.
    if (decodedByLibtiff(dir_)) {
        decodedRows_ = std::make_unique<LibtiffRows>(file, strileLayout(dir_));
        rows_ = decodedRows_.get();
    } else {
        // Salvaging is of PackBits strips and tiles only.
        StrileRows::DamageSink sink;
        // setFillSamples() reads format_ and minIsWhite_, both already set by the initialisers.
        if (salvage) {
            salvage_ = true;
            onDamage_ = salvage->onDamage;
            setFillSamples(salvage->fill);
            // The layout's rows and columns are blocks of subsampled YCbCr:
            // the report names the image's pixels.
            sink = [this](StrileDamage d) {
                // Scales block numbers to pixels, capped at the image's edge. With subV 2 and
                // height 5, block rows 0 to 2 become rows 0 to 5, capped to 0 to 4. Without
                // subsampling both factors are 1 and the numbers stay as they are.
                const std::uint32_t h = dir_.subH, v = dir_.subV;
                const auto lastOf = [](std::uint32_t last, std::uint32_t n, std::uint32_t limit) {
                    return std::min<std::uint64_t>((std::uint64_t(last) + 1) * n, limit) - 1;
                };
                // Asked before the fields change, while they all still count blocks. If nothing
                // was filled, filledFrom is set one past the new lastRow, which is why lastRow is
                // converted first.
                const bool filled = d.filled();
                d.firstRow *= v;
                d.lastRow = static_cast<std::uint32_t>(lastOf(d.lastRow, v, dir_.height));
                d.filledFrom = filled ? d.filledFrom * v : d.lastRow + 1;
                d.firstColumn *= h;
                d.lastColumn = static_cast<std::uint32_t>(lastOf(d.lastColumn, h, dir_.width));
                if (onDamage_) onDamage_(d);
            };
        }
        // The sink captures `this`, so the reader must stay at its address as long as striles_ may
        // report damage. Without a salvage the sink is empty.
        striles_ = std::make_unique<StrileRows>(file, strileLayout(dir_), std::move(sink),
                                                salvage ? salvage->fills : nullptr);
        rows_ = striles_.get();
        // The size worked out from the directory is replaced by what the data present can decode
        // to, and the work check skipped above is made on that.
        if (salvage_) {
            decoded_ = striles_->decodableBytes();
            checkWork(file.name(), "decodes to", decoded_, file.size());
        }
    }
    // Tells sample() that depths other than 8 and 16 arrive one sample to a byte rather than
    // packed.
    widened_ = rows_->widened();
    planes_.assign(strileLayout(dir_).planes, nullptr);
    // Only readRuns() uses packed_, and only for bilevel images. The memory is charged before it
    // is allocated, so a refusal comes first.
    if (format_.kind == PixelKind::Bilevel) {
        packedCharge_ = MemoryCharge(file.name(), rowBytes(format_), "a bilevel row");
        packed_.resize(rowBytes(format_));
    }
}

TiffRowReader::~TiffRowReader() = default;

// The overrun note is asked for at each call, since it depends on the rows read so far; it goes
// into a copy, so repeated calls do not pile it up in notes_.
std::vector<std::string> TiffRowReader::notes() const {
    std::vector<std::string> all = notes_;
    const std::string overrun = striles_ ? striles_->overrunNote() : "";
    if (!overrun.empty()) all.push_back(overrun);
    return all;
}

// Fetches sample s of a pixel from the current row. In contiguous data k counts samples along the
// row: pixel 2, sample 1 of 3 gives k = 7. With separate planes s picks the plane and k is the
// pixel itself. Needs planes_ set by nextRow().
std::uint32_t TiffRowReader::sample(std::uint32_t pixel, unsigned s) const {
    const unsigned bits = dir_.bits;
    const std::size_t k = separate_ ? pixel : std::size_t(pixel) * dir_.samples + s;
    const unsigned char* row = planes_[separate_ ? s : 0];
    switch (bits) {
    case 8: return row[k];
    case 16:
        return dir_.bigEndian ? row[2 * k] << 8 | row[2 * k + 1] : row[2 * k + 1] << 8 | row[2 * k];
    default: break;
    }
    if (widened_) return row[k];
    const std::size_t pos = k * bits;
    // Depths 1, 2 and 4 never straddle a byte. With 4 bits, k = 2 starts at bit 8 and is shifted
    // down by 4, the high half of byte 1; k = 3 starts at bit 12 and is shifted by 0, the low
    // half.
    if (8 % bits == 0) return (row[pos / 8] >> (8 - bits - pos % 8)) & ((1u << bits) - 1);
    // Depths that do not divide a byte: the samples as one stream of bits,
    // most significant first.
    std::uint32_t v = 0;
    // With 12 bits and k = 1 this gathers bits 12 to 23: the low half of byte 1, then the whole of
    // byte 2.
    for (std::size_t b = pos; b < pos + bits; ++b) v = v << 1 | ((row[b / 8] >> (7 - b % 8)) & 1);
    return v;
}

// A false return means the row was not written and convert() must build it. The cases that copy
// whole bytes from plane0 require that no other samples are interleaved with the wanted ones.
bool TiffRowReader::copyAsStored(unsigned char* row) const {
    const std::uint32_t w = format_.width;
    const unsigned char* plane0 = planes_[0];
    if (format_.kind == PixelKind::Palette) {
        for (std::uint32_t i = 0; i < w; ++i) row[i] = static_cast<unsigned char>(sample(i, 0));
        return true;
    }
    // Delivered rows hold 1 for black, which is how min-is-white data is stored already, so only
    // the other sense is inverted. Both helpers also get the width, as the last byte may hold bits
    // past the final pixel.
    if (format_.kind == PixelKind::Bilevel) {
        if (dir_.samples == 1 || separate_) {
            std::memcpy(row, plane0, rowBytes(format_));
        } else {
            // Extra samples interleaved with the grey one: gather its bits.
            std::memset(row, 0, rowBytes(format_));
            for (std::uint32_t i = 0; i < w; ++i)
                if (sample(i, 0)) row[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
        if (minIsWhite_)
            clearPadBits(row, w);
        else
            invertBits(row, w);
        return true;
    }
    if (format_.kind == PixelKind::Gray8 && dir_.bits == 8 && dir_.samples == 1) {
        if (minIsWhite_)
            for (std::uint32_t i = 0; i < w; ++i)
                row[i] = static_cast<unsigned char>(255 - plane0[i]);
        else
            std::memcpy(row, plane0, w);
        return true;
    }
    if (path_ == Photometric::Rgb && dir_.bits == 8 && dir_.samples == 3 && !separate_) {
        std::memcpy(row, plane0, 3 * std::size_t(w));
        return true;
    }
    return false;
}

// Grey, RGB and CMYK results lie in 0 to max, so convert() can scale them alike; palette and YCbCr
// give 8-bit colours.
unsigned TiffRowReader::colour(std::uint32_t i, std::uint32_t max, std::uint32_t* c) const {
    switch (path_) {
    case Photometric::Gray:
        c[0] = sample(i, 0);
        if (minIsWhite_) c[0] = max - c[0];
        return 1;
    case Photometric::Palette: {
        const auto& p = palette_[sample(i, 0)];
        c[0] = p[0], c[1] = p[1], c[2] = p[2];
        return 3;
    }
    case Photometric::Rgb: c[0] = sample(i, 0), c[1] = sample(i, 1), c[2] = sample(i, 2); return 3;
    // With max 255, C = 0 and K = 55, k is 200 and red is 200 * 255 / 255 = 200. At 16 bits the
    // largest product, 65535 * 65535, still fits in 32 unsigned bits.
    case Photometric::Cmyk: {
        // As libtiff's RGBA reader: each of R, G, B is (1 - C) x (1 - K).
        const std::uint32_t k = max - sample(i, 3);
        for (unsigned j = 0; j < 3; ++j) c[j] = k * (max - sample(i, j)) / max;
        return 3;
    }
    case Photometric::YCbCr: yCbCrToRgb(sample(i, 0), sample(i, 1), sample(i, 2), c); return 3;
    }
    return 1;
}

void TiffRowReader::convert(unsigned char* row) const {
    // The common layouts as they are stored; everything else a pixel at a
    // time: the colour in the file's depth (max), then scaled to the row's
    // depth (top).
    if (copyAsStored(row)) return;
    const std::uint32_t max = (1u << dir_.bits) - 1;
    const unsigned outBits = sampleBits(format_.kind);
    const std::uint32_t top = (1u << outBits) - 1;
    const bool wide = outBits == 16;
    // Rounds to nearest: a 4-bit 7 going to 8 bits is (7 * 255 + 7) / 15 = 119. Both ends map
    // exactly, 0 to 0 and max to top.
    const auto scale = [&](std::uint32_t v) {
        return outBits == dir_.bits
                   ? v
                   : static_cast<std::uint32_t>((std::uint64_t(v) * top + max / 2) / max);
    };
    const unsigned out = channels(format_.kind);
    const bool paletteSource = path_ == Photometric::Palette;
    for (std::uint32_t i = 0; i < format_.width; ++i) {
        std::uint32_t c[4] = {0, 0, 0, 0};
        unsigned n = colour(i, max, c);
        if (extra_.alpha >= 0) {
            const std::uint32_t a = sample(i, static_cast<unsigned>(extra_.alpha));
            // Divides the alpha back out, rounded: with max 255, colour 64 under alpha 128 becomes
            // (16320 + 64) / 128 = 128. Alpha 0 gives 0 instead of a division by zero, and min()
            // caps a colour stored larger than its alpha. Palette colours are left alone, as they
            // are not on the scale of max.
            if (extra_.associated && !paletteSource)
                for (unsigned j = 0; j < n; ++j)
                    c[j] = a ? std::min(max, (c[j] * max + a / 2) / a) : 0;
            // Alpha goes straight after the colours, slot 1 for grey and slot 3 for RGB, matching
            // the channel order written below.
            c[n++] = a;
        }
        for (unsigned j = 0; j < out; ++j) {
            // Palette colours are 8-bit already; only alpha is scaled.
            const std::uint32_t v = paletteSource && j < 3 ? c[j] : scale(c[j]);
            if (wide)
                put16(row + 2 * (std::size_t(i) * out + j), v);
            else
                row[std::size_t(i) * out + j] = static_cast<unsigned char>(v);
        }
    }
}

void TiffRowReader::yCbCrToRgb(std::uint32_t y, std::uint32_t cb, std::uint32_t cr,
                               std::uint32_t* rgb) const {
    // The codes scaled by ReferenceBlackWhite (luma to 0..255, chroma to
    // -127..127), then the inverse of Y = r R + g G + b B with Cb, Cr the
    // scaled differences B - Y and R - Y (TIFF 6.0, section 21).
    const float* ref = dir_.referenceBlackWhite.data();
    // Equal black and white references give 0 rather than a division by zero.
    const auto code = [](float v, float black, float white, float range) {
        return white != black ? (v - black) * range / (white - black) : 0.0f;
    };
    const float lumaY = code(float(y), ref[0], ref[1], 255);
    // Subtracting the scaled code of 128 makes neutral chroma exactly 0. With references 128 and
    // 255, code 228 gives 228 - 128 = 100.
    const float chromaB = code(float(cb), ref[2] - 128, ref[3] - 128, 127) -
                          code(128, ref[2] - 128, ref[3] - 128, 127);
    const float chromaR = code(float(cr), ref[4] - 128, ref[5] - 128, 127) -
                          code(128, ref[4] - 128, ref[5] - 128, 127);
    // Red and blue come first because green is solved from Y with both known. For Y = 100, chromaR
    // = 100 and luma[0] = 0.299, red is 100 * 1.402 + 100 = 240.2, stored as 240.
    const float red = chromaR * (2 - 2 * dir_.luma[0]) + lumaY;
    const float blue = chromaB * (2 - 2 * dir_.luma[2]) + lumaY;
    const float green = (lumaY - dir_.luma[2] * blue - dir_.luma[0] * red) / dir_.luma[1];
    const float out[3] = {red, green, blue};
    // Adding 0.5 rounds to nearest, since the cast truncates. The clamp must precede the cast:
    // converting a negative float to an unsigned type is undefined.
    for (int j = 0; j < 3; ++j)
        rgb[j] = static_cast<std::uint32_t>(std::clamp(out[j] + 0.5f, 0.0f, 255.0f));
}

// Works out one filled pixel in the delivered layout, once, so that fill() only has to store it.
// For 8-bit samples Level 300 is capped to 255. Mode Black gives 0 for colours but the top value
// for alpha, while Default on other than bilevel or min-is-white images leaves alpha 0 too.
void TiffRowReader::setFillSamples(const Fill& f) {
    const unsigned bits = sampleBits(format_.kind);
    const std::uint32_t top = (1u << bits) - 1;
    const unsigned n = channels(format_.kind);
    const bool white =
        f.mode == Fill::Mode::White ||
        (f.mode == Fill::Mode::Default && (format_.kind == PixelKind::Bilevel || minIsWhite_));
    for (unsigned j = 0; j < n; ++j) {
        const bool alpha = hasAlpha(format_.kind) && j == n - 1;
        std::uint32_t v = 0;
        if (f.mode == Fill::Mode::Level)
            v = std::min(f.level, top);
        else if (white || (alpha && f.mode == Fill::Mode::Black))
            v = top;
        fillSamples_[j] = v;
    }
    // Bilevel rows hold 1 for black.
    if (format_.kind == PixelKind::Bilevel) fillSamples_[0] = fillSamples_[0] ? 0 : 1;
}

// Must run after the row is converted, as it overwrites pixels in place. For subsampled images the
// same spans serve each of the subV rows made from one row of blocks, and each such row is
// counted.
void TiffRowReader::fill(unsigned char* row) {
    if (striles_->filled().empty()) return;
    ++rowsFilled_;
    // The spans in image pixels, merged (planes give the same pixels again).
    const std::uint32_t h = dir_.subH;
    spans_.clear();
    // With subH 2 a span of blocks 3 to 5 (end excluded) becomes pixels 6 to 10, cut to 9 if the
    // image is 9 wide.
    for (const StrileRows::Span& s : striles_->filled())
        spans_.push_back({s.first * h, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                           std::uint64_t(s.end) * h, format_.width))});
    std::sort(spans_.begin(), spans_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Counts each pixel once, which relies on the sort: spans 0 to 10 and 5 to 20 add 10 and then
    // only the 10 past reach, giving 20. Fewer than the width means that some pixels were kept.
    std::uint64_t covered = 0, reach = 0;
    for (const StrileRows::Span& s : spans_) {
        covered += s.end > std::max<std::uint64_t>(reach, s.first)
                       ? s.end - std::max<std::uint64_t>(reach, s.first)
                       : 0;
        reach = std::max<std::uint64_t>(reach, s.end);
    }
    if (covered < format_.width) ++rowsPartly_;
    const unsigned n = channels(format_.kind);
    const bool wide = sampleBits(format_.kind) == 16;
    for (const StrileRows::Span& s : spans_) {
        for (std::uint32_t x = s.first; x < s.end; ++x) {
            // Changes only this pixel's bit, so decoded neighbours in the same byte survive.
            if (format_.kind == PixelKind::Bilevel) {
                const auto bit = static_cast<unsigned char>(0x80 >> (x % 8));
                row[x / 8] = static_cast<unsigned char>(fillSamples_[0] ? row[x / 8] | bit
                                                                        : row[x / 8] & ~bit);
                continue;
            }
            for (unsigned j = 0; j < n; ++j) {
                if (wide)
                    put16(row + 2 * (std::size_t(x) * n + j), fillSamples_[j]);
                else
                    row[std::size_t(x) * n + j] = static_cast<unsigned char>(fillSamples_[j]);
            }
        }
    }
}

// The plane pointers are fetched again after every advance, so none is carried over from the
// previous row.
void TiffRowReader::nextRow() {
    rows_->next();
    for (std::uint32_t p = 0; p < planes_.size(); ++p) planes_[p] = rows_->plane(p);
}

void TiffRowReader::readRow(unsigned char* row) {
    if (!subsampled(dir_)) {
        nextRow();
        convert(row);
        if (salvage_) fill(row);
        return;
    }
    // A row of blocks gives subV rows; each pixel takes its own Y and its
    // block's Cb and Cr.
    const unsigned subH = dir_.subH, subV = dir_.subV;
    // One row of blocks is decoded per subV rows delivered; row_ keeps the position within it and
    // is advanced only on this path.
    if (row_ % subV == 0) nextRow();
    const unsigned char* blocks = planes_[0];
    // A block holds its subH * subV luma bytes row by row, then Cb and Cr. With 2 by 2 blocks that
    // is 6 bytes; in the second row inBlock is 2, so pixel 3 takes byte 3 of block 1 as its Y and
    // bytes 4 and 5 as its chroma.
    const unsigned blockBytes = subH * subV + 2, inBlock = (row_ % subV) * subH;
    std::uint32_t rgb[3];
    for (std::uint32_t x = 0; x < format_.width; ++x) {
        const unsigned char* b = blocks + std::size_t(x / subH) * blockBytes;
        yCbCrToRgb(b[inBlock + x % subH], b[subH * subV], b[subH * subV + 1], rgb);
        for (unsigned j = 0; j < 3; ++j)
            row[3 * std::size_t(x) + j] = static_cast<unsigned char>(rgb[j]);
    }
    if (salvage_) fill(row);
    ++row_;
}

// Both routes take the next row from the same source. The check on the kind comes first because
// packed_ has no room for a row of other images.
const int* TiffRowReader::readRuns() {
    if (format_.kind != PixelKind::Bilevel)
        throw std::logic_error("TiffRowReader: runs of a non-bilevel image");
    // Min-is-white strips give the decoder's own run lists; other rows are
    // listed by a RunLister, made on the first call only, so that reading
    // rows as bits costs none of it.
    if (minIsWhite_ && striles_ && striles_->runsDirect()) return striles_->nextRuns();
    // The lister expects 1 for black, which readRow() delivers for either sense of the file. Going
    // through readRow() also brings in salvaged pixels before the runs are listed.
    if (!runLister_) runLister_ = std::make_unique<RunLister>(format_.width, file_.name());
    readRow(packed_.data());
    return runLister_->runs(packed_.data());
}

}  // namespace rowpack_tool
