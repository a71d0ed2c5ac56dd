// The text of `rowpack --help` and of each command's --help, as data: what
// main() gives CLI11 to print.

#ifndef ROWPACK_TOOL_HELP_H
#define ROWPACK_TOOL_HELP_H

namespace rowpack_tool {

// One command's help: its line in `rowpack --help`, the text that ends its
// own --help, and what a failure of it leaves behind.
struct CommandHelp {
    const char* name;
    const char* summary;
    const char* details;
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
    const char* maxPixels;
    const char* maxMemory;
    const char* maxWork;
    const char* maxPages;
    const char* maxSpool;
    const char* outputDir;
    const char* jobs;
    const char* format;
    const char* dropAlpha;
    const char* extraAlpha;
    const char* page;
    const char* allPages;
    const char* keepOrientation;
    const char* salvage;
    const char* fill;
    const char* runsIn;
    const char* json;
    const char* demoIn;
    const char* batchJson;
    const char* skipExisting;
    const char* quiet;
    const char* verbose;
    const char* infoIn;
    const char* infoJson;
};
extern const OptionHelp kOptionHelp;

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_HELP_H
