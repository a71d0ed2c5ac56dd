#include "formats/tiff/tiff_striles.h"

#include <rowpack/codec/buffered_io.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "formats/tiff/run_list.h"
#include "io/budget.h"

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

// The decoder, with a look at whether it stopped inside a packet.
class StrileCodec : public CQdPackBits {
public:
    using CQdPackBits::CQdPackBits;
    bool inPacket() const { return pendingCount != 0; }
    // Bytes the packet cut by the last row still owed: literal bytes still
    // in the stream (> 0) or copies of a replicate packet (< 0).
    std::int32_t owed() const { return pendingCount; }
    // Ready for the next strile: no packet carried over, and no shortfall
    // of the last one (the code is sticky, and a salvaging reader goes on).
    void startOver() {
        reset();
        errorCode = 0;
    }
    // What a row starts from, to decode it again.
    struct State {
        std::int32_t pending;
        std::uint8_t repeat;
    };
    State state() const { return {pendingCount, repeatValue}; }
    void restore(State s) {
        pendingCount = s.pending;
        repeatValue = s.repeat;
        errorCode = 0;
    }
};

}  // namespace

// The raw bytes of one strile, read from the file a chunk at a time, which
// the decoder reads in place. With fill order 2 (least significant bit
// first) every byte is bit-reversed on the way, as libtiff does before it
// decodes.
class StrileRows::Stream : public CQdBufferedIO {
public:
    Stream(TiffFile& file, bool reverseBits) : file_(file), reverse_(reverseBits) {}

    void start(std::uint64_t offset, std::uint64_t length, std::size_t chunk) {
        next_ = offset;
        left_ = length;
        readNext = readEnd = nullptr;
        chunk_.resize(chunk);
    }

    // Strile bytes not yet delivered.
    std::uint64_t left() const { return left_ + static_cast<std::uint64_t>(readEnd - readNext); }

    // The file offset of the next byte the decoder gets, and a start again
    // from there (the strile ending at the same byte).
    std::uint64_t position() const {
        return next_ - static_cast<std::uint64_t>(readEnd - readNext);
    }
    void restart(std::uint64_t offset) {
        const std::uint64_t end = next_ + left_;
        start(offset, end - offset, chunk_.size());
    }

protected:
    // The next chunk, when the decoder has used up the last.
    bool refill() override {
        if (left_ == 0) return false;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_.size()));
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
    std::uint64_t left_ = 0;  // strile bytes not yet read into a chunk
};

struct StrileRows::Strile {
    std::unique_ptr<Stream> stream;
    std::unique_ptr<StrileCodec> codec;
    std::uint32_t index = 0;     // in the directory's arrays
    std::uint32_t rowsLeft = 0;  // image rows still to decode
    bool whole = false;          // all its stored rows are image rows
    // Salvaging: what is known of it, and whether its rows are filled from
    // report.filledFrom on.
    StrileDamage report;
    bool bad = false;
    std::uint64_t shortBy = 0;   // bytes its size claims past the end of the file
    std::uint64_t rowStart = 0;  // the stream's position at the start of the row being decoded
    StrileCodec::State state{};  // the decoder's at the same point
};

std::string describePlace(const StrileDamage& d) {
    const auto range = [](std::uint32_t a, std::uint32_t b) {
        return a == b ? str(a) : str(a) + "-" + str(b);
    };
    std::string text = std::string(d.tiled ? "tile " : "strip ") + str(d.index);
    if (d.planes > 1) text += " (plane " + str(d.plane) + ")";
    text += (d.firstRow == d.lastRow ? ", row " : ", rows ") + range(d.firstRow, d.lastRow);
    if (d.tiled)
        text += (d.firstColumn == d.lastColumn ? ", column " : ", columns ") +
                range(d.firstColumn, d.lastColumn);
    return text;
}

