// The command line as CLI11 sees it: every command, flag and help text, built
// in one place for main() and for the tool that writes the manual page and
// the shell completions from it (docgen.cpp); and the parser's messages in
// the tool's own voice.

#ifndef ROWPACK_TOOL_APP_H
#define ROWPACK_TOOL_APP_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/help.h"
#include "cli/run_state.h"

namespace rowpack_tool {

// What encode and decode take: IN OUT, or -o DIR and any number of inputs.
struct Conversion {
    std::vector<std::string> files;
    std::string dir;
    unsigned jobs = 0;
    CLI::Option* jobsOption = nullptr;
    ConvertOptions options;
};

// The command line's values, and each command as parsed.
struct Arguments {
    std::string in;
    bool json = false;
    bool quiet = false, verbose = false;
    std::vector<std::string> infoFiles;
    bool infoJson = false;
    Conversion encoding, decoding;
    CLI::App* commands[kCommandCount] = {};
};

// Fills `app` with the program's options and commands, writing into `a`.
void buildApp(CLI::App& app, Arguments& a);

// Parses the command line into `a` through `app` (built by buildApp).
// Returns -1 to go on, or the exit status: 0 after --help or --version, 2
// after a message on stderr for a command line that is wrong (one line,
// "rowpack: ...", with the fix and, for a mistyped name, the likely one).
int parseArguments(CLI::App& app, int argc, char** argv);

// `versionText()`: the line --version prints.
std::string versionText();

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_APP_H
