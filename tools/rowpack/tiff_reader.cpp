#include "tiff_reader.h"

#include <rowpack/codec/buffered_io.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "budget.h"
#include "errors.h"
#include "runs.h"

namespace rowpack_tool {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// Entry b: the byte b with its bit order reversed.
constexpr std::array<unsigned char, 256> makeReversedBits() {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= 0x80 >> i;
        t[b] = static_cast<unsigned char>(r);
    }
    return t;
}
constexpr std::array<unsigned char, 256> kReversedBits = makeReversedBits();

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

}  // namespace

// The raw bytes of one strip, read from the file a chunk at a time so that a
// strip of any size costs only the chunk. With fill order 2 (least
// significant bit first) every byte is bit-reversed on the way, as libtiff
// does before it decodes.
class TiffRowReader::StripStream : public CQdBufferedIO {
public:
    StripStream(TiffFile& file, bool reverseBits)
        : file_(file), reverse_(reverseBits), chunk_(kChunkBytes) {}

    void start(std::uint64_t offset, std::uint64_t length) {
        next_ = offset;
        left_ = length;
        readNext = readEnd = nullptr;
    }

protected:
    // The codec reads each chunk in place; the next one comes when it runs out.
    bool refill() override {
        if (left_ == 0) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kChunkBytes));
        const std::size_t got = file_.readAt(next_, chunk_.data(), want);
        if (got == 0) {
            left_ = 0;
            return false;
        }
        if (reverse_)
            for (std::size_t i = 0; i < got; ++i) chunk_[i] = kReversedBits[chunk_[i]];
        next_ += got;
        left_ -= got;
        readNext = chunk_.data();
        readEnd = chunk_.data() + got;
        return true;
    }

private:
    TiffFile& file_;
    bool reverse_;
    std::vector<unsigned char> chunk_;
    std::uint64_t next_ = 0;  // file offset of the next chunk
    std::uint64_t left_ = 0;  // strip bytes not yet read into a chunk
};

