// The image formats the tool reads, one row each in one table: the file type
// its first bytes give (io/file_type.h), its names for messages and help,
// the opener that gives its images, and what the commands ask of it. A new
// input format is its reader in formats/, its first bytes in
// io/file_type.h, its row here, and its part in tools/CMakeLists.txt.

#ifndef ROWPACK_TOOL_INPUT_FORMAT_H
#define ROWPACK_TOOL_INPUT_FORMAT_H

#include <memory>
#include <string>
#include <vector>

#include "cli/run_state.h"
#include "io/file_type.h"
#include "io/image.h"
#include "io/input_file.h"

namespace rowpack_tool {

// The images of one input file, in order, each read row by row: a PNM
// stream's images, a TIFF's pages, a PNG's one image.
class ImageSource {
public:
    virtual ~ImageSource() = default;

    // The next image, ready to be read (turned as its file says, its alpha
    // dropped if asked); null when the file holds no more. The reader lives
    // until the next call. Throws BadInput.
    virtual RowReader* nextImage() = 0;

    // The formats of the images known before any is read: every page of a
    // TIFF, the first image of a PNM stream, a PNG's.
    virtual std::vector<ImageFormat> formatsAhead() const = 0;

    // The form of the image last given, for info: "P5", "PNG", ...
    virtual std::string form() const = 0;
};

// How a source reads its file, and where what the user should know goes.
struct SourceOptions {
    bool dropAlpha = false;      // drop transparency instead of keeping it as alpha
    bool extraAlpha = false;     // TIFF: --extra-alpha
    Notes* notes = nullptr;      // notes, if wanted
    WorkBudget* work = nullptr;  // TIFF: the decoding each page spends, if counted
};

struct InputFormat {
    FileType type;
    const char* id;           // info's "type": "pnm"
    const char* family;       // "PNM": the format as help and info name it
    const char* names;        // "PBM, PGM, PPM, PAM": the files a user knows it by
    const char* reading;      // encode's help: what of it is read and kept
    const char* compression;  // info: its images' compression ("" for TIFF, which says its own)
    bool severalImages;       // a file may hold several images (pages)
    // Opens `file` (its first bytes read as this format's) and its first
    // image's header. Throws BadInput.
    std::unique_ptr<ImageSource> (*open)(std::unique_ptr<InputFile> file,
                                         const SourceOptions& options);
};

// Every format the tool reads, in the order messages list them.
const std::vector<InputFormat>& inputFormats();

// The row for `type`, or null if the tool does not read it.
const InputFormat* inputFormatOf(FileType type);

// The names of the formats read, but `except`, for messages:
// "PBM, PGM, PPM, PAM, PNG or TIFF" (`family`: "PNM, PNG or TIFF"), with
// `last` ("or", "and") before the last.
std::string inputNames(const char* last, bool family = false, FileType except = FileType::Unknown);

// Opens the image file `file` by its first bytes, its first image's header
// read. With `refused`, a file of that type is refused as one `command`
// does not read. Throws BadInput for an empty file, one of another type, or
// one its format's reader refuses.
std::unique_ptr<ImageSource> openSource(std::unique_ptr<InputFile> file,
                                        const SourceOptions& options, const char* command = "",
                                        FileType refused = FileType::Unknown);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_INPUT_FORMAT_H
