#include "formats/png/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

// libpng reports errors by longjmp. Every libpng call that may fail runs
// inside one of the small wrappers below, whose frames hold nothing that
// needs destroying; the wrapper turns the jump into `false`, and the C++
// code around it throws.

namespace {

template <typename S>
void onError(png_structp png, png_const_charp text) {
    S* s = static_cast<S*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", text);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng's limits from the budgets. The pixel budget (checked by checkSize,
// in rowpack's words) stands in for libpng's own million-pixel width and
// height limits, so those are PNG's maximum. A chunk may claim any length
// up to 2^31 - 1, and libpng reads a text chunk, a suggested palette or an
// ICC profile whole into a buffer of that size: so the ancillary chunks
// rowpack does not use are skipped unread, and any other one libpng would
// buffer may hold kPngChunkBytes (and no more than 1/32 of the memory
// budget), with at most kPngChunksKept of them kept.
constexpr png_alloc_size_t kPngChunkBytes = 1u << 20;
constexpr png_uint_32 kPngChunksKept = 32;

void setPngLimits(png_structp png, bool reading) {
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (!reading) return;
    const std::uint64_t share = (limits().memoryMiB << 20) / kPngChunksKept;
    png_set_chunk_malloc_max(
        png, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(kPngChunkBytes, share)));
    png_set_chunk_cache_max(png, kPngChunksKept);
    // Every chunk but the critical ones, tRNS and pHYs.
    static const png_byte used[] = {'t', 'R', 'N', 'S', 0, 'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, used, 2);
}

// pHYs values for `r`: pixels per metre, or only their ratio. False when
// there is nothing to say.
bool physFor(const Resolution& r, png_uint_32& x, png_uint_32& y, int& unit) {
    if (!r.known()) return false;
    double fx = r.x, fy = r.y;
    unit = PNG_RESOLUTION_METER;
    if (r.unit == Resolution::Unit::Inch) fx /= 0.0254, fy /= 0.0254;
    if (r.unit == Resolution::Unit::Centimetre) fx *= 100, fy *= 100;
    if (r.unit == Resolution::Unit::None) unit = PNG_RESOLUTION_UNKNOWN;
    if (fx < 0.5 || fy < 0.5 || fx > 2e9 || fy > 2e9) return false;
    x = static_cast<png_uint_32>(fx + 0.5);
    y = static_cast<png_uint_32>(fy + 0.5);
    return true;
}

}  // namespace

struct PngReader::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    InputFile* in = nullptr;
    char message[256] = "";
    std::string readError;  // an I/O error from the input, not a bad PNG
    int passes = 1;
    MemoryCharge charge;               // libpng's row buffers, and the whole image if interlaced
    std::vector<unsigned char> image;  // interlaced images only
    std::vector<png_bytep> rows;
    ~State() { png_destroy_read_struct(&png, &info, nullptr); }

    static void onRead(png_structp png, png_bytep data, std::size_t length) {
        auto* s = static_cast<State*>(png_get_io_ptr(png));
        std::size_t n = 0;
        try {
            n = s->in->read(data, length);
        } catch (const std::exception& e) {
            s->readError = e.what();
        }
        if (n != length) png_error(png, "the file ends early");
    }

    bool readInfo() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_info(png, info);
        return true;
    }

    bool updateInfo() {
        if (setjmp(png_jmpbuf(png))) return false;
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        return true;
    }

    bool readOneRow(png_bytep row) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_row(png, row, nullptr);
        return true;
    }

    bool readWholeImage() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_image(png, rows.data());
        return true;
    }
};

