// The buffered row function of the baseline tier: portable C++, 16-byte
// moves (SSE2 on x86-64).

#include "packbits/row_kernels.h"
#include "packbits/tiers.h"

void rowpack::detail::windowRowBaseline(CQdBufferedIO* io, std::uint32_t& errorCode,
                                        unsigned char* out, std::uint32_t length,
                                        std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    decodeWindowRow<BaselineMoves>(io, errorCode, out, length, pendingCount, repeatValue);
}
