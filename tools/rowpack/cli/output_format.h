// The image formats the tool writes, how an output names one (its extension
// or --format), and what each format makes of each kind of image: kept as
// it is, widened where nothing is lost (bilevel or grey into PPM, bilevel
// into PGM), or refused with the reason (RGB into PGM, anything but bilevel
// into PBM); alpha, which PBM, PGM and PPM cannot hold, is dropped (the
// caller notes it). A file is never written in a format other than the one
// named.

#ifndef ROWPACK_TOOL_OUTPUT_FORMAT_H
#define ROWPACK_TOOL_OUTPUT_FORMAT_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/image.h"

namespace rowpack_tool {

// Pnm is PBM, PGM or PPM, whichever holds the image as it is (the .pnm rule).
enum class OutputFormat { Pnm, Pbm, Pgm, Ppm, Pam, Png, Tiff };

// "pnm", "pbm", ... as --format takes them; also the extension written.
const char* formatName(OutputFormat format);

// The formats decode writes (every one but TIFF, which encode writes), in
// the order messages list them.
std::vector<OutputFormat> decodeFormats();

// "rowpack decode writes pbm, ... and png", for messages that refuse another.
std::string decodeWrites();

// The format --format names (any case). Throws BadInput listing the names.
OutputFormat parseFormat(const std::string& name);

// The format a file name's extension names (.tif and .tiff both name TIFF),
// or none.
std::optional<OutputFormat> formatOfName(const std::string& path);

// The extension of `path`'s last component, in lower case; "" if none.
std::string extensionOf(const std::string& path);

// The format to write `out` in ("-" has no name): the one `flag` (--format,
// if not empty) names, which the name must not contradict; else the one the
// name's extension names; else `fallback`. Throws BadInput when they
// disagree, when the name is that of another image format (.jpg, .gif, ...)
// or when nothing names a format.
OutputFormat chooseFormat(const std::string& out, const std::string& flag,
                          std::optional<OutputFormat> fallback);

// The kind of pixels `format` stores for an image of kind `kind`. Throws
// BadInput naming `target` and why, when `format` cannot hold the image
// without losing something.
PixelKind storedKind(PixelKind kind, OutputFormat format, const std::string& target);

// A writer of `format` (not Tiff) on `out` (borrowed), taking rows of
// `format`'s kind and widening them as storedKind() says. Throws BadInput as
// storedKind() does, Failure if the writer cannot start.
std::unique_ptr<RowWriter> makeImageWriter(OutputFormat format, std::FILE* out,
                                           const ImageFormat& image, const std::string& target);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_OUTPUT_FORMAT_H
