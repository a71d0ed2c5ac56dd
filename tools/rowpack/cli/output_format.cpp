/*
 * Decides which format an output file gets and builds the writer that puts an image into it.
 * chooseFormat settles the format from the file's name, the --format flag and a fallback;
 * makeImageWriter then asks storedKind which pixel kind that format will hold. When that kind
 * differs from the image's own, the format's writer is wrapped in a WideningWriter, so callers go
 * on passing rows in the image's kind. One table of names serves parsing, file extensions and
 * messages alike. TIFF can be chosen here, but makeImageWriter does not build its writer.
 */
#include "cli/output_format.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include "cli/help.h"
#include "formats/png/png_io.h"
#include "formats/pnm/pnm_io.h"
#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

namespace {

// One name per format. The spelling "tif" is accepted by separate tests in parseFormat and
// formatOfName, so messages list TIFF just once.
struct Named {
    OutputFormat format;
    const char* name;
};
// In the order messages and completions list them.
constexpr Named kNames[] = {
    {OutputFormat::Pbm, "pbm"},   {OutputFormat::Pgm, "pgm"}, {OutputFormat::Ppm, "ppm"},
    {OutputFormat::Pnm, "pnm"},   {OutputFormat::Pam, "pam"}, {OutputFormat::Png, "png"},
    {OutputFormat::Tiff, "tiff"},
};

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 may have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Grey kinds, alpha or not.
bool isGrey(PixelKind kind) {
    // Alpha is taken off first, so GrayAlpha32 is judged as Gray16. Bilevel counts as grey;
    // palette and colour kinds fall to the default.
    switch (withoutAlpha(kind)) {
    case PixelKind::Bilevel:
    case PixelKind::Gray2:
    case PixelKind::Gray4:
    case PixelKind::Gray8:
    case PixelKind::Gray16: return true;
    default: return false;
    }
}

// Passes rows of a grey kind to a writer of a wider kind: bilevel (1 = black)
// to grey as 0 and 255, 2- and 4-bit grey to 8-bit by 85 and 17 times their
// value, grey to RGB as three equal samples (16-bit grey to 16-bit RGB);
// alpha, where there was one, is dropped.
class WideningWriter : public RowWriter {
public:
    // `from` is the kind of the rows passed in, `to` the format that `inner` was made for. The
    // charge is declared ahead of the buffer, so it is made before the allocation.
    WideningWriter(PixelKind from, const ImageFormat& to, std::unique_ptr<RowWriter> inner,
                   const std::string& target)
        : from_(from),
          to_(to.kind),
          width_(to.width),
          inner_(std::move(inner)),
          charge_(target, rowBytes(to), "a widened row"),
          row_(rowBytes(to)) {}

    void writeRow(const unsigned char* row) override {
        // Stepping by `in` samples skips the alpha: 8-bit grey with alpha has two samples, so
        // pixel 3 is read from byte 6.
        const std::size_t out = channels(to_), in = channels(from_);  // samples a pixel
        // storedKind chooses a 16-bit target only for 16-bit grey, so v then already spans the
        // full range and needs no scaling.
        const bool wide = sampleBits(to_) == 16;
        for (std::uint32_t x = 0; x < width_; ++x) {
            unsigned v = 0;
            switch (from_) {
            // Eight pixels to a byte, leftmost in the highest bit: pixel 10 is bit 5 of byte 1. A
            // set bit is black and becomes 0.
            case PixelKind::Bilevel: v = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255; break;
            // Here and for Gray4 the row holds one byte a pixel, not packed bits. The top values
            // reach full white: 3 * 85 and 15 * 17 are both 255.
            case PixelKind::Gray2: v = row[x] * 85u; break;
            case PixelKind::Gray4: v = row[x] * 17u; break;
            case PixelKind::Gray16:
            // High byte first. With alpha, `in` is 2, so pixel 3 is read from bytes 12 and 13, and
            // its alpha in 14 and 15 is passed over.
            case PixelKind::GrayAlpha32: v = row[2 * x * in] << 8 | row[2 * x * in + 1]; break;
            default: v = row[x * in]; break;
            }
            for (std::size_t c = 0; c < out; ++c) {
                if (wide) {
                    // Written high byte first as well: in 16-bit RGB, sample 2 of pixel 1 lands in
                    // bytes 10 and 11.
                    row_[2 * (x * out + c)] = static_cast<unsigned char>(v >> 8);
                    row_[2 * (x * out + c) + 1] = static_cast<unsigned char>(v);
                } else {
                    row_[x * out + c] = static_cast<unsigned char>(v);
                }
            }
        }
        inner_->writeRow(row_.data());
    }
    // Each row is passed on as it comes, so nothing is left here to flush.
    void finish() override { inner_->finish(); }

private:
    PixelKind from_, to_;
    std::uint32_t width_;
    std::unique_ptr<RowWriter> inner_;
    MemoryCharge charge_;
    std::vector<unsigned char> row_;
};

}  // namespace

// Gives "?" for a value that is not in the table, so the result is never null.
const char* formatName(OutputFormat format) {
    for (const Named& n : kNames)
        if (n.format == format) return n.name;
    return "?";
}

std::vector<OutputFormat> decodeFormats() {
    std::vector<OutputFormat> formats;
    for (const Named& n : kNames)
        if (n.format != OutputFormat::Tiff) formats.push_back(n.format);
    return formats;
}

