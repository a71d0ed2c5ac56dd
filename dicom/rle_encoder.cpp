#include "dicom/rle_encoder.h"

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "dicom/rle_header.h"
#include "dicom/rle_planes.h"

namespace rowpack_dicom {

RleFrameEncoder::RleFrameEncoder(const RleLayout& layout) : layout_(layout) {}

std::size_t RleFrameEncoder::bound() const {
    // Each segment: its rows' worst case, and a pad byte.
    const std::uint64_t segment = layout_.rows * rowpackPackBitsBound(layout_.columns) + 1;
    return RleHeader::kBytes + layout_.segments() * segment;
}

std::vector<unsigned char> RleFrameEncoder::encode(const unsigned char* samples,
                                                   Planar planar) const {
    const RleLayout& l = layout_;
    const unsigned count = l.segments();
    const unsigned columns = l.columns;
    // Each segment into a stream of its own, room made for its worst case so
    // that no row waits for the buffer to grow.
    std::vector<std::unique_ptr<CQdMemoryStream>> streams;
    std::vector<std::unique_ptr<CQdPackBits>> codecs;
    for (unsigned k = 0; k < count; ++k) {
        streams.emplace_back(new CQdMemoryStream());
        if (!streams.back()->reserve(std::size_t(l.rows) * rowpackPackBitsBound(columns)))
            throw std::bad_alloc();
        codecs.emplace_back(new CQdPackBits(streams.back().get(), 8));
    }
    const RlePlanes planes(l, planar);
    std::vector<unsigned char> rowPlanes(planes.direct() ? 0 : std::size_t(count) * columns);
    for (std::size_t r = 0; r < l.rows; ++r) {
        if (!planes.direct()) planes.gatherRow(samples, rowPlanes.data(), r);
        for (unsigned k = 0; k < count; ++k) {
            // The codec only reads the row it encodes.
            unsigned char* row = planes.direct()
                                     ? const_cast<unsigned char*>(planes.directRow(samples, k, r))
                                     : &rowPlanes[std::size_t(k) * columns];
            codecs[k]->compress(row, columns);
        }
    }

    std::size_t sizes[RleHeader::kMaxSegments];
    std::uint64_t total = RleHeader::kBytes;
    for (unsigned k = 0; k < count; ++k) {
        if (codecs[k]->error())
            throw std::bad_alloc();  // the only short write a memory stream makes
        sizes[k] = streams[k]->size() + (streams[k]->size() & 1);
        total += sizes[k];
    }
    // The last offset must fit in 32 bits; so must the whole frame, as DICOM
    // counts an item's bytes in 32 bits.
    if (total > UINT32_MAX - 1)
        throw std::length_error("the encoded frame of " + std::to_string(total) +
                                " bytes is larger than an RLE frame can be (4 GiB)");
    std::vector<unsigned char> frame(total);
    RleHeader::write(frame.data(), count, sizes);
    unsigned char* at = frame.data() + RleHeader::kBytes;
    for (unsigned k = 0; k < count; ++k) {
        // The pad byte, if any, is the vector's own 0.
        if (streams[k]->size()) std::memcpy(at, streams[k]->data(), streams[k]->size());
        at += sizes[k];
    }
    return frame;
}

}  // namespace rowpack_dicom
