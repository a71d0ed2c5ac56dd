#include "formats/tiff/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "io/budget.h"
#include "io/errors.h"
#include "formats/tiff/run_list.h"

namespace rowpack_tool {

namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

// What the current directory holds as the file stores it, where libtiff
// reports something else: it turns a palette image without a colour map
// into grey, and it has no call for the next directory's offset.
struct RawDirectory {
    std::uint16_t photometric = 0xFFFF;  // none found
    std::uint64_t next = 0;              // offset of the next directory, 0 for none
};

RawDirectory readRawDirectory(TiffFile& file) {
    TIFF* t = file.tiff();
    RawDirectory d;
    unsigned char order = 0, buf[20];
    if (file.readAt(0, &order, 1) != 1) return d;
    const auto get = [&](const unsigned char* p, unsigned n) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= std::uint64_t(p[order == 'I' ? i : n - 1 - i]) << (8 * i);
        return v;
    };
    const bool big = TIFFIsBigTIFF(t);
    const unsigned countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueAt = big ? 12 : 8;
    const std::uint64_t at = TIFFCurrentDirOffset(t);
    if (file.readAt(at, buf, countBytes) != countBytes) return d;
    // libtiff has read this directory already, so its entries are there.
    const std::uint64_t entries = std::min<std::uint64_t>(get(buf, countBytes), 1u << 16);
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (file.readAt(at + countBytes + i * entryBytes, buf, entryBytes) != entryBytes) return d;
        if (get(buf, 2) == TIFFTAG_PHOTOMETRIC) d.photometric = static_cast<std::uint16_t>(get(buf + valueAt, 2));
    }
    if (file.readAt(at + countBytes + entries * entryBytes, buf, valueAt - 4) == valueAt - 4)
        d.next = get(buf, valueAt - 4);
    return d;
}

void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

}  // namespace