std::string decodeWrites() {
    std::vector<std::string> names;
    for (OutputFormat f : decodeFormats()) names.push_back(formatName(f));
    return "rowpack decode writes " + listOf(names, "and");
}

// Ignores case, so "PNG" and "Tif" are accepted. The error quotes the name as the user typed it.
OutputFormat parseFormat(const std::string& name) {
    const std::string l = lower(name);
    for (const Named& n : kNames)
        if (l == n.name) return n.format;
    if (l == "tif") return OutputFormat::Tiff;
    std::vector<std::string> names;
    for (const Named& n : kNames) names.push_back(n.name);
    throw BadInput("--format " + name, "unknown format; rowpack writes " + listOf(names, "or"));
}

std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "out.d/page" has no extension, while
    // "out.d/page.PNG" gives "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

std::optional<OutputFormat> formatOfName(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext == "tif") return OutputFormat::Tiff;
    for (const Named& n : kNames)
        if (ext == n.name) return n.format;
    return std::nullopt;
}

OutputFormat chooseFormat(const std::string& out, const std::string& flag,
                          std::optional<OutputFormat> fallback) {
    // "-" is not treated as a file name, so it gives neither a format nor an extension and leaves
    // the choice to the flag or the fallback.
    const std::optional<OutputFormat> name = out == "-" ? std::nullopt : formatOfName(out);
    const bool named = name.has_value();
    // The Pnm here is only a filler; nameSays is used just where `named` is true.
    const OutputFormat nameSays = name.value_or(OutputFormat::Pnm);
    const std::string ext = out == "-" ? "" : extensionOf(out);
    // Names of images in formats rowpack does not write.
    bool otherImage = false;
    for (const char* other :
         {"jpg", "jpeg", "gif", "bmp", "webp", "jp2", "heic", "avif", "tga", "xpm"})
        otherImage = otherImage || ext == other;
    // The flag wins over a name that says nothing, such as "scan.dat", but may not contradict one
    // that does: "a.jpg" with any format is refused, and so is "a.pnm" with ppm, as formats are
    // compared exactly. "a.tif" with tiff agrees.
    if (!flag.empty()) {
        const OutputFormat format = parseFormat(flag);
        if ((named && nameSays != format) || otherImage)
            throw BadInput(out, "names " + ext + ", but --format says " + flag);
        return format;
    }
    if (named) return nameSays;
    // A name like "a.jpg" does not get the fallback, which would put another format's data under
    // that extension.
    if (fallback.has_value() && !otherImage) return fallback.value_or(OutputFormat::Pnm);
    std::vector<std::string> extensions;
    for (OutputFormat f : decodeFormats()) extensions.push_back(std::string(".") + formatName(f));
    throw BadInput(out, "unknown output type; name it " + listOf(extensions, "or") +
                            ", or say which with --format");
}

// Gives the kind of the rows the format's writer will take, or throws BadInput if the format
// cannot hold the image. A result that differs from `kind` makes makeImageWriter widen the rows.
PixelKind storedKind(PixelKind kind, OutputFormat format, const std::string& target) {
    switch (format) {
    case OutputFormat::Pbm:
        if (kind != PixelKind::Bilevel)
            throw BadInput(target,
                           std::string("a PBM holds bilevel images only, and this one is ") +
                               kindName(kind) + "; write .pgm, .ppm, .pam or .png for it");
        return kind;
    case OutputFormat::Pgm:
        if (!isGrey(kind))
            throw BadInput(target, std::string("a PGM holds grey images only, and this one is ") +
                                       kindName(kind) + "; write .ppm, .pam or .png for it");
        // Only bilevel is widened, to 8-bit grey; 2- and 4-bit grey reach the writer as they are.
        return kind == PixelKind::Bilevel ? PixelKind::Gray8 : kind;  // the writer drops alpha
    case OutputFormat::Ppm:
        // Colour as it is (the writer drops alpha, looks a palette up);
        // grey widened to RGB at its depth.
        if (!isGrey(kind)) return kind;
        // Gray4 becomes Rgb24 and GrayAlpha32 becomes Rgb48, so 16-bit samples lose no precision.
        return sampleBits(kind) == 16 ? PixelKind::Rgb48 : PixelKind::Rgb24;
    case OutputFormat::Pnm:
    case OutputFormat::Pam:
    case OutputFormat::Png:
    case OutputFormat::Tiff: return kind;
    }
    return kind;
}

std::unique_ptr<RowWriter> makeImageWriter(OutputFormat format, std::FILE* out,
                                           const ImageFormat& image, const std::string& target) {
    // A logic_error rather than BadInput: arriving here with TIFF is a mistake in the calling
    // code, not in the user's file.
    if (format == OutputFormat::Tiff)
        throw std::logic_error("makeImageWriter: TIFF has a writer of its own");
    // Only the kind may change; the size stays the image's. The writer is built from this copy, so
    // what it writes describes the stored kind.
    ImageFormat stored = image;
    stored.kind = storedKind(image.kind, format, target);
    std::unique_ptr<RowWriter> writer;
    if (format == OutputFormat::Png)
        writer = std::make_unique<PngWriter>(out, stored, target);
    else
        writer = std::make_unique<PnmWriter>(out, stored, target, format == OutputFormat::Pam);
    // With equal kinds the rows go straight to the writer, with no extra buffer or copy.
    if (stored.kind == image.kind) return writer;
    return std::make_unique<WideningWriter>(image.kind, stored, std::move(writer), target);
}

}  // namespace rowpack_tool
