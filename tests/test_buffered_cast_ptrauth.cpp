// The vtable check (codec/buffered_cast.h) as a pointer-authenticated target
// compiles it: tests/CMakeLists.txt defines __arm64e__ for this program, as
// Clang does for arm64e. There the vtable pointer and its entries are signed,
// so the check must read neither: every stream is served call by call.

#include <gtest/gtest.h>
#include <rowpack/codec/memory_stream.h>

#include "codec/buffered_cast.h"

namespace {

TEST(BufferedCast, PointerAuthenticatedTargetsRecogniseNoStream) {
#if defined(ROWPACK_VTABLE_CHECK)
    ADD_FAILURE() << "the vtable check is built for a pointer-authenticated target";
#endif
    CQdMemoryStream stream;
    CQdBufferedIO plain;
    EXPECT_EQ(rowpack::detail::asBuffered(&stream), nullptr);
    EXPECT_EQ(rowpack::detail::asBuffered(&plain), nullptr);
}

}  // namespace