TiffRowReader::TiffRowReader(TiffFile& file) : file_(file) {
    TIFF* t = file.tiff();
    const std::string& name = file.name();

    if (TIFFIsTiled(t)) throw BadInput(name, "tiled TIFF; rowpack reads TIFFs stored in strips");

    std::uint16_t compression = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_PACKBITS) {
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        throw BadInput(name, std::string("compression is ") + (codec ? codec->name : "unknown") +
                                 " (" + str(compression) + "), not PackBits (32773)");
    }

    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits_);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        throw BadInput(name, "no photometric interpretation tag");
    const RawDirectory raw = readRawDirectory(file);
    if (raw.photometric == PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_PALETTE)
        throw BadInput(name, "palette image without a colour map");
    nextImage_ = raw.next;

    if (samples > 1 && planar == PLANARCONFIG_SEPARATE)
        throw BadInput(name, "planar-separate TIFF; rowpack reads contiguous samples only");
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
        throw BadInput(name, "sample format " + str(sampleFormat) +
                                 " is not supported (unsigned integer samples only)");

    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    minIsWhite_ = photometric == PHOTOMETRIC_MINISWHITE;
    if (samples == 1 && bits_ == 1 && grey) {
        source_ = Source::Bilevel;
        format_.kind = PixelKind::Bilevel;
    } else if (samples == 1 && (bits_ == 4 || bits_ == 8) && grey) {
        source_ = Source::Gray;
        format_.kind = bits_ == 4 ? PixelKind::Gray4 : PixelKind::Gray8;
    } else if (samples == 1 && (bits_ == 1 || bits_ == 4 || bits_ == 8) &&
               photometric == PHOTOMETRIC_PALETTE) {
        source_ = Source::Palette;
        format_.kind = PixelKind::Rgb24;
    } else if (samples == 3 && bits_ == 8 && photometric == PHOTOMETRIC_RGB) {
        source_ = Source::Rgb;
        format_.kind = PixelKind::Rgb24;
    } else {
        throw BadInput(name, "unsupported depth: " + str(bits_) + " bits x " + str(samples) +
                                 " samples, photometric " + str(photometric) +
                                 " (rowpack reads bilevel, 4- and 8-bit grey, 1-, 4- and "
                                 "8-bit palette, and 8-bit RGB)");
    }

    checkSize(name, width, height, bits_ * samples);
    packedRowBytes_ = (std::uint64_t(width) * bits_ * samples + 7) / 8;
    format_.width = width;
    format_.height = height;

    if (source_ == Source::Palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            throw BadInput(name, "palette image without a colour map");
        const std::size_t entries = std::size_t(1) << bits_;
        // Some writers store 8-bit colour maps; if no entry needs more than 8
        // bits, take the values as they are, otherwise their top 8 bits.
        int shift = 0;
        for (std::size_t i = 0; i < entries; ++i)
            if (r[i] > 255 || g[i] > 255 || b[i] > 255) shift = 8;
        for (std::size_t i = 0; i < entries; ++i)
            palette_[i] = {static_cast<unsigned char>(r[i] >> shift),
                           static_cast<unsigned char>(g[i] >> shift),
                           static_cast<unsigned char>(b[i] >> shift)};
    }

    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
    rowsPerStrip_ = std::min(std::max<std::uint32_t>(rowsPerStrip_, 1), height);
    strips_ = TIFFNumberOfStrips(t);
    const std::uint64_t needed = (std::uint64_t(height) + rowsPerStrip_ - 1) / rowsPerStrip_;
    if (strips_ < needed)
        throw BadInput(name, "truncated or corrupt: " + str(strips_) + " strips for " + str(needed));

    // The whole image's decoded bytes against the file's: however its strips
    // overlap, PackBits gives at most 64 bytes for each byte of the file.
    const std::uint64_t decoded = std::uint64_t(height) * packedRowBytes_;
    if (decoded / limits().work > file.size())
        throw BadInput(name, "decodes to " + str(decoded) + " bytes from a file of " + str(file.size()) +
                                 ", over the work limit of " + str(limits().work) +
                                 " bytes per byte of the file (raise it with --max-work N)");

    stream_ = std::make_unique<StripStream>(file, fillOrder == FILLORDER_LSB2MSB);
    codec_ = std::make_unique<CQdPackBits>(stream_.get(), bits_ * samples);
    // Checking the first strip bounds the row buffers by the file's size
    // before they are allocated.
    startStrip(0);
    const std::uint64_t rawBytes = packedRowBytes_ * (bits_ == 4 ? 2 : 1);
    charge_ = MemoryCharge(name, rawBytes + kChunkBytes, "a row as the TIFF stores it");
    raw_.resize(rawBytes);
}

TiffRowReader::~TiffRowReader() = default;

std::string TiffRowReader::describe() const {
    switch (source_) {
        case Source::Bilevel: return minIsWhite_ ? "bilevel (0 = white)" : "bilevel (0 = black)";
        case Source::Gray:
            return str(bits_) + "-bit grey" + (minIsWhite_ ? " (0 = white)" : "");
        case Source::Palette: return str(bits_) + "-bit palette";
        case Source::Rgb: return "24-bit RGB";
    }
    return "?";
}

