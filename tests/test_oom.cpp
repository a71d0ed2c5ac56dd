// Out of memory on the run-list path, with the program's allocation
// functions replaced so that they fail on demand. Kept in its own program so
// the replacement touches no other test. The replacement reaches the library
// only where the platform binds its operator new[] to the program's (ELF
// symbol interposition); a Windows DLL keeps its own, and there the test is
// skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "codec_access.h"
#include "fake_stream.h"

namespace {
bool failNextArray = false;
unsigned long arrayAllocations = 0;
}  // namespace

void* operator new[](std::size_t size) {
    ++arrayAllocations;
    if (failNextArray) {
        failNextArray = false;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(OutOfMemory, ScratchGrowthFailsCleanly) {
    FakeStream s({0x00, 0xF0, 0x01, 0x0F, 0xF0});
    Pack codec(&s, 1);
    std::vector<int> runs(1 + 2 * 8, -1);
    const unsigned long allocationsBefore = arrayAllocations;
    codec.decompress(runs.data(), 8);  // one byte of scratch
    EXPECT_EQ(codec.scratchSize, 1u);
    if (arrayAllocations == allocationsBefore) {
#if defined(__ELF__)
        FAIL() << "the library's new[] did not reach the program's replacement";
#else
        GTEST_SKIP() << "the library's new[] does not reach a program's replacement on this "
                        "platform (no symbol interposition), so failures cannot be injected";
#endif
    }
    size_t readBefore = s.readPos;
    size_t callsBefore = s.calls.size();

    failNextArray = true;
    EXPECT_THROW(codec.decompress(runs.data(), 16), std::bad_alloc);
    EXPECT_EQ(codec.scratch, nullptr);
    EXPECT_EQ(codec.scratchSize, 0u);
    EXPECT_EQ(s.readPos, readBefore);
    EXPECT_EQ(s.calls.size(), callsBefore);
    EXPECT_EQ(codec.error(), 0u);

    // Still usable: the row that failed decodes on the next call.
    EXPECT_EQ(codec.decompress(runs.data(), 16), 2);
    EXPECT_EQ(codec.scratchSize, 2u);
    EXPECT_EQ(runs[0], 1);
    EXPECT_EQ(runs[1], 4);
    EXPECT_EQ(runs[2], 12);
}

}  // namespace