std::string describe(const StrileDamage& d) {
    const char* unit = d.tiled ? "tile" : "strip";
    const auto range = [](std::uint32_t a, std::uint32_t b) {
        return a == b ? str(a) : str(a) + "-" + str(b);
    };
    std::string text = describePlace(d) + ": ";
    switch (d.kind) {
    case StrileDamage::Kind::Missing: text += std::string(unit) + " missing"; break;
    case StrileDamage::Kind::PastEnd:
        text += "offset past the end of the file (byte " + str(d.offset) + " of a file of " +
                str(d.fileSize) + " bytes)";
        break;
    case StrileDamage::Kind::EndsEarly:
        // Bytes known missing where the file ends inside the strile;
        // otherwise its size is too small, or its packets are damaged.
        text += d.bytes ? "data ends " + str(d.bytes) + " bytes early (the file ends), in row " +
                              str(d.filledFrom)
                        : "data ends in row " + str(d.filledFrom) + ", after its " + str(d.size) +
                              " bytes";
        break;
    case StrileDamage::Kind::Overrun:
        text +=
            "packets overrun the " + std::string(unit) + "'s rows by " + str(d.bytes) + " bytes";
        break;
    case StrileDamage::Kind::LeftOver:
        text += str(d.bytes) + " bytes left over after its rows";
        break;
    }
    if (!d.filled()) return text + "; rows kept";
    if (d.filledFrom == d.firstRow) return text + "; filled";
    const auto rows = [&](std::uint32_t a, std::uint32_t b) {
        return (a == b ? "row " : "rows ") + range(a, b);
    };
    return text + "; " + rows(d.firstRow, d.filledFrom - 1) + " kept, " +
           range(d.filledFrom, d.lastRow) + " filled";
}

StrilesInFile checkStrilesInFile(
    TiffFile& file, const std::function<void(const StrileDamage&, const std::string&)>& onDamage) {
    StrilesInFile found;
    TIFF* t = file.tiff();
    std::uint32_t width = 0, height = 0, strileWidth = 0, strileLength = 0;
    std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, compression = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(t);
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &strileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &strileLength);
    } else {
        strileWidth = width;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &strileLength);
        strileLength = std::min(strileLength, height);
    }
    if (width == 0 || height == 0 || strileWidth == 0 || strileLength == 0) return found;
    const std::uint64_t across = (std::uint64_t(width) + strileWidth - 1) / strileWidth;
    const std::uint64_t down = (std::uint64_t(height) + strileLength - 1) / strileLength;
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint64_t present = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const std::uint64_t fileSize = file.size(), header = TIFFIsBigTIFF(t) ? 16 : 8;
    // As StrileRows bounds them: each strile holds at least a byte of its own.
    if (planes * across * down > fileSize) return found;
    found.checked = true;
    found.rows = height;
    for (std::uint64_t band = 0; band < down; ++band) {
        const std::uint32_t firstRow = static_cast<std::uint32_t>(band * strileLength);
        const std::uint32_t rows = std::min<std::uint32_t>(strileLength, height - firstRow);
        std::uint32_t least = rows, most = 0;  // rows held whole, over the band's striles
        for (std::uint64_t p = 0; p < planes; ++p)
            for (std::uint64_t x = 0; x < across; ++x) {
                const auto index = static_cast<std::uint32_t>((p * down + band) * across + x);
                StrileDamage d;
                d.tiled = tiled, d.index = index, d.plane = static_cast<std::uint32_t>(p);
                d.planes = static_cast<std::uint32_t>(planes);
                d.firstRow = firstRow, d.lastRow = firstRow + rows - 1;
                d.firstColumn = static_cast<std::uint32_t>(x * strileWidth);
                d.lastColumn = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(d.firstColumn + std::uint64_t(strileWidth), width) - 1);
                int offsetErr = 0, countErr = 0;
                const std::uint64_t offset =
                    index < present ? TIFFGetStrileOffsetWithErr(t, index, &offsetErr) : 0;
                const std::uint64_t bytes =
                    index < present ? TIFFGetStrileByteCountWithErr(t, index, &countErr) : 0;
                std::string what;
                std::uint32_t whole = rows;
                if (index >= present || offsetErr || countErr || bytes == 0 || offset < header) {
                    what = std::string(tiled ? "tile" : "strip") + " missing";
                    whole = 0;
                } else if (offset >= fileSize) {
                    what = "offset past the end of the file (byte " + str(offset) +
                           " of a file of " + str(fileSize) + " bytes)";
                    whole = 0;
                } else if (bytes > fileSize - offset) {
                    const std::uint64_t avail = fileSize - offset;
                    what = "data ends " + str(bytes - avail) + " bytes early (the file ends)";
                    whole = 0;
                    // Uncompressed rows are whole as far as their bytes are there.
                    const std::uint64_t need =
                        tiled ? TIFFTileSize64(t) : TIFFVStripSize64(t, rows);
                    const std::uint64_t stored = tiled ? strileLength : rows;
                    if (compression == COMPRESSION_NONE && need >= stored && need / stored > 0) {
                        whole = static_cast<std::uint32_t>(
                            std::min<std::uint64_t>(rows, avail / (need / stored)));
                        what += whole ? "; " + std::string(whole == 1 ? "row " : "rows ") +
                                            str(firstRow) +
                                            (whole == 1 ? "" : "-" + str(firstRow + whole - 1)) +
                                            " whole"
                                      : "; no row whole";
                    }
                }
                least = std::min(least, whole);
                most = std::max(most, whole);
                if (!what.empty()) onDamage(d, what);
            }
        found.rowsWhole += least;
        found.rowsPartly += most - least;
    }
    return found;
}

