#include "dicom/rle_decoder.h"

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dicom/rle_header.h"
#include "dicom/rle_planes.h"

namespace rowpack_dicom {

RleFrameDecoder::RleFrameDecoder(const RleLayout& layout) : layout_(layout) {}

RleDecodeResult RleFrameDecoder::decode(const unsigned char* frame, std::size_t size,
                                        unsigned char* out, Planar planar) const {
    const RleLayout& l = layout_;
    RleDecodeResult result;
    RleHeader header;
    result.problem = header.read(frame, size, l);
    if (!result.ok()) {
        std::memset(out, 0, l.frameBytes());
        return result;
    }

    // One stream and codec per segment, each reading only its own bytes, all
    // advanced a row at a time, so that a row's planes are interleaved while
    // they are still in cache. A packet cut at a row's end carries into the
    // segment's next row.
    const unsigned count = l.segments();
    std::vector<std::unique_ptr<CQdMemoryStream>> streams;
    std::vector<std::unique_ptr<CQdPackBits>> codecs;
    for (unsigned k = 0; k < count; ++k) {
        streams.emplace_back(
            new CQdMemoryStream(frame + header.begin(k), header.end(k) - header.begin(k)));
        codecs.emplace_back(new CQdPackBits(streams.back().get(), 8));
    }
    const RlePlanes writer(l, planar);
    std::vector<unsigned char> planes(writer.direct() ? 0 : std::size_t(count) * l.columns);
    const unsigned columns = l.columns;

    std::uint32_t r = 0;
    unsigned shortSegment = count;  // the first segment that fell short, if any
    for (; r < l.rows; ++r) {
        for (unsigned k = 0; k < count; ++k) {
            unsigned char* row =
                writer.direct() ? writer.directRow(out, k, r) : &planes[std::size_t(k) * columns];
            codecs[k]->decompress(row, columns);
            if (codecs[k]->error()) {
                shortSegment = k;
                break;
            }
        }
        if (shortSegment < count) break;
        if (!writer.direct()) writer.scatterRow(planes.data(), out, r);
    }
    result.rowsComplete = r;
    if (shortSegment == count) return result;
    writer.clearFrom(out, r);  // the cut row's bytes from the segments before too
    const std::size_t bytes = header.end(shortSegment) - header.begin(shortSegment);
    result.problem = "segment " + std::to_string(shortSegment + 1) + " of " +
                     std::to_string(count) + " (" + std::to_string(bytes) +
                     (bytes == 1 ? " byte" : " bytes") + ") ends before its rows do, in row " +
                     std::to_string(r) + " of " + std::to_string(l.rows) + ": " +
                     (r == 0   ? std::string("no row decoded")
                      : r == 1 ? std::string("row 0 decoded")
                               : "rows 0 to " + std::to_string(r - 1) + " decoded");
    return result;
}

}  // namespace rowpack_dicom
