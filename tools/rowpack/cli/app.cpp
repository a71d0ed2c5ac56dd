#include "cli/app.h"

#include <png.h>
#include <rowpack/codec/compression_class.h>
#include <rowpack/version.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <type_traits>

#include "formats/tiff/tiff_description.h"
#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

std::string versionText() {
    const std::string tiff = libtiffVersion();
    // The library is loaded at run time, so it may not be the one built against.
    return "rowpack " ROWPACK_VERSION_STRING " (librowpack " +
           std::string(CCompressionClass::Version()) +
           " loaded, built with " ROWPACK_VERSION_STRING "; libtiff " + tiff + ", libpng " +
           png_get_libpng_ver(nullptr) + ")";
}

namespace {

// A whole number from `low` to `high`, said so when it is not.
CLI::Validator wholeNumber(std::uint64_t low, std::uint64_t high) {
    return CLI::Validator(
        [=](std::string& value) -> std::string {
            std::uint64_t n = 0;
            const char* end = value.data() + value.size();
            const auto [at, error] = std::from_chars(value.data(), end, n);
            if (error == std::errc() && at == end && n >= low && n <= high) return "";
            return "takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + value + "'";
        },
        "", "whole number");
}

// A subcommand whose --help ends with its details, the exit statuses and
// what a failure leaves behind.
CLI::App* addCommand(CLI::App& app, Command which) {
    const CommandHelp& help = kCommandHelp[which];
    CLI::App* command = app.add_subcommand(help.name, help.summary);
    command->footer(std::string(help.details) + kExitStatus + "\n" + help.leaves);
    return command;
}

// FILES of encode or decode: IN OUT, or with `severalInputs` IN... OUT; and
// what both take for many files and for reporting on them.
void addConversion(CLI::App* command, Conversion& c, const char* what, bool severalInputs) {
    command
        ->add_option("FILES", c.files,
                     std::string(severalInputs ? "IN... OUT" : "IN OUT") + ": the " + what +
                         " to read and the file to write ('-' for\n"
                         "standard input or output); with -o, every FILE is an input")
        ->required();
    command->add_option("-o,--output-dir", c.dir, kOptionHelp.outputDir)->type_name("DIR");
    c.jobsOption = command->add_option("-j,--jobs", c.jobs, kOptionHelp.jobs)
                       ->check(wholeNumber(1, 256))
                       ->type_name("N");
    command->add_option("--format", c.options.format, kOptionHelp.format)->type_name("NAME");
    command->add_flag("--json", c.options.json, kOptionHelp.batchJson);
    command->add_flag("--skip-existing", c.options.skipExisting, kOptionHelp.skipExisting);
}

// The budgets: what one input may make rowpack spend, whatever it claims;
// and how much rowpack says on stderr. All may come after the command too.
void addGlobalOptions(CLI::App& app, Arguments& a) {
    Limits& limits = rowpack_tool::limits();
    const auto upTo = [](auto& value) {
        return std::uint64_t(std::numeric_limits<std::remove_reference_t<decltype(value)>>::max());
    };
    app.add_option("--max-pixels", limits.pixels, kOptionHelp.maxPixels)
        ->capture_default_str()
        ->check(wholeNumber(1, upTo(limits.pixels)))
        ->type_name("N");
    // No more MiB than the address space has bytes (the limit is kept in bytes).
    app.add_option("--max-memory", limits.memoryMiB, kOptionHelp.maxMemory)
        ->capture_default_str()
        ->check(wholeNumber(1, std::numeric_limits<std::size_t>::max() >> 20))
        ->type_name("MIB");
    app.add_option("--max-work", limits.work, kOptionHelp.maxWork)
        ->capture_default_str()
        ->check(wholeNumber(1, upTo(limits.work)))
        ->type_name("N");
    app.add_option("--max-pages", limits.pages, kOptionHelp.maxPages)
        ->capture_default_str()
        ->check(wholeNumber(1, upTo(limits.pages)))
        ->type_name("N");
    app.add_option("--max-spool", limits.spoolMiB, kOptionHelp.maxSpool)
        ->capture_default_str()
        ->check(wholeNumber(1, std::uint64_t(1) << 40))
        ->type_name("MIB");
    app.add_flag("-q,--quiet", a.quiet, kOptionHelp.quiet);
    app.add_flag("-v,--verbose", a.verbose, kOptionHelp.verbose);
    app.fallthrough();
}

}  // namespace

