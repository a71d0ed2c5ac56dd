// For the fuzz targets built against the tier-hook build of the library:
// runs a case once under each tier of the buffered row decoder that this
// build and processor have, so every input checks every tier.

#ifndef ROWPACK_FUZZ_EACH_TIER_H
#define ROWPACK_FUZZ_EACH_TIER_H

#include "packbits/tiers.h"

namespace rowpack_fuzz {

template <class Case>
void eachTier(Case run) {
    for (rowpack::detail::Tier tier : rowpack::detail::kTiers)
        if (rowpack::detail::forceTier(tier)) run();
}

}  // namespace rowpack_fuzz

#endif  // ROWPACK_FUZZ_EACH_TIER_H
