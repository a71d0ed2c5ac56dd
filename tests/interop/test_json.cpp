// The tool's JSON lines: escaping of names and messages that may hold any
// byte, and the shape of an object.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "io/json.h"

using rowpack_tool::JsonArray;
using rowpack_tool::JsonObject;
using rowpack_tool::jsonString;

TEST(Json, StringsAreValidJsonForAnyBytes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain.tif", "\"plain.tif\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnew\nret\r", "\"tab\\tnew\\nret\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f", "\"\\u001f\\u007f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"latin1 \xE9.tif", "\"latin1 \xEF\xBF\xBD.tif\""},         // a lone byte >= 0x80
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},               // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},       // a sequence the string ends inside
    };
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

TEST(Json, ObjectsKeepOrderAndTypes) {
    JsonArray rows;
    rows.addRaw("1").add("two");
    JsonObject o;
    o.add("input", "a.tif")
        .add("rows", std::uint64_t{18446744073709551615u})
        .add("exit", -1)
        .add("ok", true)
        .add("seconds", 0.125)
        .add("nan", 0.0 / 0.0)
        .addNull("output")
        .addRaw("list", rows.str());
    EXPECT_EQ(o.str(),
              "{\"input\":\"a.tif\",\"rows\":18446744073709551615,\"exit\":-1,\"ok\":true,"
              "\"seconds\":0.125,\"nan\":null,\"output\":null,\"list\":[1,\"two\"]}");
    EXPECT_EQ(JsonObject().str(), "{}");
    EXPECT_TRUE(JsonArray().empty());
}