void buildApp(CLI::App& app, Arguments& a) {
    app.description(kProgramSummary);
    app.set_version_flag("--version", versionText());
    app.require_subcommand(1);
    app.footer(kProgramFooter);
    addGlobalOptions(app, a);

    CLI::App* encode = a.commands[kEncode] = addCommand(app, kEncode);
    addConversion(encode, a.encoding, "images", true);
    encode->add_flag("--drop-alpha", a.encoding.options.dropAlpha, kOptionHelp.dropAlpha);
    encode->add_flag("--extra-alpha", a.encoding.options.extraAlpha, kOptionHelp.extraAlpha);

    CLI::App* decode = a.commands[kDecode] = addCommand(app, kDecode);
    addConversion(decode, a.decoding, "PackBits TIFF", false);
    CLI::Option* page = decode->add_option("--page", a.decoding.options.page, kOptionHelp.page);
    page->check(wholeNumber(0, std::numeric_limits<int>::max()))->type_name("N");
    decode->add_flag("--all-pages", a.decoding.options.allPages, kOptionHelp.allPages)
        ->excludes(page);
    decode->add_flag("--keep-orientation", a.decoding.options.keepOrientation,
                     kOptionHelp.keepOrientation);
    decode->add_flag("--salvage", a.decoding.options.salvage, kOptionHelp.salvage);
    decode->add_option("--fill", a.decoding.options.fill, kOptionHelp.fill)
        ->type_name("VALUE")
        ->needs("--salvage");
    decode->add_flag("--extra-alpha", a.decoding.options.extraAlpha, kOptionHelp.extraAlpha);

    CLI::App* runs = a.commands[kRuns] = addCommand(app, kRuns);
    runs->add_option("IN", a.in, kOptionHelp.runsIn)->required();
    runs->add_flag("--json", a.json, kOptionHelp.json);

    CLI::App* demo = a.commands[kDemo] = addCommand(app, kDemo);
    demo->add_option("IN", a.in, kOptionHelp.demoIn);

    CLI::App* info = a.commands[kInfo] = addCommand(app, kInfo);
    info->add_option("FILES", a.infoFiles, kOptionHelp.infoIn)->required();
    info->add_flag("--json", a.infoJson, kOptionHelp.infoJson);
}

namespace {

// The edit distance of `a` and `b`, a swap of two neighbours counting one.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The one of `names` that `word` most likely meant to be, or "": within two
// edits (one for short words), or a name that `word` begins.
std::string likelyMeant(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    std::size_t bestDistance = word.size() <= 4 ? 2 : 3;
    for (const std::string& name : names) {
        const std::size_t d = editDistance(word, name);
        if (d < bestDistance) bestDistance = d, best = name;
    }
    if (best.empty() && word.size() >= 4)
        for (const std::string& name : names)
            if (name.rfind(word, 0) == 0) return name;
    return best;
}

std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const CommandHelp& c : kCommandHelp) names.push_back(c.name);
    return names;
}

// "encode, decode, runs and demo".
std::string commandList() {
    const std::vector<std::string> names = commandNames();
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// The flags `app` itself has (not its commands'), as typed: "--page", "-o".
std::vector<std::string> flagsOf(const CLI::App* app) {
    std::vector<std::string> flags;
    for (const CLI::Option* o : app->get_options()) {
        for (const std::string& l : o->get_lnames()) flags.push_back("--" + l);
        for (const std::string& s : o->get_snames()) flags.push_back("-" + s);
    }
    return flags;
}

// The option of `app` (not its commands') that `word` names, with "=VALUE"
// or a short option's attached value allowed; null if none.
const CLI::Option* optionNamed(const CLI::App* app, const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return nullptr;
    std::string name = word.substr(0, word.find('='));
    if (word[1] != '-') name = word.substr(0, 2);
    for (const CLI::Option* o : app->get_options())
        if (o->check_name(name)) return o;
    return nullptr;
}

bool takesValue(const CLI::Option* o, const std::string& word) {
    return o->get_items_expected_min() > 0 && word.find('=') == std::string::npos &&
           (word[1] == '-' || word.size() == 2);
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "rowpack: %s\n", printable(message).c_str());
    return 2;
}