TiffRowReader::TiffRowReader(TiffFile& file) : file_(file) {
    TIFF* t = file.tiff();
    const std::string& name = file.name();

    std::uint16_t compression = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_PACKBITS) {
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        throw BadInput(name, std::string("compression is ") + (codec ? codec->name : "unknown") + " (" +
                                 str(compression) + "), not PackBits (32773)");
    }

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, fillOrder = FILLORDER_MSB2LSB, orientation = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        throw BadInput(name, "no photometric interpretation tag");
    const RawDirectory raw = readRawDirectory(file);
    if (raw.photometric == PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_PALETTE)
        throw BadInput(name, "palette image without a colour map");
    nextImage_ = raw.next;
    bits_ = bits;
    samples_ = samples;

    if (sampleFormat == SAMPLEFORMAT_IEEEFP)
        throw BadInput(name, "floating-point samples (" + str(bits) + " bits) are not supported; rowpack "
                             "reads unsigned integer samples of up to 16 bits");
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
        throw BadInput(name, "sample format " + str(sampleFormat) +
                                 " is not supported; rowpack reads unsigned integer samples");
    if (bits == 0 || bits > 16)
        throw BadInput(name, "samples of " + str(bits) + " bits are not supported; rowpack reads up to 16 bits");

    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: source_ = Source::Gray; break;
        case PHOTOMETRIC_PALETTE: source_ = Source::Palette; break;
        case PHOTOMETRIC_RGB:
            source_ = Source::Rgb;
            colours_ = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inkSet = INKSET_CMYK;
            TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
            if (inkSet != INKSET_CMYK)
                throw BadInput(name, "separated colour with ink set " + str(inkSet) +
                                         " is not supported; rowpack reads CMYK (ink set 1)");
            source_ = Source::Cmyk;
            colours_ = 4;
            break;
        }
        case PHOTOMETRIC_YCBCR: {
            // 8-bit, contiguous, subsampled h x v with h and v 1, 2 or 4.
            std::uint16_t h = 2, v = 2;
            TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
            const auto valid = [](unsigned n) { return n == 1 || n == 2 || n == 4; };
            const bool plain = h == 1 && v == 1;
            if (bits != 8 || !valid(h) || !valid(v) || v > h ||
                (!plain && (planar == PLANARCONFIG_SEPARATE || samples != 3)))
                throw BadInput(name, "YCbCr of " + str(bits) + " bits subsampled " + str(h) + " x " + str(v) +
                                         (planar == PLANARCONFIG_SEPARATE ? " in planes" : "") +
                                         " is not supported; rowpack reads 8-bit YCbCr, subsampled 1, 2 or "
                                         "4 across and no more down (without extra samples or planes)");
            subH_ = h;
            subV_ = v;
            float* luma = nullptr;
            float* reference = nullptr;
            TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
            TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &reference);
            if (!luma || !reference || luma[1] == 0)
                throw BadInput(name, "corrupt: YCbCr without usable coefficients");
            std::copy(luma, luma + 3, luma_.begin());
            std::copy(reference, reference + 6, referenceBlackWhite_.begin());
            source_ = Source::YCbCr;
            colours_ = 3;
            break;
        }
        default:
            throw BadInput(name, "photometric interpretation " + str(photometric) +
                                     " is not supported; rowpack reads grey, palette, RGB, CMYK and YCbCr");
    }
    minIsWhite_ = photometric == PHOTOMETRIC_MINISWHITE;
    if (samples < colours_)
        throw BadInput(name, str(samples) + " samples per pixel are too few for photometric " + str(photometric));

    // The first alpha among the extra samples is kept; the rest are dropped.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes)) extraCount = 0;
    unsigned dropped = 0;
    for (unsigned e = 0; e + colours_ < samples; ++e) {
        const unsigned type = e < extraCount && extraTypes ? extraTypes[e] : EXTRASAMPLE_UNSPECIFIED;
        if (alpha_ < 0 && (type == EXTRASAMPLE_ASSOCALPHA || type == EXTRASAMPLE_UNASSALPHA)) {
            alpha_ = static_cast<int>(colours_ + e);
            associated_ = type == EXTRASAMPLE_ASSOCALPHA;
        } else {
            ++dropped;
        }
    }
    if (dropped) notes_.push_back(str(dropped) + " extra sample" + (dropped > 1 ? "s" : "") +
                                  " of each pixel dropped (not alpha)");

    const bool deep = bits > 8, alpha = alpha_ >= 0;
    switch (source_) {
        case Source::Gray:
            if (alpha)
                format_.kind = deep ? PixelKind::GrayAlpha32 : PixelKind::GrayAlpha16;
            else if (bits == 1)
                format_.kind = PixelKind::Bilevel;
            else if (bits == 2)
                format_.kind = PixelKind::Gray2;
            else if (bits == 4)
                format_.kind = PixelKind::Gray4;
            else
                format_.kind = deep ? PixelKind::Gray16 : PixelKind::Gray8;
            break;
        case Source::Palette: format_.kind = alpha ? PixelKind::Rgba32 : PixelKind::Rgb24; break;
        case Source::Rgb:
        case Source::Cmyk:
        case Source::YCbCr:
            format_.kind = deep ? (alpha ? PixelKind::Rgba64 : PixelKind::Rgb48)
                                : (alpha ? PixelKind::Rgba32 : PixelKind::Rgb24);
            break;
    }
    if (source_ == Source::Cmyk) notes_.push_back("CMYK converted to RGB (no colour management)");
    if (source_ != Source::Palette && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        notes_.push_back(str(bits) + "-bit samples scaled to " + (deep ? "16" : "8") + " bits");

    separate_ = samples > 1 && planar == PLANARCONFIG_SEPARATE;
    // Subsampled YCbCr is stored in blocks of subH_ x subV_ pixels (their Y,
    // then one Cb and one Cr): to the decoder a row of blocks is a row and a
    // block a pixel.
    const unsigned blockSamples = subH_ * subV_ + 2;
    StrileLayout l;
    l.width = (width + subH_ - 1) / subH_;
    l.height = (height + subV_ - 1) / subV_;
    l.planes = separate_ ? samples : 1;
    l.bitsPerPixel = separate_ ? bits : bits * (subsampled() ? blockSamples : samples);
    l.oneSample = separate_ || samples == 1;
    l.reverseBits = fillOrder == FILLORDER_LSB2MSB;
    l.tiled = TIFFIsTiled(t);
    std::uint32_t strileWidth = 0, strileLength = 0;
    if (l.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &strileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &strileLength);
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &strileLength);
        strileWidth = width;
        strileLength = std::min(std::max<std::uint32_t>(strileLength, 1), height);
    }
    if (subsampled() && ((l.tiled && strileWidth % subH_) || (strileLength % subV_ && strileLength < height)))
        throw BadInput(name, "corrupt: strips or tiles of " + str(strileWidth) + " x " + str(strileLength) +
                                 " pixels do not hold whole blocks of " + str(subH_) + " x " + str(subV_));
    l.strileWidth = (strileWidth + subH_ - 1) / subH_;
    l.strileLength = (strileLength + subV_ - 1) / subV_;
    checkSize(name, width, height, l.bitsPerPixel);
    if (l.tiled && l.strileWidth > width) checkSize(name, l.strileWidth, 1, l.bitsPerPixel);
    format_.width = width;
    format_.height = height;
    orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    bigEndian_ = TIFFIsBigEndian(t);

    float xres = 0, yres = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 &&
        yres > 0) {
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        format_.resolution.x = xres;
        format_.resolution.y = yres;
        format_.resolution.unit = unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                  : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                             : Resolution::Unit::Inch;
    }

    if (source_ == Source::Palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            throw BadInput(name, "palette image without a colour map");
        const std::size_t entries = std::size_t(1) << bits;
        // Some writers store 8-bit colour maps; if no entry needs more than 8
        // bits, take the values as they are, otherwise their top 8 bits.
        int shift = 0;
        for (std::size_t i = 0; i < entries; ++i)
            if (r[i] > 255 || g[i] > 255 || b[i] > 255) shift = 8;
        palette_.resize(entries);
        for (std::size_t i = 0; i < entries; ++i)
            palette_[i] = {static_cast<std::uint16_t>(r[i] >> shift), static_cast<std::uint16_t>(g[i] >> shift),
                           static_cast<std::uint16_t>(b[i] >> shift)};
    }

    // The whole image's decoded bytes against the file's: however its strips
    // or tiles overlap, PackBits gives at most 64 bytes for each byte of the file.
    const std::uint64_t decoded = std::uint64_t(height) * l.planes * ((std::uint64_t(width) * l.bitsPerPixel + 7) / 8);
    decoded_ = decoded;
    if (decoded / limits().work > file.size())
        throw BadInput(name, "decodes to " + str(decoded) + " bytes from a file of " + str(file.size()) +
                                 ", over the work limit of " + str(limits().work) +
                                 " bytes per byte of the file (raise it with --max-work N)");

    striles_ = std::make_unique<StrileRows>(file, l);
    if (format_.kind == PixelKind::Bilevel) {
        packedCharge_ = MemoryCharge(name, rowBytes(format_), "a bilevel row");
        packed_.resize(rowBytes(format_));
    }
}

