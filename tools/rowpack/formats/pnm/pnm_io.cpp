/*
 * Reads PNM and PAM images into rows of the program's pixel kinds and writes such rows back out.
 * The reader's constructor parses the header, settles which kind the file holds and which one the
 * caller gets, and sizes the buffers that readRow() relies on. Rows then come straight off the
 * stream in file order, with row_ naming the current one in error messages. Plain grey and RGB
 * samples are first turned into the binary byte layout, so both forms share the checking and
 * scaling. On the writing side the constructor emits the header, writeRow() converts and appends,
 * and finish() flushes.
 */
#include "formats/pnm/pnm_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "io/errors.h"

namespace rowpack_tool {

PnmReader::PnmReader(InputFile& in, bool dropAlpha) : in_(in), dropAlpha_(dropAlpha) {
    const std::string& name = in.name();
    unsigned char magic[2] = {};
    if (in.read(magic, 2) != 2 || magic[0] != 'P') throw BadInput(name, "not a PNM image");
    type_ = static_cast<char>(magic[1]);
    if (type_ < '1' || type_ > '7') throw BadInput(name, "not a PNM image");
    plain_ = type_ <= '3';
    const char binary =
        plain_ ? static_cast<char>(type_ + 3) : type_;  // P1 reads as P4, P2 as P5, P3 as P6

    if (type_ == '7') {
        readPamHeader();
    } else {
        format_.width = readNumber("width");
        format_.height = readNumber("height");
        // Bitmaps have no maxval in their header; asking for one would eat the first pixels.
        maxval_ = binary == '4' ? 1 : readNumber("maxval");
        if (maxval_ == 0 || maxval_ > 65535)
            throw BadInput(name,
                           "maxval " + std::to_string(maxval_) + " is not valid (1 to 65535)");
        // A bitmap keeps depth_ at its initial 1, and both kinds are equal, so no scratch row is
        // made for it below.
        if (binary == '4') {
            format_.kind = fileKind_ = PixelKind::Bilevel;
        } else {
            depth_ = binary == '6' ? 3 : 1;
            chooseKind(depth_, false);
        }
    }
    // Checked with the file's own kind, which has more bits a pixel than format_.kind when alpha
    // is dropped.
    checkSize(name, format_.width, format_.height, storedBits(fileKind_));
    // Samples over 255 take two bytes, most significant first.
    const bool bits = binary == '4';
    // Bytes as a binary file stores them, for plain files too: 5 RGB pixels with maxval 1023 take
    // 5 * 3 * 2 = 30.
    fileRowBytes_ =
        bits ? rowBytes(format_) : std::size_t(format_.width) * depth_ * (maxval_ > 255 ? 2 : 1);
    // Where the size is known, a file too short for its header is refused
    // before any row is read or any buffer made: a binary row takes its
    // bytes, a plain one at least a digit a pixel (P1) or a digit and a
    // blank a sample.
    const std::uint64_t left = in.remaining();
    const std::uint64_t perRow = !plain_ ? fileRowBytes_
                                 : bits  ? format_.width
                                         : 2 * std::uint64_t(format_.width) * depth_;
    // The last number of a plain file needs no blank after it, hence the 1 less: a 2 x 2 P2 image
    // has perRow 4, and "1 2 3 4" is complete with 7 bytes.
    if (left < perRow * format_.height - (plain_ ? 1 : 0))
        throw BadInput(name, "truncated: the file ends in row " + std::to_string(left / perRow) +
                                 " of " + std::to_string(format_.height));
    // Grey with maxval 1 has a byte a pixel in the file but a bit a pixel in the caller's row, so
    // it cannot be read in place. The cap keeps a very wide row from being held whole.
    if (format_.kind == PixelKind::Bilevel && !bits)
        chunk_.resize(std::min<std::size_t>(fileRowBytes_, 64 * 1024));
    // readRow() takes an empty scratch_ to mean that samples may go directly into the caller's
    // row, so it is filled only when the two kinds differ.
    if (format_.kind != fileKind_) {
        ImageFormat f = format_;
        f.kind = fileKind_;
        scratchCharge_ = MemoryCharge(name, rowBytes(f), "a row with alpha");
        scratch_.resize(rowBytes(f));
    }
}

// Needs maxval_ to be set already. It sets fileKind_, format_.kind and, where samples must be
// stretched to the full range of their kind, scaled_: grey with maxval 100 becomes a scaled Gray8,
// with maxval 1000 a scaled Gray16.
void PnmReader::chooseKind(unsigned depth, bool alpha) {
    const bool wide = maxval_ > 255;
    const unsigned colours = depth - (alpha ? 1 : 0);
    if (alpha) {
        fileKind_ = colours == 3 ? (wide ? PixelKind::Rgba64 : PixelKind::Rgba32)
                                 : (wide ? PixelKind::GrayAlpha32 : PixelKind::GrayAlpha16);
        // With alpha, as with RGB, no kind of under 8 bits is chosen, so even maxval 1, 3 or 15 is
        // scaled up here, unlike for plain grey.
        scaled_ = maxval_ != 255 && maxval_ != 65535;
    } else if (colours == 3) {
        fileKind_ = wide ? PixelKind::Rgb48 : PixelKind::Rgb24;
        scaled_ = maxval_ != 255 && maxval_ != 65535;
    } else if (maxval_ == 1) {
        // Maxvals 1, 3 and 15 fill their kinds exactly, so scaled_ stays false for these three.
        fileKind_ = PixelKind::Bilevel;
    } else if (maxval_ == 3) {
        fileKind_ = PixelKind::Gray2;
    } else if (maxval_ == 15) {
        fileKind_ = PixelKind::Gray4;
    } else {
        fileKind_ = wide ? PixelKind::Gray16 : PixelKind::Gray8;
        scaled_ = maxval_ != 255 && maxval_ != 65535;
    }
    format_.kind = fileKind_;
    // droppedAlpha_ reports an actual loss: it stays false when dropping was asked for but the
    // file has no alpha.
    if (alpha && dropAlpha_) {
        format_.kind = withoutAlpha(fileKind_);
        droppedAlpha_ = true;
    }
}

void PnmReader::readPamHeader() {
    // Lines of a keyword and its value, up to ENDHDR. However long a hostile
    // header runs, a line is at most kLine bytes and the header kHeader.
    constexpr std::size_t kLine = 1024, kHeader = 64 * 1024;
    const std::string& name = in_.name();
    int c = in_.get();
    // With a CRLF line end the CR is taken here, and the LF gives the loop an empty line, which it
    // skips.
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
        throw BadInput(name, "corrupt PAM header (no line end after P7)");
    // -1 marks a keyword not seen, so that a missing field differs from an explicit 0. Fields may
    // come in any order, and a repeated one replaces the earlier value.
    std::int64_t width = -1, height = -1, depth = -1, maxval = -1;
    std::string tuple;
    std::size_t total = 0;
    for (;;) {
        std::string line;
        while ((c = in_.get()) != EOF && c != '\n') {
            if (line.size() == kLine)
                throw BadInput(name, "corrupt PAM header (a line of over 1024 bytes)");
            line.push_back(static_cast<char>(c));
        }
        // The 1 counts the line end, so that a header of nothing but empty lines also reaches the
        // limit.
        total += line.size() + 1;
        if (total > kHeader)
            throw BadInput(name, "corrupt PAM header (over 64 KiB without ENDHDR)");
        // Tested before the line is parsed: an ENDHDR without a line end after it counts as
        // truncated.
        if (c == EOF) throw BadInput(name, "truncated PAM header (no ENDHDR)");
        // Trimming removes the CR of a CRLF file. It also ensures that a blank found after the
        // keyword is followed by a value; otherwise the substr() below would be given npos and
        // throw.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        std::size_t at = line.find_first_not_of(" \t\r\f\v");
        if (at == std::string::npos || line[at] == '#') continue;
        const std::size_t end = line.find_first_of(" \t\r\f\v", at);
        const std::string key = line.substr(at, end - at);
        std::string value =
            end == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t\r\f\v", end));
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE" && value.empty()) continue;
        if (key == "TUPLTYPE") {
            // netpbm joins repeated TUPLTYPE lines with a blank.
            if (tuple.size() + value.size() > kLine)
                throw BadInput(name, "corrupt PAM header (TUPLTYPE too long)");
            tuple += (tuple.empty() ? "" : " ") + value;
            continue;
        }
        std::int64_t* field = key == "WIDTH"    ? &width
                              : key == "HEIGHT" ? &height
                              : key == "DEPTH"  ? &depth
                              : key == "MAXVAL" ? &maxval
                                                : nullptr;
        if (!field)
            throw BadInput(
                name, "corrupt PAM header (unknown keyword " + printable(key.substr(0, 40)) + ")");
        // Digits only, so signs are refused and no field can go back to -1.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            throw BadInput(name, "corrupt PAM header (bad " + key + ")");
        // The length is tested first, as ten digits always fit a long long and stoll() cannot
        // overflow. A small number padded with zeros to over ten digits is refused too.
        if (value.size() > 10 || std::stoll(value) > 0xFFFFFFFFll)
            throw BadInput(name, "corrupt PAM header (" + key + " is too large)");
        *field = std::stoll(value);
    }
    for (const auto& [v, key] :
         {std::pair{width, "WIDTH"}, {height, "HEIGHT"}, {depth, "DEPTH"}, {maxval, "MAXVAL"}})
        if (v < 0) throw BadInput(name, std::string("corrupt PAM header (no ") + key + ")");
    // The constructor tests maxval only for P1 to P6, so PAM needs its own test, made before the
    // value is narrowed.
    if (maxval == 0 || maxval > 65535)
        throw BadInput(name, "maxval " + std::to_string(maxval) + " is not valid (1 to 65535)");
    format_.width = static_cast<std::uint32_t>(width);
    format_.height = static_cast<std::uint32_t>(height);
    maxval_ = static_cast<unsigned>(maxval);
    // The tuple types netpbm writes for images, with the depth each has.
    struct Tuple {
        const char* name;
        unsigned depth;
        bool alpha, bilevel;
    };
    static const Tuple kTuples[] = {
        {"BLACKANDWHITE", 1, false, true},
        {"GRAYSCALE", 1, false, false},
        {"RGB", 3, false, false},
        {"BLACKANDWHITE_ALPHA", 2, true, true},
        {"GRAYSCALE_ALPHA", 2, true, false},
        {"RGB_ALPHA", 4, true, false},
    };
    const Tuple* known = nullptr;
    for (const Tuple& t : kTuples)
        if (tuple == t.name) known = &t;
    const std::string named =
        "PAM tuple type " + (tuple.empty() ? std::string("(none)") : printable(tuple));
    // Only a missing tuple type falls through to be judged by depth; an unknown one is an error.
    if (!known && !tuple.empty())
        throw BadInput(name,
                       named +
                           " is not supported; rowpack reads BLACKANDWHITE, GRAYSCALE and RGB, "
                           "each with or without _ALPHA");
    if (depth < 1 || depth > 4 || (known && known->depth != depth))
        throw BadInput(
            name,
            named + " with DEPTH " + std::to_string(depth) + " is not supported; rowpack reads " +
                (known ? "it with DEPTH " + std::to_string(known->depth)
                       : std::string("a depth of 1 to 4 (grey, grey + alpha, RGB, RGB + alpha)")));
    // The reverse is allowed: GRAYSCALE with MAXVAL 1 passes and becomes bilevel in chooseKind().
    if (known && known->bilevel && maxval_ != 1)
        throw BadInput(
            name, named + " with MAXVAL " + std::to_string(maxval_) + " is not valid (MAXVAL 1)");
    tupleGuessed_ = !known;
    depth_ = static_cast<unsigned>(depth);
    // Without a tuple type, an even depth means that the last sample is alpha.
    chooseKind(depth_, known ? known->alpha : depth_ == 2 || depth_ == 4);
}

std::uint32_t PnmReader::readNumber(const char* what) {
    const std::string& name = in_.name();
    int c = in_.get();
    // Blanks are skipped only before a number. After the last one a pixel byte such as 0x20 looks
    // like a blank and must stay in the stream.
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = in_.get();
        } else if (c != EOF && std::isspace(c)) {
            c = in_.get();
        } else {
            break;
        }
    }
    if (c == EOF) throw BadInput(name, std::string("truncated PNM header (no ") + what + ")");
    if (!std::isdigit(c))
        throw BadInput(name, std::string("corrupt PNM header (bad ") + what + ")");
    std::uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps v under 2^32 before the next multiplication, so 64 bits
        // cannot overflow however many digits follow.
        if (v > 0xFFFFFFFFull) throw BadInput(name, std::string(what) + " is too large");
        c = in_.get();
    }
    if (c == EOF) throw BadInput(name, "truncated PNM header");
    if (c == '#') {
        // As netpbm reads it: a comment right after a number ends it, and
        // after the last one the pixels start past the comment's line end.
        while (c != '\n' && c != '\r' && c != EOF) c = in_.get();
        if (c == EOF) throw BadInput(name, "truncated PNM header");
    } else if (!std::isspace(c)) {
        throw BadInput(name, std::string("corrupt PNM header (bad ") + what + ")");
    }
    return static_cast<std::uint32_t>(v);
}

