// The version the loaded library reports against the version header it was
// built with.

#include <gtest/gtest.h>

#include <string>

#include <rowpack/codec/compression_class.h>
#include <rowpack/version.h>

namespace {

#define ROWPACK_STR2(x) #x
#define ROWPACK_STR(x) ROWPACK_STR2(x)

TEST(Version, RunTimeMatchesHeader) {
    EXPECT_STREQ(CCompressionClass::Version(), ROWPACK_VERSION_STRING);
    EXPECT_EQ(CCompressionClass::VersionNumber(), unsigned(ROWPACK_VERSION));
}

TEST(Version, StringMatchesNumbers) {
    const std::string dotted = ROWPACK_STR(ROWPACK_VERSION_MAJOR) "." ROWPACK_STR(
        ROWPACK_VERSION_MINOR) "." ROWPACK_STR(ROWPACK_VERSION_PATCH);
    EXPECT_EQ(dotted, ROWPACK_VERSION_STRING);
}

}  // namespace
