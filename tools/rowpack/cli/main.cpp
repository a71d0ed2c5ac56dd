// The command line: parses the arguments, runs one command and turns its
// failure into one line on stderr and the exit status.

#include <CLI/CLI.hpp>
#include <png.h>
#include <rowpack/codec/compression_class.h>
#include <rowpack/version.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "io/budget.h"
#include "io/errors.h"

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitFailure = 1;

std::string versionText() {
    // libtiff says "LIBTIFF, Version 4.5.0\n...": keep the number.
    std::string tiff = TIFFGetVersion();
    tiff = tiff.substr(0, tiff.find('\n'));
    const std::size_t digit = tiff.find_first_of("0123456789");
    if (digit != std::string::npos) tiff = tiff.substr(digit);
    // The library is loaded at run time, so it may not be the one built against.
    return "rowpack " ROWPACK_VERSION_STRING " (librowpack " + std::string(CCompressionClass::Version()) +
           " loaded, built with " ROWPACK_VERSION_STRING "; libtiff " + tiff + ", libpng " +
           png_get_libpng_ver(nullptr) + ")";
}

using rowpack_tool::kCommandHelp;
using rowpack_tool::kOptionHelp;

// A subcommand whose --help ends with its details, the exit statuses and
// what a failure leaves behind.
CLI::App* addCommand(CLI::App& app, rowpack_tool::Command which) {
    const rowpack_tool::CommandHelp& help = kCommandHelp[which];
    CLI::App* command = app.add_subcommand(help.name, help.summary);
    command->footer(std::string(help.details) + rowpack_tool::kExitStatus + "\n" + help.leaves);
    return command;
}

// What encode and decode take: IN OUT, or -o DIR and any number of inputs.
struct Conversion {
    std::vector<std::string> files;
    std::string dir;
    unsigned jobs = 0;
    CLI::Option* jobsOption = nullptr;
    rowpack_tool::ConvertOptions options;
};

// FILES of encode or decode: IN OUT, or with `severalInputs` IN... OUT.
void addConversion(CLI::App* command, Conversion& c, const char* what, bool severalInputs) {
    command->add_option("FILES", c.files,
                        std::string(severalInputs ? "IN... OUT" : "IN OUT") + ": the " + what +
                            " to read and the file to write ('-' for\n"
                            "standard input or output); with -o, every FILE is an input")
        ->required();
    command->add_option("-o,--output-dir", c.dir, kOptionHelp.outputDir)->type_name("DIR");
    c.jobsOption = command->add_option("-j,--jobs", c.jobs, kOptionHelp.jobs)->check(CLI::Range(1, 256))->type_name("N");
    command->add_option("--format", c.options.format, kOptionHelp.format)->type_name("NAME");
}

using ConvertOne = void (*)(const std::vector<std::string>&, const std::string&, const rowpack_tool::ConvertOptions&);
using ConvertMany = int (*)(const std::vector<std::string>&, const std::string&, unsigned,
                            const rowpack_tool::ConvertOptions&);

// Runs encode or decode once (with `severalInputs`, on every FILE but the
// last, into the last), or over many files with -o.
int convert(const char* name, const Conversion& c, bool severalInputs, ConvertOne one, ConvertMany many) {
    if (!c.dir.empty()) return many(c.files, c.dir, c.jobs ? c.jobs : rowpack_tool::availableCores(), c.options);
    if (*c.jobsOption)
        throw rowpack_tool::BadInput(name, "-j N runs many files at once and needs -o DIR to write them into");
    if (c.files.size() < 2 || (!severalInputs && c.files.size() != 2))
        throw rowpack_tool::BadInput(name, std::string("give ") + (severalInputs ? "IN... OUT" : "IN and OUT") +
                                               ", or -o DIR and any number of inputs (rowpack " + name + " --help)");
    one(std::vector<std::string>(c.files.begin(), c.files.end() - 1), c.files.back(), c.options);
    return 0;
}

void decodeOne(const std::vector<std::string>& in, const std::string& out, const rowpack_tool::ConvertOptions& o) {
    rowpack_tool::decodeCommand(in.front(), out, o);
}

