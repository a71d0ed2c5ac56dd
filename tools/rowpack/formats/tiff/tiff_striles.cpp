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

protected:
    // The next chunk, when the decoder has used up the last.
    bool refill() override {
        if (left_ == 0) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_.size()));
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
};

StrileRows::StrileRows(TiffFile& file, const StrileLayout& layout) : file_(file), layout_(layout) {
    const StrileLayout& l = layout_;
    const char* unit = l.tiled ? "tile" : "strip";
    if (l.strileWidth == 0 || l.strileLength == 0)
        throw fault(std::string("corrupt: ") + unit + "s of " + str(l.strileWidth) + " x " + str(l.strileLength) +
                    " pixels");
    // A tile's rows must start on a byte of the image row (TIFF asks for
    // tile widths that are multiples of 16).
    if (l.tiled && !widened() && (std::uint64_t(l.strileWidth) * l.bitsPerPixel) % 8 != 0)
        throw fault("tiles " + str(l.strileWidth) + " pixels wide do not start on a byte; rowpack reads "
                    "tile widths that are multiples of 8 pixels");
    const std::uint64_t needed = std::uint64_t(l.planes) * l.across() * l.down();
    const std::uint64_t present = l.tiled ? TIFFNumberOfTiles(file.tiff()) : TIFFNumberOfStrips(file.tiff());
    if (present < needed)
        throw fault("truncated or corrupt: " + str(present) + " " + unit + "s for " + str(needed));
    // Each strile holds at least one byte of its own, so a directory that
    // claims more than the file has bytes is corrupt; this also bounds the
    // streams and decoders opened below.
    if (needed > file.size())
        throw fault("corrupt: " + str(needed) + " " + unit + "s in a file of " + str(file.size()) + " bytes");

    rowBytes_ = widened() ? l.width : (std::uint64_t(l.width) * l.bitsPerPixel + 7) / 8;
    strileRowBytes_ = widened() ? l.strileWidth : (std::uint64_t(l.strileWidth) * l.bitsPerPixel + 7) / 8;
    packedStrileRow_ = (std::uint64_t(l.strileWidth) * l.bitsPerPixel + 7) / 8;
    // Everything below, charged before it is made: a row per plane, a tile
    // row, and for each open strile its chunk and its stream and decoder.
    const std::uint64_t open = std::uint64_t(l.planes) * l.across();
    const std::uint64_t chunk = std::min<std::uint64_t>(
        kChunkBytes, rowpackPackBitsBound(std::uint64_t(l.strileLength) * packedStrileRow_));
    charge_ = MemoryCharge(file.name(),
                           l.planes * std::max<std::uint64_t>(rowBytes_, decodedBytes(l.width)) +
                               (l.tiled ? decodedBytes(l.strileWidth) : 0) +
                               open * (chunk + sizeof(Strile) + sizeof(Stream) + sizeof(StrileCodec)),
                           l.tiled ? "a row of tiles" : "a row of strips");
    striles_.resize(open);
    for (Strile& s : striles_) {
        s.stream = std::make_unique<Stream>(file, l.reverseBits);
        s.codec = std::make_unique<StrileCodec>(s.stream.get(), packedAsBytes() ? 8 : l.bitsPerPixel);
    }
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

void StrileRows::startRow(std::uint32_t stripRow) {
    const StrileLayout& l = layout_;
    const std::uint32_t rows = std::min(l.strileLength, l.height - stripRow * l.strileLength);
    for (std::uint32_t p = 0; p < l.planes; ++p)
        for (std::uint32_t x = 0; x < l.across(); ++x)
            startStrile(striles_[std::size_t(p) * l.across() + x], (p * l.down() + stripRow) * l.across() + x, rows);
}

void StrileRows::startStrile(Strile& s, std::uint32_t index, std::uint32_t rows) {
    const StrileLayout& l = layout_;
    std::string what = std::string(l.tiled ? "tile " : "strip ") + str(index);
    if (l.planes > 1) what += " (plane " + str(index / (l.across() * l.down())) + ")";
    int offsetErr = 0, countErr = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(file_.tiff(), index, &offsetErr);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(file_.tiff(), index, &countErr);
    if (offsetErr || countErr) throw fault("corrupt: the offset or size of " + what + " cannot be read");
    if (bytes == 0) throw fault("truncated or corrupt: " + what + " is empty");
    const std::uint64_t fileSize = file_.size();
    if (offset >= fileSize)
        throw fault("truncated: " + what + " starts at byte " + str(offset) + ", past the end of the file (" +
                    str(fileSize) + " bytes)");
    const std::uint64_t avail = std::min(bytes, fileSize - offset);
    if (rows * packedStrileRow_ > mostDecodedFrom(avail))
        throw fault("truncated or corrupt: " + what + " has " + str(avail) + " bytes, too few for its " + str(rows) +
                    " rows of " + str(packedStrileRow_) + " bytes");
    // The chunk never exceeds what the strile's rows could be encoded in.
    const std::uint64_t worst = rowpackPackBitsBound(std::uint64_t(l.strileLength) * packedStrileRow_);
    s.stream->start(offset, avail, static_cast<std::size_t>(std::min<std::uint64_t>({kChunkBytes, avail, worst})));
    s.codec->reset();
    s.index = index;
    s.rowsLeft = rows;
    s.whole = !l.tiled || rows == l.strileLength;
}

void StrileRows::endStrile(Strile& s) {
    // Only a strile whose every stored row was decoded can tell that its
    // data went on past them.
    if (!s.whole || (!s.codec->inPacket() && s.stream->left() == 0)) return;
    if (overruns_++ == 0) firstOverrun_ = std::string(layout_.tiled ? "tile " : "strip ") + str(s.index);
}

std::string StrileRows::overrunNote() const {
    if (overruns_ == 0) return "";
    std::string text = firstOverrun_;
    if (overruns_ > 1) text += " and " + str(overruns_ - 1) + " more";
    return text + (overruns_ > 1 ? " hold" : " holds") + " data past the last row; it was ignored";
}

void StrileRows::decodeInto(Strile& s, void* out, bool runs) {
    s.codec->SetBitlineOutput(runs ? 0 : 1);
    s.codec->decompress(out, packedAsBytes() ? static_cast<unsigned>(packedStrileRow_) : layout_.strileWidth);
    if (s.codec->error())
        throw fault("truncated or corrupt: " + std::string(layout_.tiled ? "tile " : "strip ") + str(s.index) +
                    " ran out of data in row " + str(row_) + " (decoder error " + str(s.codec->error()) + ")");
    if (--s.rowsLeft == 0) endStrile(s);
}

void StrileRows::next() {
    const StrileLayout& l = layout_;
    if (row_ >= l.height) throw std::logic_error("StrileRows: read past the last row");
    if (row_ % l.strileLength == 0 && row_) startRow(row_ / l.strileLength);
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
            std::memcpy(rows_[p].data() + at, tileRow_.data(), std::min(strileRowBytes_, rowBytes_ - at));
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
