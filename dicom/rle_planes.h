// The byte planes of an RLE Lossless frame, a row at a time, against its
// samples in memory: where each segment's row of bytes comes from or goes.

#ifndef ROWPACK_DICOM_RLE_PLANES_H
#define ROWPACK_DICOM_RLE_PLANES_H

#include <cstddef>

#include "dicom/rle_layout.h"

namespace rowpack_dicom {

class RlePlanes {
public:
    // Samples laid out as `planar` says, in the host's byte order.
    RlePlanes(const RleLayout& layout, Planar planar);

    // Whether each segment's row is a run of bytes of the samples themselves
    // (one byte per sample and one sample, or planes by sample), so that rows
    // decode into the samples and encode from them with no copy.
    bool direct() const { return direct_; }
    // Where segment k's row r lies in `samples`, when direct().
    unsigned char* directRow(unsigned char* samples, unsigned k, std::size_t r) const {
        return samples + (k * rows_ + r) * columns_;
    }
    const unsigned char* directRow(const unsigned char* samples, unsigned k, std::size_t r) const {
        return samples + (k * rows_ + r) * columns_;
    }

    // Row r of every segment, `planes` holding segment k's row at
    // k x columns, into the samples of row r, and back.
    void scatterRow(const unsigned char* planes, unsigned char* samples, std::size_t r) const;
    void gatherRow(const unsigned char* samples, unsigned char* planes, std::size_t r) const;

    // Sets every sample of rows r and after to 0.
    void clearFrom(unsigned char* samples, std::size_t r) const;

private:
    std::size_t rows_, columns_;
    unsigned samples_, bytes_;
    Planar planar_;
    bool direct_;
    std::size_t step_;  // bytes from a pixel's sample to the next pixel's
    std::size_t gap_;   // bytes from a pixel's sample to its next sample
};

}  // namespace rowpack_dicom

#endif  // ROWPACK_DICOM_RLE_PLANES_H