TiffRowReader::~TiffRowReader() = default;

std::string TiffRowReader::describe() const {
    std::string what;
    switch (source_) {
        case Source::Gray:
            what = bits_ == 1 ? "bilevel" : str(bits_) + "-bit grey";
            if (bits_ == 1) return what + (minIsWhite_ ? " (0 = white)" : " (0 = black)");
            if (minIsWhite_) what += " (0 = white)";
            break;
        case Source::Palette: what = str(bits_) + "-bit palette"; break;
        case Source::Rgb: what = str(3 * bits_) + "-bit RGB"; break;
        case Source::Cmyk: what = str(bits_) + "-bit CMYK"; break;
        case Source::YCbCr: what = "24-bit YCbCr"; break;
    }
    return alpha_ >= 0 ? what + " + alpha" : what;
}

std::vector<std::string> TiffRowReader::notes() const {
    std::vector<std::string> all = notes_;
    const std::string overrun = striles_->overrunNote();
    if (!overrun.empty()) all.push_back(overrun);
    return all;
}

std::uint32_t TiffRowReader::sample(std::uint32_t pixel, unsigned s) const {
    const std::size_t k = separate_ ? pixel : std::size_t(pixel) * samples_ + s;
    const unsigned char* row = striles_->plane(separate_ ? s : 0);
    switch (bits_) {
        case 8: return row[k];
        case 16: return bigEndian_ ? row[2 * k] << 8 | row[2 * k + 1] : row[2 * k + 1] << 8 | row[2 * k];
        default: break;
    }
    if (striles_->widened()) return row[k];
    const std::size_t pos = k * bits_;
    if (8 % bits_ == 0) return (row[pos / 8] >> (8 - bits_ - pos % 8)) & ((1u << bits_) - 1);
    // Depths that do not divide a byte: the samples as one stream of bits,
    // most significant first.
    std::uint32_t v = 0;
    for (std::size_t b = pos; b < pos + bits_; ++b) v = v << 1 | ((row[b / 8] >> (7 - b % 8)) & 1);
    return v;
}

