// One TIFF directory as the tool reads it: readDirectory() takes the tags it
// uses from libtiff once, into a plain struct, and checks them; small pure
// functions then tell what the reader makes of it (which photometric path,
// which pixels, where the rows are, how many bytes they decode to).

#ifndef ROWPACK_TOOL_TIFF_DIRECTORY_H
#define ROWPACK_TOOL_TIFF_DIRECTORY_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_striles.h"
#include "io/image.h"

namespace rowpack_tool {

// How a TIFF is read where encode reads it otherwise than decode does.
struct TiffReadOptions {
    bool anyCompression = false;  // any compression libtiff decodes, not only PackBits
    bool keepPalette = false;     // a palette of 1, 2, 4 or 8 bits without alpha comes as Palette
    bool extraAlpha =
        false;  // the first extra sample of no stated meaning is alpha, whatever the others
};

// The tags the tool uses, with libtiff's defaults for those absent.
struct TiffDirectory {
    TiffReadOptions options;
    std::uint16_t compression = COMPRESSION_PACKBITS;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint16_t orientation = 1;  // as stored, maybe out of range
    std::vector<std::uint16_t>
        extraSamples;                // the ExtraSamples types (libtiff's unspecified where absent)
    bool extraSamplesTagged = true;  // the file has an ExtraSamples tag

    bool tiled = false;
    std::uint32_t tileWidth = 0, tileLength = 0;  // tiled only
    std::uint32_t rowsPerStrip = 0;               // strips only
    bool bigEndian = false;  // the byte order of 16-bit samples in the decoded rows

    std::uint16_t inkSet = INKSET_CMYK;  // separated (CMYK) only
    std::uint16_t subH = 1, subV = 1;    // YCbCr only: pixels a block across and down
    bool hasCoefficients = false;        // YCbCr: usable YCbCrCoefficients and ReferenceBlackWhite
    std::array<float, 3> luma{};         // YCbCr: the red, green and blue weights
    std::array<float, 6> referenceBlackWhite{};  // YCbCr: the codes of black and white

    std::vector<std::array<std::uint16_t, 3>>
        colourMap;  // palette: the ColorMap as stored, 2^bits entries
    Resolution resolution;

    // As the file stores them, where libtiff reports otherwise.
    bool paletteWithoutMap = false;  // photometric palette but no colour map (libtiff says grey)
    std::uint64_t nextImage = 0;     // offset of the next directory, 0 for none
};

// Reads the current directory of `file` and checks that the tool can read
// its image: PackBits (or, with `options.anyCompression`, any compression this
// libtiff decodes but old-style JPEG), unsigned samples of 1 to 16 bits, a
// photometric interpretation it knows with the samples it needs, whole
// blocks of subsampled YCbCr in each strip or tile, a size within the pixel
// limit, a colour map for a palette. Throws BadInput naming the first fault,
// and what the file is where the tool does not read it (LogLuv, CIE L*a*b*,
// signed samples, ...). A JPEG-compressed YCbCr image is read as RGB, as
// libtiff's JPEG decoder makes it (it sets the handle's JPEG colour mode).
TiffDirectory readDirectory(TiffFile& file, const TiffReadOptions& options = {});

// True when libtiff decodes the image's strips or tiles (any compression
// but PackBits, which the rowpack decoder reads).
inline bool decodedByLibtiff(const TiffDirectory& d) {
    return d.compression != COMPRESSION_PACKBITS;
}

// The work limit's factor for the image (budget.h): 1 for PackBits and
// uncompressed strips, kLibtiffWorkFactor for the compressions libtiff
// decodes that pack a blank page far tighter than PackBits can (CCITT, LZW,
// Deflate, JPEG, ...).
constexpr std::uint64_t kLibtiffWorkFactor = 1024;
inline std::uint64_t workFactor(const TiffDirectory& d) {
    return decodedByLibtiff(d) && d.compression != COMPRESSION_NONE ? kLibtiffWorkFactor : 1;
}

// The photometric paths the reader converts from.
enum class Photometric { Gray, Palette, Rgb, Cmyk, YCbCr };

// Of a checked directory.
Photometric photometricPath(const TiffDirectory& d);

// Colour samples per pixel of `path`: 1, 3 or 4.
unsigned colourSamples(Photometric path);

// The extra samples of a pixel: the first alpha among them is kept (its
// sample index, or -1 for none); the others are dropped. Where none is
// marked alpha, an extra sample of no stated meaning (marked unspecified, or
// no ExtraSamples tag) is taken for unassociated alpha as ImageMagick and
// Pillow take it: when the samples are those of grey, a palette index or RGB
// and one more (GraphicsMagick writes grey + alpha as either of the first),
// or, for any other samples, with options.extraAlpha (the first such).
struct ExtraSamples {
    enum class Taken { Marked, BySamples, ByOption };
    int alpha = -1;
    bool associated = false;      // the alpha is premultiplied into the colours
    Taken taken = Taken::Marked;  // why the alpha is alpha
    unsigned dropped = 0;
    bool unmarkedDropped =
        false;  // a dropped sample of no stated meaning (options.extraAlpha would keep it)
};
ExtraSamples extraSamples(const TiffDirectory& d);

bool subsampled(const TiffDirectory& d);

// True when each sample has a plane of its own.
bool separatePlanes(const TiffDirectory& d);

// A strip's or tile's width and length in pixels: a tile's as stored; a
// strip's the image's width by its rows per strip, 1 to the height.
struct StrileSize {
    std::uint32_t width, length;
};
StrileSize strileSize(const TiffDirectory& d);

// The rows as the reader delivers them (image.h): width, height, kind and
// resolution, and a kept palette's colours (at 8 bits, as paletteColours()).
ImageFormat imageFormat(const TiffDirectory& d);

// True when the palette is kept as such (options.keepPalette, 1, 2, 4 or 8
// bits, no alpha), not looked up to RGB.
bool keepsPalette(const TiffDirectory& d);

// Where the rows are kept, in the decoder's terms: subsampled YCbCr is
// stored in blocks of subH x subV pixels (their Y, then one Cb and one Cr),
// so a row of blocks is a row to the decoder and a block a pixel.
StrileLayout strileLayout(const TiffDirectory& d);

// The bytes the whole image decodes to, every plane's, rows of tiles as
// wide as the tiles.
std::uint64_t decodedBytes(const TiffDirectory& d);

// The palette's colours at 8 bits: the colour map's values as they are when
// none needs more than 8 bits (some writers store 8-bit maps), otherwise
// their top 8 bits.
std::vector<std::array<std::uint16_t, 3>> paletteColours(const TiffDirectory& d);

// The Orientation tag, 1 to 8; 1 when out of range.
int orientationOf(const TiffDirectory& d);

// What the reader does to the pixels that the user should know (samples
// dropped, CMYK converted, depths scaled), each a phrase for a note.
std::vector<std::string> conversionNotes(const TiffDirectory& d);

// What the file holds, for messages: "8-bit palette", "bilevel (0 = white)"...
std::string describe(const TiffDirectory& d);

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_TIFF_DIRECTORY_H