struct PngWriter::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    MemoryCharge charge;  // libpng's row buffers and ours
    std::vector<png_color> palette;
    ~State() { png_destroy_write_struct(&png, &info); }

    bool start(std::FILE* out, const ImageFormat& f) {
        if (setjmp(png_jmpbuf(png))) return false;
        int depth = sampleBits(f.kind) == 16 ? 16 : 8, colour = PNG_COLOR_TYPE_GRAY;
        switch (f.kind) {
        case PixelKind::Bilevel: depth = 1; break;
        case PixelKind::Gray2: depth = 2; break;
        case PixelKind::Gray4: depth = 4; break;
        case PixelKind::GrayAlpha16:
        case PixelKind::GrayAlpha32: colour = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        case PixelKind::Rgb24:
        case PixelKind::Rgb48: colour = PNG_COLOR_TYPE_RGB; break;
        case PixelKind::Rgba32:
        case PixelKind::Rgba64: colour = PNG_COLOR_TYPE_RGB_ALPHA; break;
        case PixelKind::Palette:
            colour = PNG_COLOR_TYPE_PALETTE;
            depth = static_cast<int>(f.paletteBits);
            break;
        default: break;
        }
        png_init_io(png, out);
        png_set_IHDR(png, info, f.width, f.height, depth, colour, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (f.kind == PixelKind::Palette)
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (physFor(f.resolution, x, y, unit)) png_set_pHYs(png, info, x, y, unit);
        png_write_info(png, info);
        // Rows below 8 bits hold a byte per pixel.
        if (depth < 8 && f.kind != PixelKind::Bilevel) png_set_packing(png);
        return true;
    }

    bool writeOneRow(png_const_bytep row) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_write_row(png, row);
        return true;
    }

    bool end() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_write_end(png, nullptr);
        return true;
    }
};

namespace {

// The resolution a pHYs chunk gives, if there is one.
Resolution resolutionOf(png_structp png, png_infop info) {
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (!png_get_pHYs(png, info, &rx, &ry, &unit) || !rx || !ry) return {};
    if (unit != PNG_RESOLUTION_METER) return {double(rx), double(ry), Resolution::Unit::None};
    // PNG counts per metre. When the values are those of a whole number of
    // dots per inch (300 dpi is 11811), keep that number, otherwise per
    // centimetre, exactly.
    const double dx = std::round(rx * 0.0254), dy = std::round(ry * 0.0254);
    if (std::round(dx / 0.0254) == rx && std::round(dy / 0.0254) == ry)
        return {dx, dy, Resolution::Unit::Inch};
    return {rx / 100.0, ry / 100.0, Resolution::Unit::Centimetre};
}

}  // namespace

PngReader::PngReader(InputFile& in, bool dropAlpha) : s_(std::make_unique<State>()) {
    const std::string& name = in.name();
    State* s = s_.get();
    s->in = &in;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, onError<State>, onWarning);
    if (s->png) s->info = png_create_info_struct(s->png);
    if (!s->png || !s->info) throw Failure(name, "libpng could not start");
    png_set_read_fn(s->png, s, State::onRead);
    setPngLimits(s->png, true);
    const auto fail = [&](const char* what) {
        if (!s->readError.empty()) throw Failure(name, s->readError);
        throw BadInput(name, std::string(what) + ": " + s->message);
    };
    if (!s->readInfo()) fail("corrupt PNG");

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    const bool alphaChannel = colour & PNG_COLOR_MASK_ALPHA,
               trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS);
    if ((alphaChannel || trns) && dropAlpha) {
        // Dropped on request: an alpha channel stripped, a tRNS chunk ignored.
        if (alphaChannel) png_set_strip_alpha(s->png);
        colour &= ~PNG_COLOR_MASK_ALPHA;
        droppedAlpha_ = true;
    }
    format_.width = w;
    format_.height = h;
    const bool wide = depth == 16;
    // Otherwise transparency from a tRNS chunk becomes an alpha channel.
    const bool alpha = !droppedAlpha_ && (alphaChannel || trns);
    if (alpha && !alphaChannel) png_set_tRNS_to_alpha(s->png);
    if (colour == PNG_COLOR_TYPE_PALETTE && !alpha) {
        // Kept as a palette: every index of the file's depth has a colour.
        png_colorp colours = nullptr;
        int n = 0;
        png_get_PLTE(s->png, s->info, &colours, &n);
        format_.kind = PixelKind::Palette;
        format_.paletteBits = static_cast<unsigned>(depth);
        format_.palette.assign(std::size_t(1) << depth, {0, 0, 0});
        for (int i = 0; i < n && i < (1 << depth); ++i)
            format_.palette[i] = {colours[i].red, colours[i].green, colours[i].blue};
        if (depth < 8) png_set_packing(s->png);
    } else if (colour == PNG_COLOR_TYPE_PALETTE || (colour & PNG_COLOR_MASK_COLOR)) {
        if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
        format_.kind = alpha ? (wide ? PixelKind::Rgba64 : PixelKind::Rgba32)
                             : (wide ? PixelKind::Rgb48 : PixelKind::Rgb24);
    } else if (alpha) {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
        format_.kind = wide ? PixelKind::GrayAlpha32 : PixelKind::GrayAlpha16;
    } else if (depth == 1) {
        format_.kind = PixelKind::Bilevel;  // packed as it is, 0 = black
    } else if (depth == 2 || depth == 4) {
        png_set_packing(s->png);
        format_.kind = depth == 2 ? PixelKind::Gray2 : PixelKind::Gray4;
    } else {
        format_.kind = wide ? PixelKind::Gray16 : PixelKind::Gray8;
    }

    format_.resolution = resolutionOf(s->png, s->info);
    checkSize(name, w, h, storedBits(format_.kind));
    if (!s->updateInfo()) fail("corrupt PNG");
    if (png_get_rowbytes(s->png, s->info) != rowBytes(format_))
        throw BadInput(name, "unsupported PNG layout");
    // An interlaced image is read whole, as its passes need: the budget
    // decides before libpng or we allocate any of it.
    const std::uint64_t row = rowBytes(format_) + 1;
    if (s->passes > 1)
        s->charge = MemoryCharge(name, 3 * row + (row + sizeof(png_bytep)) * h,
                                 "an interlaced PNG's whole image");
    else
        s->charge = MemoryCharge(name, 3 * row, "libpng's row buffers");
}

