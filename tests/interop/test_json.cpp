// The tool's JSON lines: escaping of names and messages that may hold any
// byte, the shape of an object, and the lines of the tool's --json: what
// they say, and that they stay whole when processes share one output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "io/json.h"
#include "tests/interop/interop_support.h"
#include "tests/interop/tool_runner.h"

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
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"latin1 \xE9.tif", "\"latin1 \xEF\xBF\xBD.tif\""},            // a lone byte >= 0x80
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},  // a sequence the string ends inside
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

namespace {

using namespace interop;

const std::string kShim = ROWPACK_FAULT_SHIM;

// The lines of `text`, without their newlines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST(JsonLines, EncodeCountsTheRowsOfEveryTiffPage) {
    ScratchDir dir;
    TiffParams p;
    p.width = 16, p.height = 24, p.compression = COMPRESSION_LZW, p.rowsPerStrip = 8;
    ASSERT_TRUE(writeWithLibtiff(dir / "in.tif", p, Rows(24, Bytes(16, 0x33))));
    writeFile(dir / "in.pgm", "P5 16 5 255\n" + std::string(80, 'x'));
    Result r = rowpack({"encode", "--json", dir / "in.tif", dir / "out.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"rows\":24,"), std::string::npos) << r.out;
    r = rowpack({"-v", "encode", dir / "in.tif", dir / "in.pgm", dir / "both.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(": rows 29, "), std::string::npos) << r.err;
}

TEST(JsonLines, LinesOfProcessesSharingOneFileStayWhole) {
    // Four processes, each with lines of about 40 KiB (the damage of 500
    // strips), into one file as the README's xargs -P 4 writes them: a line
    // written in pieces of the stdio buffer interleaved with the others'.
    ScratchDir dir;
    TiffParams p;
    p.width = 16, p.height = 500, p.rowsPerStrip = 1;
    std::mt19937 rng(9);
    Rows rows;
    for (int y = 0; y < 500; ++y) rows.push_back(mixedBytes(16, rng));
    ASSERT_TRUE(writeWithLibtiff(dir / "written.tif", p, rows));
    IfdFirstTiff t(readFile(dir / "written.tif"));
    for (std::size_t k = 1; k < t.counts.size(); ++k) t.setCount(k, 0);
    std::filesystem::create_directory(dir / "in");
    for (int k = 0; k < 12; ++k) writeFile(dir / ("in/d" + std::to_string(k) + ".tif"), t.bytes);
    const std::string script =
        "cd \"$1\" && { for k in 1 2 3 4; do mkdir out$k; "
        "\"$0\" decode --salvage --json -q -j 2 -o out$k --format pgm in/*.tif & done; wait; } "
        "> results.jsonl";
    const Result r = runProgram("/bin/sh", {"-c", script, kTool, dir.path().string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = linesOf(readFile(dir / "results.jsonl"));
    EXPECT_EQ(lines.size(), 4u * 13);
    std::size_t whole = 0;
    for (const std::string& line : lines) {
        const bool input = line.rfind("{\"input\":", 0) == 0 &&
                           line.find("\"status\":\"salvaged\"") != std::string::npos &&
                           line.find("{\"input\":", 1) == std::string::npos && line.size() > 30000;
        const bool summary = line.rfind("{\"summary\":", 0) == 0 && line.size() < 300;
        whole += (input || summary) && line.back() == '}';
    }
    EXPECT_EQ(whole, lines.size());
}

TEST(JsonLines, AShortOrInterruptedWriteGoesOnWhereItStopped) {
    // Standard output taking 100 bytes a call, every other call
    // interrupted: each line still comes whole, once, in order.
    ScratchDir dir;
    std::string stream;
    for (int k = 0; k < 40; ++k) stream += "P5 1 1 255\n" + std::string(1, char(k));
    writeFile(dir / "stream.pgm", stream);
    const std::vector<std::string> args = {"info", "--json", dir / "stream.pgm",
                                           dir / "stream.pgm"};
    const Result plain = runProgram(kTool, args);
    ASSERT_EQ(plain.code, 0) << plain.err;
    ASSERT_GT(plain.out.size(), 2000u);
    std::vector<std::string> faulty = {"LD_PRELOAD=" + kShim,
                                       "ASAN_OPTIONS=verify_asan_link_order=0",
                                       "ROWPACK_FAULT_SHORT_WRITES=100", kTool};
    faulty.insert(faulty.end(), args.begin(), args.end());
    const Result r = runProgram("/usr/bin/env", faulty);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
}
