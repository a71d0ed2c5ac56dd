#include "formats/pnm/pnm_io.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <algorithm>

#include "io/errors.h"

namespace rowpack_tool {

PnmReader::PnmReader(InputFile& in) : in_(in) {
    const std::string& name = in.name();
    unsigned char magic[2] = {};
    if (in.read(magic, 2) != 2 || magic[0] != 'P') throw BadInput(name, "not a PNM image");
    type_ = static_cast<char>(magic[1]);
    switch (type_) {
        case '4': case '5': case '6': break;
        case '1': case '2': case '3':
            throw BadInput(name, std::string("plain (ASCII) PNM (P") + type_ +
                                     ") is not supported; rowpack reads P4, P5 and P6");
        case '7': throw BadInput(name, "PAM (P7) is not supported; rowpack reads P4, P5 and P6");
        default: throw BadInput(name, "not a PNM image");
    }

    format_.width = readNumber("width");
    format_.height = readNumber("height");
    maxval_ = type_ == '4' ? 1 : readNumber("maxval");
    if (maxval_ == 0 || maxval_ > 65535)
        throw BadInput(name, "maxval " + std::to_string(maxval_) + " is not valid (1 to 65535)");
    // Samples over 255 take two bytes, most significant first.
    const bool wide = maxval_ > 255;
    if (type_ == '4') {
        format_.kind = PixelKind::Bilevel;
    } else if (type_ == '6') {
        format_.kind = wide ? PixelKind::Rgb48 : PixelKind::Rgb24;
        scaled_ = maxval_ != 255 && maxval_ != 65535;
    } else if (maxval_ == 1) {
        format_.kind = PixelKind::Bilevel;
    } else if (maxval_ == 3) {
        format_.kind = PixelKind::Gray2;
    } else if (maxval_ == 15) {
        format_.kind = PixelKind::Gray4;
    } else {
        format_.kind = wide ? PixelKind::Gray16 : PixelKind::Gray8;
        scaled_ = maxval_ != 255 && maxval_ != 65535;
    }
    checkSize(name, format_.width, format_.height, storedBits(format_.kind));
    fileRowBytes_ = type_ == '4' ? rowBytes(format_)
                                 : std::size_t(format_.width) * (type_ == '6' ? 3 : 1) * (wide ? 2 : 1);
    // Where the size is known, a file too short for its header is refused
    // before any row is read or any buffer made.
    const std::uint64_t left = in.remaining();
    if (left / fileRowBytes_ < format_.height)
        throw BadInput(name, "truncated: the file ends in row " + std::to_string(left / fileRowBytes_) +
                                 " of " + std::to_string(format_.height));
    if (format_.kind == PixelKind::Bilevel && type_ == '5') chunk_.resize(std::min<std::size_t>(fileRowBytes_, 64 * 1024));
}

std::uint32_t PnmReader::readNumber(const char* what) {
    const std::string& name = in_.name();
    int c = in_.get();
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
    if (!std::isdigit(c)) throw BadInput(name, std::string("corrupt PNM header (bad ") + what + ")");
    std::uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + static_cast<unsigned>(c - '0');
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

bool PnmReader::moreImages(InputFile& in) {
    unsigned char c[2];
    for (;;) {
        const std::size_t n = in.peek(c, 2);
        if (n == 0) return false;
        if (!std::isspace(c[0])) {
            if (n == 2 && c[0] == 'P' && c[1] >= '1' && c[1] <= '7') return true;
            throw BadInput(in.name(), "holds data after its last image that is not another PNM image");
        }
        in.get();
    }
}

void PnmReader::readRow(unsigned char* row) {
    const std::uint32_t w = format_.width;
    const auto truncated = [&] {
        return BadInput(in_.name(), "truncated: the file ends in row " + std::to_string(row_) +
                                        " of " + std::to_string(format_.height));
    };
    if (type_ == '4') {
        if (in_.read(row, rowBytes(format_)) != rowBytes(format_)) throw truncated();
        clearPadBits(row, w);
        ++row_;
        return;
    }
    if (format_.kind == PixelKind::Bilevel) {
        // maxval 1, a chunk of samples at a time: 0 is black, a 1 bit here.
        std::memset(row, 0, rowBytes(format_));
        for (std::uint32_t x = 0; x < w;) {
            const std::size_t n = std::min<std::size_t>(chunk_.size(), w - x);
            if (in_.read(chunk_.data(), n) != n) throw truncated();
            checkMaxval(chunk_.data(), n);
            for (std::size_t i = 0; i < n; ++i, ++x)
                if (chunk_[i] == 0) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
    } else {
        // The samples land in the row itself and are scaled there.
        if (in_.read(row, fileRowBytes_) != fileRowBytes_) throw truncated();
        checkMaxval(row, fileRowBytes_);
        if (scaled_ && maxval_ > 255) {
            for (std::size_t i = 0; i + 1 < fileRowBytes_; i += 2) {
                const unsigned v = ((row[i] << 8 | row[i + 1]) * 65535u + maxval_ / 2) / maxval_;
                row[i] = static_cast<unsigned char>(v >> 8);
                row[i + 1] = static_cast<unsigned char>(v);
            }
        } else if (scaled_) {
            for (std::size_t i = 0; i < fileRowBytes_; ++i)
                row[i] = static_cast<unsigned char>((row[i] * 255u + maxval_ / 2) / maxval_);
        }
    }
    ++row_;
}

void PnmReader::checkMaxval(const unsigned char* samples, std::size_t n) const {
    // Samples over 255 are two bytes, most significant first.
    const std::size_t step = maxval_ > 255 ? 2 : 1;
    for (std::size_t i = 0; i + step <= n; i += step) {
        const unsigned v = step == 2 ? samples[i] << 8 | samples[i + 1] : samples[i];
        if (v > maxval_)
            throw BadInput(in_.name(), "corrupt: sample " + std::to_string(v) + " in row " + std::to_string(row_) +
                                           " exceeds maxval " + std::to_string(maxval_));
    }
}

namespace {

void writeBytes(std::FILE* out, const unsigned char* p, std::size_t n, const std::string& name) {
    if (std::fwrite(p, 1, n, out) != n) throw Failure(name, std::string("cannot write: ") + std::strerror(errno));
}

void finishFile(std::FILE* out, const std::string& name) {
    if (std::fflush(out) != 0 || std::ferror(out))
        throw Failure(name, std::string("cannot write: ") + std::strerror(errno));
}

}  // namespace

PnmWriter::PnmWriter(std::FILE* out, const ImageFormat& format, std::string name, bool pam)
    : out_(out), format_(format), name_(std::move(name)) {
    // What the file gets: the row's own kind, less alpha in PNM, a palette's
    // colours.
    PixelKind kind = pam ? format.kind : withoutAlpha(format.kind);
    if (kind == PixelKind::Palette) kind = PixelKind::Rgb24;
    written_ = format;
    written_.kind = kind;
    const bool pamBits = pam && kind == PixelKind::Bilevel;
    const std::uint64_t scratch = (kind != format.kind ? rowBytes(written_) : 0) + (pamBits ? format.width : 0);
    if (scratch) charge_ = MemoryCharge(name_, scratch, "a converted row");
    if (kind != format.kind) converted_.resize(rowBytes(written_));
    if (pamBits) samples_.resize(format.width);
    const unsigned maxval = kind == PixelKind::Bilevel ? 1
                            : kind == PixelKind::Gray2 ? 3
                            : kind == PixelKind::Gray4 ? 15
                                                       : sampleBits(kind) == 16 ? 65535 : 255;
    const unsigned depth = channels(kind);
    if (pam) {
        const char* tuple = kind == PixelKind::Bilevel ? "BLACKANDWHITE"
                            : depth >= 3               ? (hasAlpha(kind) ? "RGB_ALPHA" : "RGB")
                                                       : (hasAlpha(kind) ? "GRAYSCALE_ALPHA" : "GRAYSCALE");
        std::fprintf(out_, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", format.width,
                     format.height, depth, maxval, tuple);
    } else if (kind == PixelKind::Bilevel) {
        std::fprintf(out_, "P4\n%u %u\n", format.width, format.height);
    } else {
        std::fprintf(out_, "P%c\n%u %u\n%u\n", depth == 3 ? '6' : '5', format.width, format.height, maxval);
    }
}

void PnmWriter::writeRow(const unsigned char* row) {
    if (format_.kind == PixelKind::Palette) {
        paletteToRgb(format_, row, converted_.data());
        row = converted_.data();
    } else if (!converted_.empty()) {
        dropAlpha(format_.kind, format_.width, row, converted_.data());
        row = converted_.data();
    }
    if (samples_.empty()) return writeBytes(out_, row, rowBytes(written_), name_);
    for (std::uint32_t x = 0; x < format_.width; ++x)
        samples_[x] = static_cast<unsigned char>(((row[x / 8] >> (7 - x % 8)) & 1) ^ 1);  // 1 = white
    writeBytes(out_, samples_.data(), samples_.size(), name_);
}

void PnmWriter::finish() { finishFile(out_, name_); }

}  // namespace rowpack_tool