// Only whitespace is consumed; the magic is merely peeked at, so that the next PnmReader finds it
// in the stream.
bool PnmReader::moreImages(InputFile& in) {
    unsigned char c[2];
    for (;;) {
        const std::size_t n = in.peek(c, 2);
        if (n == 0) return false;
        if (!std::isspace(c[0])) {
            if (n == 2 && c[0] == 'P' && c[1] >= '1' && c[1] <= '7') return true;
            throw BadInput(in.name(),
                           "holds data after its last image that is not another PNM image");
        }
        in.get();
    }
}

BadInput PnmReader::truncated() const {
    return BadInput(in_.name(), "truncated: the file ends in row " + std::to_string(row_) + " of " +
                                    std::to_string(format_.height));
}

// A comment is left with c at its line end, which is itself a blank, so the loop goes on to the
// next line.
int PnmReader::nextPlainByte() {
    for (;;) {
        int c = in_.get();
        if (c == '#')
            while (c != '\n' && c != '\r' && c != EOF) c = in_.get();
        if (c == EOF || !std::isspace(c)) return c;
    }
}

unsigned PnmReader::readPlainSample() {
    int c = nextPlainByte();
    if (c == EOF) throw truncated();
    if (!std::isdigit(c))
        throw BadInput(in_.name(), "corrupt: not a number in row " + std::to_string(row_));
    std::uint32_t v = 0;
    for (;;) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Tested digit by digit, which also keeps v small: with maxval 255, "256" runs through 2
        // and 25 and fails at 256.
        if (v > maxval_)
            throw BadInput(in_.name(), "corrupt: a sample in row " + std::to_string(row_) +
                                           " exceeds maxval " + std::to_string(maxval_));
        unsigned char next;
        // The byte that ends the number is only peeked at, so a '#' right behind it is still seen
        // as a comment by nextPlainByte().
        if (in_.peek(&next, 1) != 1 || !std::isdigit(next)) return v;
        c = in_.get();
    }
}