// What a word before the command means, when CLI11 would misread it: a
// command mistyped, or an option of a command given before it. Returns -1
// if the line reads well so far, else 2 after the message.
int checkBeforeCommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return -1;
        if (word.size() > 1 && word[0] == '-') {
            if (const CLI::Option* o = optionNamed(&app, word)) {
                if (takesValue(o, word)) ++i;
                continue;
            }
            // An option of a command, before it: say where it goes.
            std::string later;  // the command named after it, if any
            for (int k = i + 1; k < argc && later.empty(); ++k)
                for (const std::string& c : commandNames())
                    if (argv[k] == c) later = c;
            for (const CLI::App* command :
                 app.get_subcommands([](const CLI::App*) { return true; })) {
                if (!optionNamed(command, word) || (!later.empty() && command->get_name() != later))
                    continue;
                const std::string flag = word.substr(0, word.find('='));
                return refuse(flag + " is an option of " + command->get_name() +
                              " and goes after it: rowpack " + command->get_name() + " " + flag +
                              " ... (rowpack " + command->get_name() + " --help)");
            }
            std::vector<std::string> flags = flagsOf(&app);
            for (const CLI::App* command :
                 app.get_subcommands([](const CLI::App*) { return true; })) {
                const std::vector<std::string> more = flagsOf(command);
                flags.insert(flags.end(), more.begin(), more.end());
            }
            const std::string flag = word.substr(0, word.find('='));
            const std::string meant = likelyMeant(flag, flags);
            return refuse(flag + ": unknown option" +
                          (meant.empty() ? "" : "; did you mean " + meant + "?") +
                          " (rowpack --help)");
        }
        const std::vector<std::string> names = commandNames();
        if (std::find(names.begin(), names.end(), word) != names.end()) return -1;
        const std::string meant = likelyMeant(word, names);
        return refuse(word + ": unknown command; " +
                      (meant.empty() ? "" : "did you mean " + meant + "? ") + "the commands are " +
                      commandList() + " (rowpack --help)");
    }
    return -1;
}

// The first word of argv that names a command, or null.
const CLI::App* commandIn(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; }))
            if (argv[i] == c->get_name()) return c;
    return nullptr;
}

// The first option word of argv that neither `command` nor the program
// knows (values of known options skipped), or "".
std::string unknownOption(const CLI::App& app, const CLI::App& command, int argc, char** argv) {
    bool seen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return "";
        if (word == command.get_name() && !seen) {
            seen = true;
            continue;
        }
        if (word.size() < 2 || word[0] != '-') continue;
        const CLI::Option* o = optionNamed(&command, word);
        if (!o) o = optionNamed(&app, word);
        if (!o) return word.substr(0, word.find('='));
        if (takesValue(o, word)) ++i;
    }
    return "";
}

// CLI11's message for `e`, made one line of the tool's own.
std::string reworded(const CLI::App& app, const CLI::App* command, const CLI::ParseError& e,
                     int argc, char** argv) {
    const std::string name = command ? command->get_name() : "";
    const std::string help = command ? "(rowpack " + name + " --help)" : "(rowpack --help)";
    std::string what = e.what();
    what = what.substr(0, what.find('\n'));
    if (!command && dynamic_cast<const CLI::RequiredError*>(&e))
        return "give a command: " + commandList() + " (rowpack --help)";
    if (command && dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const std::string word = unknownOption(app, *command, argc, argv);
        if (word.empty())
            return name + ": more files than it takes (" + what.substr(what.find(':') + 2) +
                   " left over) " + help;
        std::vector<std::string> flags = flagsOf(command);
        const std::vector<std::string> global = flagsOf(&app);
        flags.insert(flags.end(), global.begin(), global.end());
        const std::string meant = likelyMeant(word, flags);
        if (!meant.empty())
            return name + ": " + word + ": unknown option; did you mean " + meant + "? " + help;
        for (const CLI::App* other : app.get_subcommands([](const CLI::App*) { return true; }))
            if (other != command && optionNamed(other, word))
                return name + ": " + word + " is an option of " + other->get_name() + ", not of " +
                       name + " " + help;
        return name + ": " + word + ": unknown option " + help;
    }
    if (command && dynamic_cast<const CLI::RequiredError*>(&e))
        for (const CLI::Option* o : command->get_options())
            if (o->get_positional() && o->get_required() && o->count() == 0) {
                const std::string& about = o->get_description();
                const std::size_t colon = about.find(':');
                return name + ": give " +
                       (colon == std::string::npos ? o->get_name() : about.substr(0, colon)) + " " +
                       help;
            }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.find(':') != std::string::npos)
        return (command ? name + ": " : "") + what.substr(0, what.find(':')) + " needs a value " +
               help;
    if (const std::size_t at = what.find(": takes "); at != std::string::npos)
        what.erase(at, 1);  // our validator's
    if (!what.empty())
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return (command ? name + ": " : "") + what + " " + help;
}

}  // namespace

int parseArguments(CLI::App& app, int argc, char** argv) {
    const int early = checkBeforeCommand(app, argc, argv);
    if (early >= 0) return early;
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        return refuse(reworded(app, commandIn(app, argc, argv), e, argc, argv));
    }
    if (app.get_option("--quiet")->count() && app.get_option("--verbose")->count())
        return refuse("-q says errors only and -v says more; give one of them");
    return -1;
}

}  // namespace rowpack_tool