StrileRows::StrileRows(TiffFile& file, const StrileLayout& layout, DamageSink onDamage,
                       WorkBudget* fills)
    : file_(file),
      layout_(layout),
      onDamage_(std::move(onDamage)),
      fills_(fills ? fills : &ownFills_) {
    const StrileLayout& l = layout_;
    const char* unit = l.tiled ? "tile" : "strip";
    if (l.strileWidth == 0 || l.strileLength == 0)
        throw fault(std::string("corrupt: ") + unit + "s of " + str(l.strileWidth) + " x " +
                    str(l.strileLength) + " pixels");
    // A tile's rows must start on a byte of the image row (TIFF asks for
    // tile widths that are multiples of 16).
    if (l.tiled && !widened() && (std::uint64_t(l.strileWidth) * l.bitsPerPixel) % 8 != 0)
        throw fault("tiles " + str(l.strileWidth) +
                    " pixels wide do not start on a byte; rowpack reads "
                    "tile widths that are multiples of 8 pixels");
    const std::uint64_t needed = std::uint64_t(l.planes) * l.across() * l.down();
    const std::uint64_t present =
        l.tiled ? TIFFNumberOfTiles(file.tiff()) : TIFFNumberOfStrips(file.tiff());
    present_ = present;
    if (present < needed && !onDamage_)
        throw fault("truncated or corrupt: " + str(present) + " " + unit + "s for " + str(needed));
    // Each strile holds at least one byte of its own, so a directory that
    // claims more than the file has bytes is corrupt; this also bounds the
    // streams and decoders opened below.
    if (needed > file.size())
        throw fault("corrupt: " + str(needed) + " " + unit + "s in a file of " + str(file.size()) +
                    " bytes");

    rowBytes_ = widened() ? l.width : (std::uint64_t(l.width) * l.bitsPerPixel + 7) / 8;
    strileRowBytes_ =
        widened() ? l.strileWidth : (std::uint64_t(l.strileWidth) * l.bitsPerPixel + 7) / 8;
    packedStrileRow_ = (std::uint64_t(l.strileWidth) * l.bitsPerPixel + 7) / 8;
    // Everything below, charged before it is made: a row per plane, a tile
    // row, and for each open strile its chunk and its stream and decoder.
    const std::uint64_t open = std::uint64_t(l.planes) * l.across();
    const std::uint64_t chunk = std::min<std::uint64_t>(
        kChunkBytes, rowpackPackBitsBound(std::uint64_t(l.strileLength) * packedStrileRow_));
    charge_ =
        MemoryCharge(file.name(),
                     l.planes * std::max<std::uint64_t>(rowBytes_, decodedBytes(l.width)) +
                         (l.tiled ? decodedBytes(l.strileWidth) : 0) +
                         open * (chunk + sizeof(Strile) + sizeof(Stream) + sizeof(StrileCodec)),
                     l.tiled ? "a row of tiles" : "a row of strips");
    striles_.resize(open);
    for (Strile& s : striles_) {
        s.stream = std::make_unique<Stream>(file, l.reverseBits);
        s.codec =
            std::make_unique<StrileCodec>(s.stream.get(), packedAsBytes() ? 8 : l.bitsPerPixel);
    }
    // Salvaging, the row decoded again is charged now, so that a salvage is
    // refused before its first row rather than at its first damage; it is
    // made at the first damage.
    if (onDamage_)
        replayCharge_ =
            MemoryCharge(file.name(), decodedBytes(l.strileWidth), "a row decoded again");
    // Starting the first row of striles checks their sizes against the
    // file's before any row buffer is allocated.
    startRow(0);
    rows_.assign(l.planes, std::vector<unsigned char>(std::max(rowBytes_, decodedBytes(l.width))));
    if (l.tiled) tileRow_.resize(decodedBytes(l.strileWidth));
}