PngReader::~PngReader() = default;

void PngReader::readRow(unsigned char* row) {
    State* s = s_.get();
    const std::string& name = s->in->name();
    const std::size_t bytes = rowBytes(format_);
    if (s->passes > 1) {
        // Interlaced: the passes fill every row, so read them all once.
        if (s->rows.empty()) {
            s->image.resize(bytes * format_.height);
            s->rows.resize(format_.height);
            for (std::uint32_t y = 0; y < format_.height; ++y)
                s->rows[y] = s->image.data() + y * bytes;
            if (!s->readWholeImage()) {
                if (!s->readError.empty()) throw Failure(name, s->readError);
                throw BadInput(name, std::string("truncated or corrupt PNG: ") + s->message);
            }
        }
        std::memcpy(row, s->rows[row_], bytes);
    } else if (!s->readOneRow(row)) {
        if (!s->readError.empty()) throw Failure(name, s->readError);
        throw BadInput(
            name, "truncated or corrupt PNG in row " + std::to_string(row_) + ": " + s->message);
    }
    if (format_.kind == PixelKind::Bilevel) invertBits(row, format_.width);
    ++row_;
}

PngWriter::PngWriter(std::FILE* out, const ImageFormat& format, std::string name)
    : s_(std::make_unique<State>()), format_(format), name_(std::move(name)) {
    State* s = s_.get();
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, onError<State>, onWarning);
    if (s->png) s->info = png_create_info_struct(s->png);
    if (!s->png || !s->info) throw Failure(name_, "libpng could not start");
    setPngLimits(s->png, false);
    for (const auto& c : format.palette) s->palette.push_back({c[0], c[1], c[2]});
    if (!s->start(out, format)) throw Failure(name_, std::string("libpng: ") + s->message);
    s->charge = MemoryCharge(name_, 4 * (std::uint64_t(rowBytes(format)) + 1), "PNG's row buffers");
    if (format.kind == PixelKind::Bilevel) bits_.resize(rowBytes(format));
}

PngWriter::~PngWriter() = default;

namespace {

// libpng's own message, with the system's reason when a write failed.
std::string writeError(const char* message) {
    std::string text = message;
    if (errno) text += std::string(" (") + std::strerror(errno) + ")";
    return text;
}

}  // namespace

void PngWriter::writeRow(const unsigned char* row) {
    const unsigned char* data = row;
    if (format_.kind == PixelKind::Bilevel) {
        // PNG's 1-bit grey has 0 = black.
        std::memcpy(bits_.data(), row, bits_.size());
        invertBits(bits_.data(), format_.width);
        data = bits_.data();
    }
    errno = 0;
    if (!s_->writeOneRow(data)) throw Failure(name_, "cannot write: " + writeError(s_->message));
}

void PngWriter::finish() {
    errno = 0;
    if (!s_->end()) throw Failure(name_, "cannot write: " + writeError(s_->message));
}

}  // namespace rowpack_tool