void PnmReader::readSamples(unsigned char* out, std::size_t n) {
    if (!plain_) {
        if (in_.read(out, n) != n) throw truncated();
        return;
    }
    if (maxval_ > 255) {
        // `n` counts bytes, so each pass fills two of them: 1000 is stored as 0x03, 0xE8.
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            const unsigned v = readPlainSample();
            out[i] = static_cast<unsigned char>(v >> 8);
            out[i + 1] = static_cast<unsigned char>(v);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(readPlainSample());
    }
}

// The caller must stop after format_.height rows: nothing here counts against the height, and a
// further call would take bytes from whatever follows the image.
void PnmReader::readRow(unsigned char* row) {
    const std::uint32_t w = format_.width;
    if (type_ == '4') {
        if (in_.read(row, rowBytes(format_)) != rowBytes(format_)) throw truncated();
        // The unused low bits of the last byte may hold anything in a file: 10 pixels take 2 bytes
        // and leave 6 such bits.
        clearPadBits(row, w);
        ++row_;
        return;
    }
    if (type_ == '1') {
        // A digit a pixel, 1 is black; blanks between them or none.
        std::memset(row, 0, rowBytes(format_));
        for (std::uint32_t x = 0; x < w; ++x) {
            const int c = nextPlainByte();
            if (c == EOF) throw truncated();
            if (c != '0' && c != '1')
                throw BadInput(in_.name(), "corrupt: not 0 or 1 in row " + std::to_string(row_));
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (c == '1') row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        ++row_;
        return;
    }
    if (format_.kind == PixelKind::Bilevel) {
        // maxval 1, a chunk of samples at a time: 0 is black, a 1 bit here.
        std::memset(row, 0, rowBytes(format_));
        for (std::uint32_t x = 0; x < w;) {
            const std::size_t n = std::min<std::size_t>(chunk_.size(), w - x);
            readSamples(chunk_.data(), n);
            checkMaxval(chunk_.data(), n);
            // The inner loop advances x as well, so the outer one resumes at the first pixel of
            // the next chunk.
            for (std::size_t i = 0; i < n; ++i, ++x)
                if (chunk_[i] == 0) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
    } else {
        // The samples land in the row itself (or, with alpha to drop, in a
        // scratch row) and are scaled there.
        unsigned char* samples = scratch_.empty() ? row : scratch_.data();
        readSamples(samples, fileRowBytes_);
        // Must come before scaling: a sample over maxval would scale past the top of its kind and
        // be cut off to a wrong value.
        checkMaxval(samples, fileRowBytes_);
        if (scaled_ && maxval_ > 255) {
            for (std::size_t i = 0; i + 1 < fileRowBytes_; i += 2) {
                // Adding half of maxval rounds to nearest: 500 of 1000 gives (500 * 65535 + 500) /
                // 1000 = 32768. The largest product, 65535 * 65535 plus the half, still fits 32
                // unsigned bits.
                const unsigned v =
                    ((samples[i] << 8 | samples[i + 1]) * 65535u + maxval_ / 2) / maxval_;
                samples[i] = static_cast<unsigned char>(v >> 8);
                samples[i + 1] = static_cast<unsigned char>(v);
            }
        } else if (scaled_) {
            // Alpha samples are scaled along with the colours. For maxval 100, 50 becomes (50 *
            // 255 + 50) / 100 = 128.
            for (std::size_t i = 0; i < fileRowBytes_; ++i)
                samples[i] =
                    static_cast<unsigned char>((samples[i] * 255u + maxval_ / 2) / maxval_);
        }
        // Comes last, since up to here the samples are laid out as fileKind_, alpha included.
        if (samples != row) rowpack_tool::dropAlpha(fileKind_, w, samples, row);
    }
    ++row_;
}

// Matters for binary files, whose bytes arrive unchecked; plain samples were already held to
// maxval while being parsed.
void PnmReader::checkMaxval(const unsigned char* samples, std::size_t n) const {
    if (maxval_ == 255 || maxval_ == 65535) return;  // no sample can exceed it
    // Samples over 255 are two bytes, most significant first.
    const std::size_t step = maxval_ > 255 ? 2 : 1;
    for (std::size_t i = 0; i + step <= n; i += step) {
        const unsigned v = step == 2 ? samples[i] << 8 | samples[i + 1] : samples[i];
        if (v > maxval_)
            throw BadInput(in_.name(), "corrupt: sample " + std::to_string(v) + " in row " +
                                           std::to_string(row_) + " exceeds maxval " +
                                           std::to_string(maxval_));
    }
}

namespace {

void writeBytes(std::FILE* out, const unsigned char* p, std::size_t n, const std::string& name) {
    if (std::fwrite(p, 1, n, out) != n)
        throw Failure(name, std::string("cannot write: ") + std::strerror(errno));
}

void finishFile(std::FILE* out, const std::string& name) {
    // Buffered bytes may fail to reach the file only at the flush. ferror() also catches an
    // earlier failure, such as one in the header's fprintf() calls, whose results are not tested.
    // The file stays open, being borrowed.
    if (std::fflush(out) != 0 || std::ferror(out))
        throw Failure(name, std::string("cannot write: ") + std::strerror(errno));
}

}  // namespace

PnmWriter::PnmWriter(std::FILE* out, const ImageFormat& format, std::string name, bool pam)
    : out_(out), format_(format), name_(std::move(name)) {
    // What the file gets: the row's own kind, less alpha in PNM, a palette's
    // colours.
    PixelKind kind = pam ? format.kind : withoutAlpha(format.kind);
    // Neither format written here has a palette, so its colours are expanded even for PAM.
    if (kind == PixelKind::Palette) kind = PixelKind::Rgb24;
    written_ = format;
    written_.kind = kind;
    // PAM stores bilevel a byte a pixel, unlike P4, so these rows need a buffer of width bytes.
    const bool pamBits = pam && kind == PixelKind::Bilevel;
    const std::uint64_t scratch =
        (kind != format.kind ? rowBytes(written_) : 0) + (pamBits ? format.width : 0);
    if (scratch) charge_ = MemoryCharge(name_, scratch, "a converted row");
    // writeRow() decides by whether converted_ and samples_ are empty, so each is sized only when
    // its conversion is needed.
    if (kind != format.kind) converted_.resize(rowBytes(written_));
    if (pamBits) samples_.resize(format.width);
    const unsigned maxval = (1u << sampleBits(kind)) - 1;  // 1, 3, 15, 255 or 65535
    const unsigned depth = channels(kind);
    if (pam) {
        const char* tuple = kind == PixelKind::Bilevel ? "BLACKANDWHITE"
                            : depth >= 3               ? (hasAlpha(kind) ? "RGB_ALPHA" : "RGB")
                                         : (hasAlpha(kind) ? "GRAYSCALE_ALPHA" : "GRAYSCALE");
        std::fprintf(out_, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                     format.width, format.height, depth, maxval, tuple);
    } else if (kind == PixelKind::Bilevel) {
        std::fprintf(out_, "P4\n%u %u\n", format.width, format.height);
    } else {
        // Alpha is already gone from `kind` here, which leaves depth 3 for RGB or 1 for grey.
        std::fprintf(out_, "P%c\n%u %u\n%u\n", depth == 3 ? '6' : '5', format.width, format.height,
                     maxval);
    }
}

void PnmWriter::writeRow(const unsigned char* row) {
    // Palette is tested first because converted_ is filled for it too, and dropAlpha() would be
    // the wrong conversion.
    if (format_.kind == PixelKind::Palette) {
        paletteToRgb(format_, row, converted_.data());
        row = converted_.data();
    } else if (!converted_.empty()) {
        dropAlpha(format_.kind, format_.width, row, converted_.data());
        row = converted_.data();
    }
    // P4 and all other kinds are written as they are; only PAM's bilevel rows go on to be
    // unpacked.
    if (samples_.empty()) return writeBytes(out_, row, rowBytes(written_), name_);
    // Rows hold 1 for black and PAM wants 0, hence the flip: with a first byte of 0x80, pixel 0 is
    // written as 0 and pixels 1 to 7 as 1.
    for (std::uint32_t x = 0; x < format_.width; ++x)
        samples_[x] =
            static_cast<unsigned char>(((row[x / 8] >> (7 - x % 8)) & 1) ^ 1);  // 1 = white
    writeBytes(out_, samples_.data(), samples_.size(), name_);
}

void PnmWriter::finish() { finishFile(out_, name_); }

}  // namespace rowpack_tool
