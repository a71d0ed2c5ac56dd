// main() of the test programs that run under one tier of the buffered row
// decoder, built against the tier-hook build of the library:
//
//   test_tiers --tier=sse2|portable|avx2|avx512 [GoogleTest flags]
//
// forces that tier for every test. A tier this build or processor lacks
// skips every test and says why. Without --tier the widest tier serves.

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

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tier=", 7) != 0) continue;
        const std::string want = argv[i] + 7;
        bool known = false;
        for (Tier t : rowpack::detail::kTiers) {
            if (want != rowpack::detail::tierName(t)) continue;
            known = true;
            if (!rowpack::detail::forceTier(t))
                testing::AddGlobalTestEnvironment(
                    new SkipAll("tier " + want + ": not in this build or not on this processor"));
        }
        if (!known) {
            std::fprintf(stderr, "unknown tier %s\n", want.c_str());
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
