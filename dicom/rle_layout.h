// dicom: DICOM RLE Lossless frames (transfer syntax 1.2.840.10008.1.2.5),
// decoded and encoded over the library's row codec. A layer on the public
// interface of the library (CQdPackBits over CQdMemoryStream), linked into
// each binding that reads DICOM; it adds nothing to the library's exports.
//
// A frame is a 64-byte header (the segment count and up to 15 segment
// offsets, little-endian 32-bit, counted from the frame's first byte), then
// one PackBits segment per byte plane: for each sample in turn, its most
// significant bytes of every pixel, then the next, down to the least
// significant. Each segment decodes to rows x columns bytes; its packets may
// run on from one row into the next.

#ifndef ROWPACK_DICOM_RLE_LAYOUT_H
#define ROWPACK_DICOM_RLE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rowpack_dicom {

// How the samples of a decoded frame (or one to encode) lie in memory, each
// sample in the host's byte order: all samples of a pixel together (DICOM's
// Planar Configuration 0), or each sample's plane of rows x columns values
// in turn (Planar Configuration 1).
enum class Planar { interleaved = 0, bySample = 1 };

// The image a frame holds, from the dataset's Rows, Columns, Samples per
// Pixel and Bits Allocated.
struct RleLayout {
    RleLayout() = default;
    RleLayout(std::uint32_t r, std::uint32_t c, unsigned samples, unsigned bits)
        : rows(r), columns(c), samplesPerPixel(samples), bitsAllocated(bits) {}

    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    unsigned samplesPerPixel = 1;  // 1 or 3
    unsigned bitsAllocated = 8;    // 8, 16 or 32

    // What makes the layout one no frame can have (a size of 0, a depth or
    // sample count RLE Lossless does not carry, a frame larger than memory
    // can hold), or empty if none.
    std::string problem() const;

    unsigned bytesPerSample() const { return bitsAllocated / 8; }
    // Segments, one per byte plane: samples x bytes per sample.
    unsigned segments() const { return samplesPerPixel * bytesPerSample(); }
    // Bytes of one decoded plane and of the whole decoded frame (valid layouts only).
    std::size_t planeBytes() const { return std::size_t(rows) * columns; }
    std::size_t frameBytes() const { return planeBytes() * segments(); }
};

}  // namespace rowpack_dicom

#endif  // ROWPACK_DICOM_RLE_LAYOUT_H
