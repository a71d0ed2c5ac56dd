/*
 * Maps a tier to its row functions and installs them behind servingRow and servingEncode. Each
 * pointer starts at its own pick function, which asks currentTier(), replaces only that pointer
 * and forwards the call it was given, so decoding and encoding settle separately. In hook builds a
 * forced tier takes precedence over the processor's widest.
 */
#include "packbits/tiers.h"

namespace rowpack {
namespace detail {

namespace {

bool processorHas(Tier tier) {
#if defined(ROWPACK_X86_TIERS)
    // Needed before __builtin_cpu_supports when a row is coded during static initialisation,
    // before the runtime's own setup may have run; repeating it is harmless.
    __builtin_cpu_init();
    switch (tier) {
    case Tier::baseline: return true;
    case Tier::avx2: return __builtin_cpu_supports("avx2");
    case Tier::avx512:
        // Byte-masked 32-byte moves need both: BW for byte masks, VL for the 256-bit form. With
        // only one of them, widestTier() goes on to test AVX2.
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return tier == Tier::baseline;
#endif
}

WindowRow rowOf(Tier tier) {
    switch (tier) {
#if defined(ROWPACK_X86_TIERS)
    case Tier::avx2: return windowRowAvx2;
    case Tier::avx512: return windowRowAvx512;
#endif
    default: return windowRowBaseline;
    }
}

WindowEncode encoderOf(Tier tier) {
    switch (tier) {
#if defined(ROWPACK_X86_TIERS)
    case Tier::avx2: return windowEncodeAvx2;
    case Tier::avx512: return windowEncodeAvx2;  // the scans have no AVX-512 form
#endif
    default: return windowEncodeBaseline;
    }
}

Tier widestTier() {
    return tierAvailable(Tier::avx512) ? Tier::avx512
           : tierAvailable(Tier::avx2) ? Tier::avx2
                                       : Tier::baseline;
}

// The processor's widest tier, found on the first call.
Tier chosenTier() {
    // A local static is initialised once even when threads race here, and works during static
    // initialisation.
    static const Tier chosen = widestTier();
    return chosen;
}

#if defined(ROWPACK_TIER_HOOK)
// -1: none forced.
std::atomic<int> forced{-1};
#endif

// The first calls: the chosen tier's functions take over the pointers.
void pickRow(CQdBufferedIO* io, std::uint32_t& errorCode, unsigned char* out,
             std::uint32_t length, std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    const WindowRow row = rowOf(currentTier());
    // Relaxed order is enough: the pointer publishes no other data, and a thread that still loads
    // pickRow just picks again.
    servingRow.store(row, std::memory_order_relaxed);
    row(io, errorCode, out, length, pendingCount, repeatValue);
}

std::uint32_t pickEncode(CQdBufferedIO* io, std::uint32_t& errorCode, const unsigned char* data,
                         std::uint32_t length) {
    const WindowEncode encode = encoderOf(currentTier());
    servingEncode.store(encode, std::memory_order_relaxed);
    return encode(io, errorCode, data, length);
}

}  // namespace

const char* tierName(Tier tier) {
    switch (tier) {
    case Tier::avx2: return "avx2";
    case Tier::avx512: return "avx512";
    default: break;
    }
#if defined(__x86_64__) || defined(_M_X64)
    return "sse2";
#else
    return "portable";
#endif
}

bool tierAvailable(Tier tier) { return processorHas(tier); }

Tier currentTier() {
#if defined(ROWPACK_TIER_HOOK)
    const int f = forced.load(std::memory_order_relaxed);
    // Tier values start at 0 (baseline), so a negative value can't be a tier.
    if (f >= 0) return static_cast<Tier>(f);
#endif
    return chosenTier();
}

std::atomic<WindowRow> servingRow{pickRow};
std::atomic<WindowEncode> servingEncode{pickEncode};

#if defined(ROWPACK_TIER_HOOK)
bool forceTier(Tier tier) {
    if (!tierAvailable(tier)) return false;
    // Keeps currentTier() in step with the pointers stored below, which bypass the pick functions.
    forced.store(static_cast<int>(tier), std::memory_order_relaxed);
    servingRow.store(rowOf(tier), std::memory_order_relaxed);
    servingEncode.store(encoderOf(tier), std::memory_order_relaxed);
    return true;
}
#endif

}  // namespace detail
}  // namespace rowpack