StrileRows::~StrileRows() = default;

// Bytes the decoder fills for one row of `pixels`.
std::size_t StrileRows::decodedBytes(std::uint32_t pixels) const {
    const std::size_t packed = (std::uint64_t(pixels) * layout_.bitsPerPixel + 7) / 8;
    return widened() ? 2 * packed : packed;
}

BadInput StrileRows::fault(const std::string& what) const { return BadInput(file_.name(), what); }

bool StrileRows::runsDirect() const {
    return layout_.planes == 1 && layout_.bitsPerPixel == 1 && !layout_.tiled;
}

std::uint64_t StrileRows::decodableBytes() const {
    const StrileLayout& l = layout_;
    const std::uint64_t fileSize = file_.size(), header = TIFFIsBigTIFF(file_.tiff()) ? 16 : 8;
    const std::uint64_t perPlane = std::uint64_t(l.across()) * l.down();
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(present_, l.planes * perPlane); ++i) {
        int offsetErr = 0, countErr = 0;
        const auto index = static_cast<std::uint32_t>(i);
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(file_.tiff(), index, &offsetErr);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(file_.tiff(), index, &countErr);
        if (offsetErr || countErr || offset < header || offset >= fileSize) continue;
        const std::uint64_t firstRow = (i % perPlane) / l.across() * l.strileLength;
        const std::uint64_t rows = std::min<std::uint64_t>(l.strileLength, l.height - firstRow);
        total +=
            std::min(rows * packedStrileRow_, mostDecodedFrom(std::min(bytes, fileSize - offset)));
    }
    return total;
}

void StrileRows::startRow(std::uint32_t stripRow) {
    const StrileLayout& l = layout_;
    const std::uint32_t rows = std::min(l.strileLength, l.height - stripRow * l.strileLength);
    for (std::uint32_t p = 0; p < l.planes; ++p)
        for (std::uint32_t x = 0; x < l.across(); ++x)
            startStrile(striles_[std::size_t(p) * l.across() + x],
                        (p * l.down() + stripRow) * l.across() + x, rows);
}

void StrileRows::startStrile(Strile& s, std::uint32_t index, std::uint32_t rows) {
    const StrileLayout& l = layout_;
    std::string what = std::string(l.tiled ? "tile " : "strip ") + str(index);
    if (l.planes > 1) what += " (plane " + str(index / (l.across() * l.down())) + ")";
    s.index = index;
    s.rowsLeft = rows;
    s.whole = !l.tiled || rows == l.strileLength;
    s.bad = false;
    s.shortBy = 0;
    s.codec->startOver();
    if (onDamage_) {
        const std::uint32_t perPlane = l.across() * l.down(), inPlane = index % perPlane;
        StrileDamage& r = s.report;
        r = StrileDamage{};
        r.tiled = l.tiled;
        r.index = index;
        r.plane = index / perPlane;
        r.planes = l.planes;
        r.firstRow = inPlane / l.across() * l.strileLength;
        r.lastRow = r.firstRow + rows - 1;
        r.firstColumn = inPlane % l.across() * l.strileWidth;
        r.lastColumn = std::min(r.firstColumn + l.strileWidth, l.width) - 1;
        r.filledFrom = r.lastRow + 1;
    }
    int offsetErr = 0, countErr = 0;
    const std::uint64_t offset =
        index < present_ ? TIFFGetStrileOffsetWithErr(file_.tiff(), index, &offsetErr) : 0;
    const std::uint64_t bytes =
        index < present_ ? TIFFGetStrileByteCountWithErr(file_.tiff(), index, &countErr) : 0;
    const std::uint64_t fileSize = file_.size();
    // An offset inside the file's header (0 included) points at no data:
    // the strile is missing, not the header's bytes decoded as pixels.
    const bool inHeader = offset < (TIFFIsBigTIFF(file_.tiff()) ? 16u : 8u);
    if (onDamage_ && (index >= present_ || offsetErr || countErr || bytes == 0 || inHeader))
        return damage(s, StrileDamage::Kind::Missing);
    if (onDamage_ && offset >= fileSize) {
        s.report.offset = offset;
        s.report.fileSize = fileSize;
        return damage(s, StrileDamage::Kind::PastEnd, bytes);
    }
    if (offsetErr || countErr)
        throw fault("corrupt: the offset or size of " + what + " cannot be read");
    if (bytes == 0) throw fault("truncated or corrupt: " + what + " is empty");
    if (inHeader)
        throw fault("corrupt: " + what + " starts at byte " + str(offset) +
                    ", inside the file's header");
    if (offset >= fileSize)
        throw fault("truncated: " + what + " starts at byte " + str(offset) +
                    ", past the end of the file (" + str(fileSize) + " bytes)");
    const std::uint64_t avail = std::min(bytes, fileSize - offset);
    s.shortBy = bytes - avail;
    s.report.size = avail;
    // Salvaging, a strile too short for its rows decodes until it runs out.
    if (!onDamage_ && rows * packedStrileRow_ > mostDecodedFrom(avail))
        throw fault("truncated or corrupt: " + what + " has " + str(avail) +
                    " bytes, too few for its " + str(rows) + " rows of " + str(packedStrileRow_) +
                    " bytes");
    // The chunk never exceeds what the strile's rows could be encoded in.
    const std::uint64_t worst =
        rowpackPackBitsBound(std::uint64_t(l.strileLength) * packedStrileRow_);
    s.stream->start(offset, avail,
                    static_cast<std::size_t>(std::min<std::uint64_t>({kChunkBytes, avail, worst})));
}

