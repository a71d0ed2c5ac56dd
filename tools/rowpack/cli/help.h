// The text of `rowpack --help` and of each command's --help, as data: what
// main() gives CLI11 to print.

#ifndef ROWPACK_TOOL_HELP_H
#define ROWPACK_TOOL_HELP_H

#include <string>
#include <vector>

namespace rowpack_tool {

// `words` as a sentence lists them: "a, b or c", with `last` ("or", "and")
// before the last.
std::string listOf(const std::vector<std::string>& words, const char* last);

// One command's help: its line in `rowpack --help`, the text that ends its
// own --help, and what a failure of it leaves behind. The formats it names
// come from the tables of those read and written (input_format.h,
// output_format.h).
struct CommandHelp {
    const char* name;
    std::string summary;
    std::string details;
    const char* leaves;
};

enum Command { kEncode, kDecode, kRuns, kDemo, kInfo, kCommandCount };

// The commands, in the order of Command.
extern const CommandHelp kCommandHelp[kCommandCount];

// `rowpack --help`: the first line and the text that ends it.
extern const char* const kProgramSummary;
extern const char* const kProgramFooter;

// What ends every command's --help, before what its failure leaves.
extern const char* const kExitStatus;

// What info --json prints, key by key: a paragraph, a blank line, then the
// keys (the manual page's INFO JSON).
extern const char* const kInfoJsonSchema;

// The options, by the flag they explain.
struct OptionHelp {
    std::string maxPixels;
    std::string maxMemory;
    std::string maxWork;
    std::string maxPages;
    std::string maxSpool;
    std::string outputDir;
    std::string jobs;
    std::string format;
    std::string dropAlpha;
    std::string extraAlpha;
    std::string page;
    std::string allPages;
    std::string keepOrientation;
    std::string salvage;
    std::string fill;
    std::string runsIn;
    std::string json;
    std::string demoIn;
    std::string batchJson;
    std::string skipExisting;
    std::string quiet;
    std::string verbose;
    std::string infoIn;
    std::string infoJson;
};
extern const OptionHelp kOptionHelp;

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_HELP_H