void TiffRowReader::convert(unsigned char* row) const {
    const std::uint32_t w = format_.width;
    const unsigned char* plane0 = striles_->plane(0);
    // The common layouts as they are stored.
    if (format_.kind == PixelKind::Bilevel) {
        if (samples_ == 1 || separate_) {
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
        return;
    }
    if (format_.kind == PixelKind::Gray8 && bits_ == 8 && samples_ == 1) {
        if (minIsWhite_)
            for (std::uint32_t i = 0; i < w; ++i) row[i] = static_cast<unsigned char>(255 - plane0[i]);
        else
            std::memcpy(row, plane0, w);
        return;
    }
    if (source_ == Source::Rgb && bits_ == 8 && samples_ == 3 && !separate_) {
        std::memcpy(row, plane0, 3 * std::size_t(w));
        return;
    }

    // Everything else a pixel at a time: the colour in the file's depth
    // (max), then scaled to the row's depth (top).
    const std::uint32_t max = (1u << bits_) - 1;
    const unsigned outBits = format_.kind == PixelKind::Gray2 ? 2 : format_.kind == PixelKind::Gray4 ? 4
                                                                                                      : sampleBits(format_.kind);
    const std::uint32_t top = (1u << outBits) - 1;
    const bool wide = outBits == 16;
    const auto scale = [&](std::uint32_t v) {
        return outBits == bits_ ? v : static_cast<std::uint32_t>((std::uint64_t(v) * top + max / 2) / max);
    };
    const unsigned out = channels(format_.kind);
    const bool paletteSource = source_ == Source::Palette;
    for (std::uint32_t i = 0; i < w; ++i) {
        std::uint32_t c[4] = {0, 0, 0, 0};
        unsigned n = 1;
        switch (source_) {
            case Source::Gray:
                c[0] = sample(i, 0);
                if (minIsWhite_) c[0] = max - c[0];
                break;
            case Source::Palette: {
                const auto& p = palette_[sample(i, 0)];
                c[0] = p[0], c[1] = p[1], c[2] = p[2];
                n = 3;
                break;
            }
            case Source::Rgb:
                c[0] = sample(i, 0), c[1] = sample(i, 1), c[2] = sample(i, 2);
                n = 3;
                break;
            case Source::Cmyk: {
                // As libtiff's RGBA reader: each of R, G, B is (1 - C) x (1 - K).
                const std::uint32_t k = max - sample(i, 3);
                for (unsigned j = 0; j < 3; ++j) c[j] = k * (max - sample(i, j)) / max;
                n = 3;
                break;
            }
            case Source::YCbCr:
                yCbCrToRgb(sample(i, 0), sample(i, 1), sample(i, 2), c);
                n = 3;
                break;
        }
        if (alpha_ >= 0) {
            const std::uint32_t a = sample(i, static_cast<unsigned>(alpha_));
            if (associated_ && !paletteSource)
                for (unsigned j = 0; j < n; ++j) c[j] = a ? std::min(max, (c[j] * max + a / 2) / a) : 0;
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

void TiffRowReader::yCbCrToRgb(std::uint32_t y, std::uint32_t cb, std::uint32_t cr, std::uint32_t* rgb) const {
    // The codes scaled by ReferenceBlackWhite (luma to 0..255, chroma to
    // -127..127), then the inverse of Y = r R + g G + b B with Cb, Cr the
    // scaled differences B - Y and R - Y (TIFF 6.0, section 21).
    const float* ref = referenceBlackWhite_.data();
    const auto code = [](float v, float black, float white, float range) {
        return white != black ? (v - black) * range / (white - black) : 0.0f;
    };
    const float lumaY = code(float(y), ref[0], ref[1], 255);
    const float chromaB = code(float(cb), ref[2] - 128, ref[3] - 128, 127) - code(128, ref[2] - 128, ref[3] - 128, 127);
    const float chromaR = code(float(cr), ref[4] - 128, ref[5] - 128, 127) - code(128, ref[4] - 128, ref[5] - 128, 127);
    const float red = chromaR * (2 - 2 * luma_[0]) + lumaY;
    const float blue = chromaB * (2 - 2 * luma_[2]) + lumaY;
    const float green = (lumaY - luma_[2] * blue - luma_[0] * red) / luma_[1];
    const float out[3] = {red, green, blue};
    for (int j = 0; j < 3; ++j) rgb[j] = static_cast<std::uint32_t>(std::clamp(out[j] + 0.5f, 0.0f, 255.0f));
}

void TiffRowReader::readRow(unsigned char* row) {
    if (!subsampled()) {
        striles_->next();
        convert(row);
        return;
    }
    // A row of blocks gives subV_ rows; each pixel takes its own Y and its
    // block's Cb and Cr.
    if (row_ % subV_ == 0) striles_->next();
    const unsigned char* blocks = striles_->plane(0);
    const unsigned blockBytes = subH_ * subV_ + 2, inBlock = (row_ % subV_) * subH_;
    std::uint32_t rgb[3];
    for (std::uint32_t x = 0; x < format_.width; ++x) {
        const unsigned char* b = blocks + std::size_t(x / subH_) * blockBytes;
        yCbCrToRgb(b[inBlock + x % subH_], b[subH_ * subV_], b[subH_ * subV_ + 1], rgb);
        for (unsigned j = 0; j < 3; ++j) row[3 * std::size_t(x) + j] = static_cast<unsigned char>(rgb[j]);
    }
    ++row_;
}

const int* TiffRowReader::readRuns() {
    if (format_.kind != PixelKind::Bilevel) throw std::logic_error("TiffRowReader: runs of a non-bilevel image");
    // Min-is-white strips give the decoder's own run lists; other rows are
    // listed by a RunLister, made on the first call only, so that reading
    // rows as bits costs none of it.
    if (minIsWhite_ && striles_->runsDirect()) return striles_->nextRuns();
    if (!runLister_) runLister_ = std::make_unique<RunLister>(format_.width, file_.name());
    readRow(packed_.data());
    return runLister_->runs(packed_.data());
}

}  // namespace rowpack_tool