void StrileRows::damage(Strile& s, StrileDamage::Kind kind, std::uint64_t bytes) {
    s.bad = true;
    s.report.kind = kind;
    s.report.bytes = bytes;
    s.report.filledFrom = std::max(s.report.firstRow, row_);
}

void StrileRows::endStrile(Strile& s) {
    if (s.bad) {
        onDamage_(s.report);
        return;
    }
    // Only a strile whose every stored row was decoded can tell that its
    // data went on past them.
    if (!s.whole || (!s.codec->inPacket() && s.stream->left() == 0)) return;
    if (onDamage_) {
        // What the last packet still owed past the last row, and what follows it.
        const std::int32_t owed = s.codec->owed();
        const std::uint64_t literal =
            owed > 0 ? std::min<std::uint64_t>(owed, s.stream->left()) : 0;
        s.report.kind = owed ? StrileDamage::Kind::Overrun : StrileDamage::Kind::LeftOver;
        s.report.bytes = owed ? static_cast<std::uint64_t>(owed > 0 ? owed : -std::int64_t(owed))
                              : s.stream->left() - literal;
        onDamage_(s.report);
        return;
    }
    if (overruns_++ == 0)
        firstOverrun_ = std::string(layout_.tiled ? "tile " : "strip ") + str(s.index);
}

std::string StrileRows::overrunNote() const {
    if (overruns_ == 0) return "";
    std::string text = firstOverrun_;
    if (overruns_ > 1) text += " and " + str(overruns_ - 1) + " more";
    return text + (overruns_ > 1 ? " hold" : " holds") + " data past the last row; it was ignored";
}

std::uint32_t StrileRows::decodedPrefix(Strile& s, unsigned char* out) {
    // The decoder writes a row in order and, once its stream runs dry, writes
    // nothing more; so the row decoded again over 0x00 and over 0xFF is the
    // same in exactly the bytes it decoded.
    const std::size_t bytes = decodedBytes(layout_.strileWidth);
    if (replay_.empty()) replay_.resize(bytes);
    const unsigned count =
        packedAsBytes() ? static_cast<unsigned>(packedStrileRow_) : layout_.strileWidth;
    unsigned char* pass[2] = {replay_.data(), out};
    for (int k = 0; k < 2; ++k) {
        s.stream->restart(s.rowStart);
        s.codec->restore(s.state);
        std::memset(pass[k], k ? 0xFF : 0x00, bytes);
        s.codec->decompress(pass[k], count);
    }
    std::size_t same = 0;
    while (same < bytes && replay_[same] == out[same]) ++same;
    // A replicate packet whose value byte is missing repeats the decoder's
    // stand-in byte, the same in both passes: what ends the row in it is
    // not kept (nor a run of the same byte that really ends there).
    const unsigned char none = CCompressionClass::kNoDataByte;
    if (widened())
        while (same >= 2 && out[same - 2] == (none >> 4) && out[same - 1] == (none & 15)) same -= 2;
    else
        while (same > 0 && out[same - 1] == none) --same;
    // Whole pixels only.
    const std::uint64_t pixels = widened() ? same : std::uint64_t(same) * 8 / layout_.bitsPerPixel;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pixels, layout_.strileWidth));
}

