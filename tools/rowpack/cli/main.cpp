// The command line: parses the arguments, runs one command and turns its
// failure into one line on stderr and the exit status.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "io/errors.h"

namespace {

using namespace rowpack_tool;

constexpr int kExitBadInput = 2;
constexpr int kExitFailure = 1;

// Runs encode or decode once (with `severalInputs`, on every FILE but the
// last, into the last), or over many files with -o.
template <typename One, typename Many>
int convert(const char* name, const Conversion& c, bool severalInputs, One one, Many many) {
    if (!c.dir.empty()) return many(c.files, c.dir, c.jobs ? c.jobs : availableCores(), c.options);
    if (*c.jobsOption)
        throw BadInput(name, "-j N runs many files at once and needs -o DIR to write them into");
    if (c.files.size() < 2 || (!severalInputs && c.files.size() != 2))
        throw BadInput(name, std::string("give ") + (severalInputs ? "IN... OUT" : "IN and OUT") +
                                 ", or -o DIR and any number of inputs (rowpack " + name +
                                 " --help)");
    return one(std::vector<std::string>(c.files.begin(), c.files.end() - 1), c.files.back(),
               c.options);
}

int decodeOne(const std::vector<std::string>& in, const std::string& out, const ConvertOptions& o) {
    return decodeCommand(in.front(), out, o);
}

// Reports a failed command in one line, after what it printed on stdout.
int fail(const char* message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "rowpack: %s\n", printable(message).c_str());
    return status;
}

// Runs the command parsed; its failure becomes one line and the exit status.
int runCommand(const Arguments& a, const char* program) {
    try {
        if (*a.commands[kEncode])
            return convert("encode", a.encoding, true, encodeCommand, encodeMany);
        if (*a.commands[kDecode])
            return convert("decode", a.decoding, false, decodeOne, decodeMany);
        if (*a.commands[kRuns]) runsCommand(a.in, a.json);
        if (*a.commands[kDemo]) demoCommand(a.in, program);
        if (*a.commands[kInfo]) return infoCommand(a.infoFiles, a.infoJson);
    } catch (const BadInput& e) {
        return fail(e.what(), kExitBadInput);
    } catch (const std::bad_alloc&) {
        return fail("out of memory", kExitFailure);
    } catch (const std::exception& e) {
        return fail(e.what(), kExitFailure);  // Failure and anything unforeseen
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"", "rowpack"};
    Arguments arguments;
    buildApp(app, arguments);
    const int parsed = parseArguments(app, argc, argv);
    if (parsed >= 0) return parsed;
    verbosity() = arguments.quiet     ? Verbosity::Quiet
                  : arguments.verbose ? Verbosity::Verbose
                                      : Verbosity::Normal;
    return runCommand(arguments, argv[0]);
}
