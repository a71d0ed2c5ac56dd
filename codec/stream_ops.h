// Internal: the stream helpers as inline functions. The exported members
// getByte/putByte/Read/Write forward here, and the codecs' hot loops call these
// directly, so a row costs no calls through the PLT beyond the host's own
// virtual ReadBytes/WriteBytes. Not installed.

#ifndef ROWPACK_CODEC_STREAM_OPS_H
#define ROWPACK_CODEC_STREAM_OPS_H

#include "codec/compression_class.h"

namespace rowpack {
namespace detail {

// The shortfall rules, each written once. A read records error 5 unless it
// delivered exactly what it asked for; a single byte that did not arrive
// reads as kNoDataByte.
inline unsigned int readBlock(CQdBaseIO* io, std::uint32_t& errorCode, void* buffer,
                              unsigned int count) {
    unsigned int got = io->ReadBytes(buffer, count);
    if (got != count) errorCode = CCompressionClass::kReadShortfall;
    return got;
}

inline unsigned char readByte(CQdBaseIO* io, std::uint32_t& errorCode) {
    unsigned char value = CCompressionClass::kNoDataByte;
    if (readBlock(io, errorCode, &value, 1) == 0) value = CCompressionClass::kNoDataByte;
    return value;
}

// A write records error 19 unless the stream took every byte offered.
inline void writeBlock(CQdBaseIO* io, std::uint32_t& errorCode, const void* buffer,
                       unsigned int count) {
    if (io->WriteBytes(buffer, count) != count) errorCode = CCompressionClass::kWriteShortfall;
}

inline void writeByte(CQdBaseIO* io, std::uint32_t& errorCode, unsigned char value) {
    writeBlock(io, errorCode, &value, 1);
}

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_CODEC_STREAM_OPS_H
