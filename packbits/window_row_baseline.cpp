// The buffered row functions, decode and encode, of the baseline tier:
// portable C++; 16-byte moves and scans on x86-64 (SSE2).

#include "packbits/encode_kernels.h"
#include "packbits/row_kernels.h"
#include "packbits/tiers.h"

void rowpack::detail::windowRowBaseline(CQdBufferedIO* io, std::uint32_t& errorCode,
                                        unsigned char* out, std::uint32_t length,
                                        std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    decodeWindowRow<BaselineMoves>(io, errorCode, out, length, pendingCount, repeatValue);
}

std::uint32_t rowpack::detail::windowEncodeBaseline(CQdBufferedIO* io, std::uint32_t& errorCode,
                                                    const unsigned char* data,
                                                    std::uint32_t length) {
    return encodeWindowRow(io, errorCode, data, length);
}
