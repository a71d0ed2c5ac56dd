// main() of the test programs that run under one tier of the buffered row
// decoder, built against the tier-hook build of the library:
//
//   test_tiers --tier=NAME [GoogleTest flags]
//
// forces that tier (a name from the table in packbits/tiers.cpp) for every
// test. A tier the processor lacks skips every test and says why; a name
// this build has no tier of is an error. Without --tier the widest tier
// serves.
//
//   test_tiers --tested-tiers=NAME,NAME,...
//
// runs no test: fails unless the names are exactly the tiers this build has,
// so that a tier added to the library without its tests fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "packbits/tiers.h"

namespace {

using rowpack::detail::Tier;

class SkipAll : public testing::Environment {
public:
    explicit SkipAll(std::string why) : why_(std::move(why)) {}
    void SetUp() override { GTEST_SKIP() << why_; }

private:
    std::string why_;
};

// The names of this build's tiers, as "a,b,c".
std::string builtNames() {
    std::string names;
    for (Tier t : rowpack::detail::kTiers)
        names += (names.empty() ? "" : ",") + std::string(rowpack::detail::tierName(t));
    return names;
}

// 0 if `tested` lists each tier of this build once, in the table's order.
int checkTested(const std::string& tested) {
    if (tested == builtNames()) return 0;
    std::fprintf(stderr, "the build has the tiers %s; the tests run %s\n", builtNames().c_str(),
                 tested.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tested-tiers=", 15) == 0) return checkTested(argv[i] + 15);
        if (std::strncmp(argv[i], "--tier=", 7) != 0) continue;
        const std::string want = argv[i] + 7;
        bool known = false;
        for (Tier t : rowpack::detail::kTiers) {
            if (want != rowpack::detail::tierName(t)) continue;
            known = true;
            if (!rowpack::detail::forceTier(t))
                testing::AddGlobalTestEnvironment(
                    new SkipAll("tier " + want + ": not on this processor"));
        }
        if (!known) {
            std::fprintf(stderr, "this build has no tier %s (it has %s)\n", want.c_str(),
                         builtNames().c_str());
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