void TiffRowReader::startStrip(std::uint32_t strip) {
    const std::string& name = file_.name();
    if (strip >= strips_) throw BadInput(name, "truncated or corrupt: strip " + str(strip) + " is missing");
    int offsetErr = 0, countErr = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(file_.tiff(), strip, &offsetErr);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(file_.tiff(), strip, &countErr);
    if (offsetErr || countErr)
        throw BadInput(name, "corrupt: the offset or size of strip " + str(strip) + " cannot be read");
    if (bytes == 0) throw BadInput(name, "truncated or corrupt: strip " + str(strip) + " is empty");
    const std::uint64_t fileSize = file_.size();
    if (offset >= fileSize)
        throw BadInput(name, "truncated: strip " + str(strip) + " starts at byte " + str(offset) +
                                 ", past the end of the file (" + str(fileSize) + " bytes)");
    const std::uint64_t avail = std::min(bytes, fileSize - offset);
    const std::uint64_t first = std::uint64_t(strip) * rowsPerStrip_;
    const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip_, format_.height - first);
    // A 2-byte replicate packet yields at most 128 bytes, so `avail` bytes
    // cannot decode to more than 64 x avail.
    if (rows * packedRowBytes_ > 64 * avail)
        throw BadInput(name, "truncated or corrupt: strip " + str(strip) + " has " + str(avail) +
                                 " bytes, too few for its " + str(rows) + " rows of " +
                                 str(packedRowBytes_) + " bytes");
    stream_->start(offset, avail);
    codec_->reset();
    strip_ = strip;
    rowsLeftInStrip_ = static_cast<std::uint32_t>(rows);
}

void TiffRowReader::decodeRaw(bool asRuns) {
    if (row_ >= format_.height) throw std::logic_error("TiffRowReader: read past the last row");
    if (rowsLeftInStrip_ == 0) startStrip(strip_ + 1);
    codec_->SetBitlineOutput(asRuns ? 0 : 1);
    codec_->decompress(asRuns ? static_cast<void*>(runs_.data()) : raw_.data(), format_.width);
    if (codec_->error())
        throw BadInput(file_.name(), "truncated or corrupt: strip " + str(strip_) +
                                         " ran out of data in row " + str(row_) +
                                         " (decoder error " + str(codec_->error()) + ")");
    --rowsLeftInStrip_;
    ++row_;
}

void TiffRowReader::readRow(unsigned char* row) {
    decodeRaw(false);
    const std::uint32_t w = format_.width;
    switch (source_) {
        case Source::Bilevel:
            std::memcpy(row, raw_.data(), packedRowBytes_);
            if (minIsWhite_)
                clearPadBits(row, w);
            else
                invertBits(row, w);
            break;
        case Source::Gray: {
            const unsigned char top = bits_ == 4 ? 15 : 255;
            if (minIsWhite_)
                for (std::uint32_t i = 0; i < w; ++i) row[i] = static_cast<unsigned char>(top - raw_[i]);
            else
                std::memcpy(row, raw_.data(), w);
            break;
        }
        case Source::Palette:
            // 4-bit indices arrive widened to a byte each; 1-bit ones packed.
            for (std::uint32_t i = 0; i < w; ++i) {
                const unsigned idx = bits_ == 1 ? (raw_[i / 8] >> (7 - i % 8)) & 1 : raw_[i];
                std::memcpy(row + 3 * std::size_t(i), palette_[idx].data(), 3);
            }
            break;
        case Source::Rgb: std::memcpy(row, raw_.data(), 3 * std::size_t(w)); break;
    }
}

const int* TiffRowReader::readRuns() {
    if (source_ != Source::Bilevel) throw std::logic_error("TiffRowReader: runs of a non-bilevel image");
    // The run list and its buffers are made on the first call only, so
    // that reading rows as bits costs none of it.
    if (minIsWhite_ && runs_.empty()) {
        runsCharge_ = chargeRunList(file_.name(), format_.width, packedRowBytes_);  // the codec's scratch
        runs_.resize(runSlots(format_.width));
    }
    if (!minIsWhite_ && !runLister_) runLister_ = std::make_unique<RunLister>(format_.width, file_.name());
    if (minIsWhite_) {
        decodeRaw(true);
        return runs_.data();
    }
    decodeRaw(false);
    invertBits(raw_.data(), format_.width);
    return runLister_->runs(raw_.data());
}

}  // namespace rowpack_tool