void StrileRows::decodeInto(Strile& s, void* out, bool runs) {
    std::uint32_t from = 0;  // the first pixel of this row to fill
    if (!s.bad) {
        if (onDamage_) {
            s.rowStart = s.stream->position();
            s.state = s.codec->state();
        }
        s.codec->SetBitlineOutput(runs ? 0 : 1);
        s.codec->decompress(
            out, packedAsBytes() ? static_cast<unsigned>(packedStrileRow_) : layout_.strileWidth);
        if (!s.codec->error()) {
            keptAny_ = true;
        } else if (onDamage_) {
            damage(s, StrileDamage::Kind::EndsEarly, s.shortBy);
            from = runs ? 0 : decodedPrefix(s, static_cast<unsigned char*>(out));
            if (from) keptAny_ = true;
            // An edge tile's row may have decoded as far as the image goes.
            if (s.report.firstColumn + from > s.report.lastColumn) {
                ++s.report.filledFrom;
                if (--s.rowsLeft == 0) endStrile(s);
                return;
            }
        }
    }
    if (s.bad) {
        // What a damaged strile's row did not decode is 0 and listed as
        // filled, as far as the image reaches (a tile may reach far past
        // its edge); the bytes filled are work.
        const std::uint32_t inImage = s.report.lastColumn + 1 - s.report.firstColumn;
        const std::size_t keep =
            widened() ? from : (std::size_t(from) * layout_.bitsPerPixel + 7) / 8;
        const std::size_t end = decodedBytes(inImage);
        if (runs || end > keep)
            std::memset(static_cast<unsigned char*>(out) + (runs ? 0 : keep), 0,
                        runs ? sizeof(int) : end - keep);
        fills_->spend(file_.name(), decodedBytes(inImage - from), file_.size());
        const Span span{s.report.firstColumn + from, s.report.lastColumn + 1};
        if (filled_.empty() || filled_.back().end < span.first || filled_.back().first > span.first)
            filled_.push_back(span);
        else
            filled_.back().end = std::max(filled_.back().end, span.end);
        if (--s.rowsLeft == 0) endStrile(s);
        return;
    }
    if (s.codec->error())
        throw fault("truncated or corrupt: " + std::string(layout_.tiled ? "tile " : "strip ") +
                    str(s.index) + " ran out of data in row " + str(row_) + " (decoder error " +
                    str(s.codec->error()) + ")");
    if (--s.rowsLeft == 0) endStrile(s);
}

void StrileRows::next() {
    const StrileLayout& l = layout_;
    if (row_ >= l.height) throw std::logic_error("StrileRows: read past the last row");
    if (row_ % l.strileLength == 0 && row_) startRow(row_ / l.strileLength);
    filled_.clear();
    const std::uint32_t across = l.across();
    for (std::uint32_t p = 0; p < l.planes; ++p) {
        if (!l.tiled) {
            decodeInto(striles_[p], rows_[p].data(), false);
            continue;
        }
        // Tiles are byte-aligned in the row; the last is cropped (and may
        // be wider than the image).
        for (std::uint32_t x = 0; x < across; ++x) {
            decodeInto(striles_[std::size_t(p) * across + x], tileRow_.data(), false);
            const std::size_t at = x * strileRowBytes_;
            std::memcpy(rows_[p].data() + at, tileRow_.data(),
                        std::min(strileRowBytes_, rowBytes_ - at));
        }
    }
    ++row_;
}

const int* StrileRows::nextRuns() {
    if (!runsDirect()) throw std::logic_error("StrileRows: run lists need one 1-bit strip across");
    if (row_ >= layout_.height) throw std::logic_error("StrileRows: read past the last row");
    if (runs_.empty()) {
        // Made on the first call only; the decoder's scratch row is charged too.
        runsCharge_ = chargeRunList(file_.name(), layout_.width, rowBytes_);
        runs_.resize(runSlots(layout_.width));
    }
    if (row_ % layout_.strileLength == 0 && row_) startRow(row_ / layout_.strileLength);
    decodeInto(striles_[0], runs_.data(), true);
    ++row_;
    return runs_.data();
}

}  // namespace rowpack_tool