// Reports a failed command in one line, after what it printed on stdout.
int fail(const char* message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "rowpack: %s\n", rowpack_tool::printable(message).c_str());
    return status;
}

// A first word that is no command is named, with the commands there are
// (the --max options before it take a value each). Returns false for one.
bool firstCommandKnown(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--max-", 0) == 0 && word.find('=') == std::string::npos) ++i;
        if (word[0] == '-') continue;
        if (std::none_of(std::begin(kCommandHelp), std::end(kCommandHelp),
                         [&](const rowpack_tool::CommandHelp& c) { return word == c.name; })) {
            std::fprintf(stderr,
                         "rowpack: %s: unknown command; the commands are encode, decode, runs and demo "
                         "(rowpack --help)\n",
                         rowpack_tool::printable(word).c_str());
            return false;
        }
        break;
    }
    return true;
}

// The budgets: what one input may make rowpack spend, whatever it claims.
void addLimits(CLI::App& app) {
    rowpack_tool::Limits& limits = rowpack_tool::limits();
    app.add_option("--max-pixels", limits.pixels, kOptionHelp.maxPixels)->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-memory", limits.memoryMiB, kOptionHelp.maxMemory)
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-work", limits.work, kOptionHelp.maxWork)->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-pages", limits.pages, kOptionHelp.maxPages)->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-spool", limits.spoolMiB, kOptionHelp.maxSpool)
        ->capture_default_str()->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 40));
    app.fallthrough();
}

// The command line's values, and each command as parsed.
struct Arguments {
    std::string in;
    bool json = false;
    Conversion encoding, decoding;
    CLI::App* commands[rowpack_tool::kCommandCount] = {};
};

void addCommands(CLI::App& app, Arguments& a) {
    using namespace rowpack_tool;
    CLI::App* encode = a.commands[kEncode] = addCommand(app, kEncode);
    addConversion(encode, a.encoding, "images", true);
    encode->add_flag("--drop-alpha", a.encoding.options.dropAlpha, kOptionHelp.dropAlpha);
    encode->add_flag("--extra-alpha", a.encoding.options.extraAlpha, kOptionHelp.extraAlpha);

    CLI::App* decode = a.commands[kDecode] = addCommand(app, kDecode);
    addConversion(decode, a.decoding, "PackBits TIFF", false);
    CLI::Option* page = decode->add_option("--page", a.decoding.options.page, kOptionHelp.page);
    page->check(CLI::NonNegativeNumber);
    decode->add_flag("--all-pages", a.decoding.options.allPages, kOptionHelp.allPages)->excludes(page);
    decode->add_flag("--keep-orientation", a.decoding.options.keepOrientation, kOptionHelp.keepOrientation);
    decode->add_flag("--extra-alpha", a.decoding.options.extraAlpha, kOptionHelp.extraAlpha);

    CLI::App* runs = a.commands[kRuns] = addCommand(app, kRuns);
    runs->add_option("IN", a.in, kOptionHelp.runsIn)->required();
    runs->add_flag("--json", a.json, kOptionHelp.json);

    CLI::App* demo = a.commands[kDemo] = addCommand(app, kDemo);
    demo->add_option("IN", a.in, kOptionHelp.demoIn);
}

// Runs the command parsed; its failure becomes one line and the exit status.
int runCommand(const Arguments& a, const char* program) {
    using namespace rowpack_tool;
    try {
        if (*a.commands[kEncode]) return convert("encode", a.encoding, true, encodeCommand, encodeMany);
        if (*a.commands[kDecode]) return convert("decode", a.decoding, false, decodeOne, decodeMany);
        if (*a.commands[kRuns]) runsCommand(a.in, a.json);
        if (*a.commands[kDemo]) demoCommand(a.in, program);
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
    if (!firstCommandKnown(argc, argv)) return kExitBadInput;
    CLI::App app{rowpack_tool::kProgramSummary, "rowpack"};
    app.set_version_flag("--version", versionText());
    app.require_subcommand(1);
    app.footer(rowpack_tool::kProgramFooter);
    addLimits(app);
    Arguments arguments;
    addCommands(app, arguments);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitBadInput;
    }
    return runCommand(arguments, argv[0]);
}
