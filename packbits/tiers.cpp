#include "packbits/tiers.h"

namespace rowpack {
namespace detail {

namespace {

// Processor tests. __builtin_cpu_supports needs __builtin_cpu_init first when
// called before the constructors have run (a row coded during another file's
// static initialisation).
bool always() { return true; }
#if defined(ROWPACK_TIER_AVX2) || defined(ROWPACK_TIER_AVX512)
bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool hasAvx512bwVl() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}
#endif

struct TierRow {
    const char* name;
    bool (*runs)();  // whether the processor runs the tier
    WindowRow row;
    WindowEncode encode;
};

// The tiers this build has, narrowest first; a tier is its index here. The
// baseline is in every build; each other tier is built when CMake defines
// ROWPACK_TIER_<NAME> (its list of tiers in CMakeLists.txt).
constexpr TierRow kTable[] = {
#if defined(__x86_64__) || defined(_M_X64)
    {"sse2", always, windowRowBaseline, windowEncodeBaseline},
#else
    {"portable", always, windowRowBaseline, windowEncodeBaseline},
#endif
#if defined(ROWPACK_TIER_AVX2)
    {"avx2", hasAvx2, windowRowAvx2, windowEncodeAvx2},
#endif
#if defined(ROWPACK_TIER_AVX512)
    // The scans have no AVX-512 form: it encodes with the AVX2 tier's function.
    {"avx512", hasAvx512bwVl, windowRowAvx512, windowEncodeAvx2},
#endif
};
constexpr int kBuilt = static_cast<int>(sizeof kTable / sizeof kTable[0]);

const TierRow& rowOf(Tier tier) { return kTable[static_cast<int>(tier)]; }

// The one selection: the widest tier the processor runs.
Tier selectTier() {
    for (int i = kBuilt - 1; i > 0; --i)
        if (kTable[i].runs()) return static_cast<Tier>(i);
    return Tier::baseline;
}

// Found on the first call.
Tier chosenTier() {
    static const Tier chosen = selectTier();
    return chosen;
}

#if defined(ROWPACK_TIER_HOOK)
// -1: none forced.
std::atomic<int> forced{-1};
#endif

// The first calls: the chosen tier's functions take over the pointers.
void pickRow(CQdBufferedIO* io, std::uint32_t& errorCode, unsigned char* out, std::uint32_t length,
             std::int32_t& pendingCount, std::uint8_t& repeatValue) {
    const WindowRow row = rowOf(currentTier()).row;
    servingRow.store(row, std::memory_order_relaxed);
    row(io, errorCode, out, length, pendingCount, repeatValue);
}

std::uint32_t pickEncode(CQdBufferedIO* io, std::uint32_t& errorCode, const unsigned char* data,
                         std::uint32_t length) {
    const WindowEncode encode = rowOf(currentTier()).encode;
    servingEncode.store(encode, std::memory_order_relaxed);
    return encode(io, errorCode, data, length);
}

}  // namespace

int builtTiers() { return kBuilt; }

const char* tierName(Tier tier) { return rowOf(tier).name; }

bool tierAvailable(Tier tier) {
    const int i = static_cast<int>(tier);
    return i >= 0 && i < kBuilt && kTable[i].runs();
}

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
    forced.store(static_cast<int>(tier), std::memory_order_relaxed);
    servingRow.store(rowOf(tier).row, std::memory_order_relaxed);
    servingEncode.store(rowOf(tier).encode, std::memory_order_relaxed);
    return true;
}
#endif

}  // namespace detail
}  // namespace rowpack
