// Internal: the instruction-set tiers of the buffered row functions, and
// the one that serves. Not installed.
//
// The buffered row functions (decode and encode) are built once per tier:
// the baseline (portable C++; SSE2 on x86-64) everywhere, and the tiers of
// the list in CMakeLists.txt that the toolchain builds (on x86-64 with GCC or
// Clang outside Windows, AVX2 and AVX-512BW/VL). One table in tiers.cpp
// holds each tier's name, processor test and row functions. The first
// buffered row call picks the widest tier the processor runs and stores that
// tier's functions in two pointers, which every later call loads: a fact
// about the processor, set once (every thread that races to set it stores
// the same value). The library reads no setting to change it; the tests, fuzz
// targets and benchmark link a build of the library's sources with
// ROWPACK_TIER_HOOK defined, whose forceTier() picks a tier instead.
//
// Outside standard C++: the wide tiers' intrinsics and per-file target
// flags, and __builtin_cpu_supports. The portable baseline is the default
// and serves wherever they are not built. Who pays: every buffered row call,
// one load of the chosen function and one indirect call; the library, about
// 14 KB more code (the row loops three times over). test_tiers and the fuzz
// targets run every tier the processor has against the call-by-call path,
// with windows and rows against guard pages; the test tiers_all_tested fails
// when the build has a tier that test_tiers is not run under.

#ifndef ROWPACK_PACKBITS_TIERS_H
#define ROWPACK_PACKBITS_TIERS_H

#include <atomic>
#include <cstdint>

class CQdBufferedIO;

namespace rowpack {
namespace detail {

// A tier: its index in the table of tiers this build has (tiers.cpp),
// narrowest first. The baseline, 0, is in every build.
enum class Tier : int { baseline = 0 };

// How many tiers this build has.
int builtTiers();

// The tiers this build has, narrowest first: for (Tier t : kTiers).
struct TierList {
    struct Iterator {
        int index;
        Tier operator*() const { return static_cast<Tier>(index); }
        Iterator& operator++() {
            ++index;
            return *this;
        }
        bool operator!=(Iterator other) const { return index != other.index; }
    };
    Iterator begin() const { return {0}; }
    Iterator end() const { return {builtTiers()}; }
};
constexpr TierList kTiers{};

// A tier's name, from the table in tiers.cpp: the name test_tiers --tier=
// takes and the benchmark prints.
const char* tierName(Tier tier);

// Whether `tier` is built into the library and the processor runs it.
bool tierAvailable(Tier tier);

// The tier the buffered row function runs.
Tier currentTier();

// The buffered row: finishes a carried packet, then decodes packets from the
// read window of `io` into out[0..length), as decodePackets in packbits.cpp.
using WindowRow = void (*)(CQdBufferedIO* io, std::uint32_t& errorCode, unsigned char* out,
                           std::uint32_t length, std::int32_t& pendingCount,
                           std::uint8_t& repeatValue);

// The buffered encoded row: the packets of data[0..length), length >= 1,
// into the write window of `io`; returns the bytes offered.
using WindowEncode = std::uint32_t (*)(CQdBufferedIO* io, std::uint32_t& errorCode,
                                       const unsigned char* data, std::uint32_t length);

// The row functions that serve. Each starts as a function that picks the
// tier, stores its row function here and runs it. Constant-initialised, so
// they are set even for a row coded during another file's static
// initialisation; inline loads, so a row call costs one load and one
// indirect call.
extern std::atomic<WindowRow> servingRow;
extern std::atomic<WindowEncode> servingEncode;
inline WindowRow windowRow() { return servingRow.load(std::memory_order_relaxed); }
inline WindowEncode windowEncode() { return servingEncode.load(std::memory_order_relaxed); }

// Each tier's row functions, defined in its own source file
// (window_row_<tier>.cpp, compiled with the tier's flags), listed in the
// table in tiers.cpp.
void windowRowBaseline(CQdBufferedIO*, std::uint32_t&, unsigned char*, std::uint32_t, std::int32_t&,
                       std::uint8_t&);
void windowRowAvx2(CQdBufferedIO*, std::uint32_t&, unsigned char*, std::uint32_t, std::int32_t&,
                   std::uint8_t&);
void windowRowAvx512(CQdBufferedIO*, std::uint32_t&, unsigned char*, std::uint32_t, std::int32_t&,
                     std::uint8_t&);

std::uint32_t windowEncodeBaseline(CQdBufferedIO*, std::uint32_t&, const unsigned char*,
                                   std::uint32_t);
std::uint32_t windowEncodeAvx2(CQdBufferedIO*, std::uint32_t&, const unsigned char*, std::uint32_t);

#if defined(ROWPACK_TIER_HOOK)
// Test builds only: the tier every later row call runs, until the next
// call (it sets the pointers above). Returns false (and changes nothing) if
// the tier is not available.
bool forceTier(Tier tier);
#endif

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_PACKBITS_TIERS_H
