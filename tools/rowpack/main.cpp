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

#include "batch.h"
#include "budget.h"
#include "commands.h"
#include "errors.h"

namespace {

// BadInput and command line errors end in 2, other exceptions in 1. The help text in kExitStatus
// states the same numbers, so the two must change together.
constexpr int kExitBadInput = 2;
constexpr int kExitFailure = 1;

std::string versionText() {
    // libtiff says "LIBTIFF, Version 4.5.0\n...": keep the number.
    std::string tiff = TIFFGetVersion();
    // If there is no newline, find gives npos and substr keeps the whole text.
    tiff = tiff.substr(0, tiff.find('\n'));
    const std::size_t digit = tiff.find_first_of("0123456789");
    if (digit != std::string::npos) tiff = tiff.substr(digit);
    // The library is loaded at run time, so it may not be the one built against.
    return "rowpack " ROWPACK_VERSION_STRING " (librowpack " + std::string(CCompressionClass::Version()) +
           " loaded, built with " ROWPACK_VERSION_STRING "; libtiff " + tiff + ", libpng " +
           png_get_libpng_ver(nullptr) + ")";
}

const char* const kExitStatus =
    "\nExit status: 0 done, 2 bad input (a file rowpack cannot read, an image the output\n"
    "format cannot hold, or a wrong command line), 1 any other failure.";

// main checks the first word against this list before the parser sees it. A command registered
// with addCommand but absent here would be refused as unknown.
constexpr const char* kCommands[] = {"encode", "decode", "runs", "demo"};

// A subcommand whose --help ends with `footer`, the exit statuses and what a
// failure leaves behind.
CLI::App* addCommand(CLI::App& app, const char* name, const char* summary, const char* footer,
                     const char* leaves) {
    CLI::App* command = app.add_subcommand(name, summary);
    // The footer is joined in a fixed order: the command's own text, the exit statuses shared by
    // all commands, then what a failure leaves behind.
    command->footer(std::string(footer) + kExitStatus + "\n" + leaves);
    return command;
}

// What encode and decode take: IN OUT, or -o DIR and any number of inputs.
struct Conversion {
    std::vector<std::string> files;
    // Empty unless -o names a directory; convert() chooses between one conversion and many by this
    // alone.
    std::string dir;
    // 0 means that -j was not given, since the option accepts only 1 to 256. convert() then asks
    // for the number of cores.
    unsigned jobs = 0;
    // Set by addConversion and tested by convert() to learn whether -j was on the command line, so
    // registration has to come first.
    CLI::Option* jobsOption = nullptr;
    rowpack_tool::ConvertOptions options;
};

// FILES of encode or decode: IN OUT, or with `severalInputs` IN... OUT.
void addConversion(CLI::App* command, Conversion& c, const char* what, bool severalInputs) {
    // The parser keeps references to the fields of c and fills them in during parse(), so c must
    // stay alive and in place until then.
    command->add_option("FILES", c.files,
                        std::string(severalInputs ? "IN... OUT" : "IN OUT") + ": the " + what +
                            " to read and the file to write ('-' for\n"
                            "standard input or output); with -o, every FILE is an input")
        ->required();
    command->add_option("-o,--output-dir", c.dir, "write each input into DIR, named after it with the new extension")
        ->type_name("DIR");
    c.jobsOption = command->add_option("-j,--jobs", c.jobs, "with -o: worker threads (default: the number of cores)")
                       ->check(CLI::Range(1, 256))
                       ->type_name("N");
    command->add_option("--format", c.options.format,
                        "the output format, where the name does not say it: pbm, pgm, ppm, pnm,\n"
                        "pam or png (decode), tiff (encode)")
        ->type_name("NAME");
}

using ConvertOne = void (*)(const std::vector<std::string>&, const std::string&, const rowpack_tool::ConvertOptions&);
using ConvertMany = int (*)(const std::vector<std::string>&, const std::string&, unsigned,
                            const rowpack_tool::ConvertOptions&);

// Runs encode or decode once (with `severalInputs`, on every FILE but the
// last, into the last), or over many files with -o.
int convert(const char* name, const Conversion& c, bool severalInputs, ConvertOne one, ConvertMany many) {
    // With -o there is no output among the files, so the whole list goes to the batch function and
    // its return value becomes the exit status.
    if (!c.dir.empty()) return many(c.files, c.dir, c.jobs ? c.jobs : rowpack_tool::availableCores(), c.options);
    // Reached only without -o, where a thread count would have no effect; it is refused rather
    // than ignored.
    if (*c.jobsOption)
        throw rowpack_tool::BadInput(name, "-j N runs many files at once and needs -o DIR to write them into");
    // For encode, a.pbm b.pbm out.tif passes, because two or more names are enough. Decode needs
    // exactly two, so the same three names are refused there.
    if (c.files.size() < 2 || (!severalInputs && c.files.size() != 2))
        throw rowpack_tool::BadInput(name, std::string("give ") + (severalInputs ? "IN... OUT" : "IN and OUT") +
                                               ", or -o DIR and any number of inputs (rowpack " + name + " --help)");
    // The last name is the output and those before it are the inputs. The size check above
    // guarantees at least one input, and keeps back() and end() - 1 valid.
    one(std::vector<std::string>(c.files.begin(), c.files.end() - 1), c.files.back(), c.options);
    return 0;
}

// Gives decodeCommand, which takes a single input, the signature that convert() expects. Taking
// front() loses nothing, because convert() has already insisted on one input and one output for
// decode.
void decodeOne(const std::vector<std::string>& in, const std::string& out, const rowpack_tool::ConvertOptions& o) {
    rowpack_tool::decodeCommand(in.front(), out, o);
}

// Reports a failed command in one line, after what it printed on stdout.
int fail(const char* message, int status) {
    // Standard output is buffered, so without this flush the error line could appear ahead of rows
    // printed before the failure when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "rowpack: %s\n", rowpack_tool::printable(message).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A first word that is no command is named, with the commands there are
    // (the --max options before it take a value each).
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // In '--max-pixels 5000 encode' the 5000 is a value and is stepped over; otherwise it
        // would be reported as an unknown command. '--max-pixels=5000' carries its value in the
        // same word, so nothing more is skipped.
        if (word.rfind("--max-", 0) == 0 && word.find('=') == std::string::npos) ++i;
        // Other options, such as --help, are left for the parser to judge. An empty argument has a
        // null character here, so it goes on to the command check.
        if (word[0] == '-') continue;
        if (std::find(std::begin(kCommands), std::end(kCommands), word) == std::end(kCommands)) {
            std::fprintf(stderr,
                         "rowpack: %s: unknown command; the commands are encode, decode, runs and demo "
                         "(rowpack --help)\n",
                         rowpack_tool::printable(word).c_str());
            return kExitBadInput;
        }
        // Only the first word that is not an option can be the command; later ones are file names
        // or option values.
        break;
    }

    CLI::App app{"rowpack: encode images as PackBits TIFF and decode them back, every row "
                 "through the rowpack library.",
                 "rowpack"};
    app.set_version_flag("--version", versionText());
    // Exactly one command must be given, which the dispatch at the end of main relies on.
    app.require_subcommand(1);
    app.footer("The --max options may come after the command too; going over one is bad input.\n"
               "Run 'rowpack COMMAND --help' for one command, 'rowpack demo' to see it work.");

    // The budgets: what one input may make rowpack spend, whatever it claims.
    rowpack_tool::Limits& limits = rowpack_tool::limits();
    // capture_default_str() records the value the field holds at this moment for the help text, so
    // defaults have to be in place before registration.
    app.add_option("--max-pixels", limits.pixels, "refuse images of more pixels than this")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-memory", limits.memoryMiB, "MiB of buffers one input may hold (each, with -o)")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-work", limits.work, "bytes a TIFF may decode to per byte of the file")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-pages", limits.pages, "pages of a TIFF that --all-pages may decode")
        ->capture_default_str()->check(CLI::PositiveNumber);
    // The upper bound of 2^40 MiB is 2^60 bytes, so the figure converted to bytes still fits in 64
    // bits.
    app.add_option("--max-spool", limits.spoolMiB, "MiB of a TIFF read from a pipe or device (held in memory or a temporary file)")
        ->capture_default_str()->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 40));
    // Lets a --max option written after the command reach the main parser. Subcommands inherit
    // this setting when they are created, so it must come before the addCommand calls.
    app.fallthrough();

    // Shared by runs and demo, which is possible because only one command runs. It stays empty
    // when demo is given no image.
    std::string in;
    bool json = false;
    // Both commands register their options on every run, so each needs fields of its own. These
    // objects must outlive parse(), which stores into them.
    Conversion encoding, decoding;
    const char* const noPartialOutput =
        "A failed command leaves no output file behind and no partial image on standard\n"
        "output (but see 'Pipes').";

    CLI::App* encode = addCommand(app, "encode", "Encode PBM, PGM, PPM or PNG images as a PackBits TIFF",
        "Reads P4, P5 and P6 with any maxval (1, 3, 15, 255 and 65535 kept as 1-, 2-,\n"
        "4-, 8- and 16-bit; others scaled to 8 or 16 bits), and every PNG: 16-bit\n"
        "samples kept, alpha and tRNS transparency kept as unassociated alpha (unless\n"
        "--drop-alpha), a palette as a palette TIFF of the PNG's depth. Writes a\n"
        "baseline TIFF in PackBits strips of about 8 KiB of rows, with the PNG's\n"
        "resolution (pHYs), or 72 dpi. Each image becomes a page: several inputs, or\n"
        "a PNM file holding several images, make a multi-page TIFF.\n"
        "\n"
        "Pipes: IN '-' is standard input (PNM and PNG stream in). OUT '-' is standard\n"
        "output: the TIFF is assembled in a temporary file with no name and copied out\n"
        "once it is complete; never to a terminal. If the far end closes or a write\n"
        "fails while it is copied out, what was written stays written, and the exit\n"
        "status says so.\n"
        "\n"
        "Many files: with -o DIR every FILE is an input, written to DIR/NAME.tif, on -j N\n"
        "threads. One file's failure does not stop the others: each gets a line on\n"
        "stderr, a summary line ends the run, and the exit status is 2 if any input was\n"
        "bad, otherwise 1 if anything else failed.",
        noPartialOutput);
    // The last argument only words the help text here; the rule itself is applied by convert(), so
    // the same value must be passed in the call below. The same goes for decode.
    addConversion(encode, encoding, "images", true);
    encode->add_flag("--drop-alpha", encoding.options.dropAlpha,
                     "drop a PNG's transparency (alpha channel or tRNS) instead of keeping it");

    CLI::App* decode = addCommand(app, "decode", "Decode a PackBits TIFF to PBM, PGM, PPM, PAM or PNG",
        "Reads PackBits TIFFs in strips or tiles, samples contiguous or planar-\n"
        "separate, either fill order and byte order: grey of 1 to 16 bits (either\n"
        "sense), palette of 1 to 16 bits (written as RGB), RGB of up to 16 bits, CMYK\n"
        "(made RGB as libtiff does, with a note) and 8-bit YCbCr, subsampled or not,\n"
        "each with or without alpha (associated or not). The Orientation tag is\n"
        "applied, as viewers do. Without --page or --all-pages, the first page is\n"
        "decoded, with a note if there are more.\n"
        "\n"
        "Writes the format that OUT's extension or --format names: .pbm, .pgm, .ppm,\n"
        ".pnm (P4, P5 or P6, as the image is), .pam or .png, at the image's depth\n"
        "(maxval up to 65535; PNG of 1 to 16 bits), with alpha in PAM and PNG (made\n"
        "unassociated) and dropped with a note in PBM, PGM and PPM; the resolution as\n"
        "PNG's pHYs. Bilevel and grey images widen into .ppm, bilevel into .pgm (0 and\n"
        "255); what a format cannot hold (RGB into .pgm, anything but bilevel into\n"
        ".pbm) is refused, never written as another.\n"
        "\n"
        "Pipes: IN may be '-', a pipe, a FIFO or a device: the TIFF is first read into\n"
        "memory (past 64 MiB into a temporary file with no name), up to --max-spool\n"
        "MiB; a stream that does not start as a TIFF is refused at once. OUT '-' is standard\n"
        "output (PNM unless --format says otherwise): every row is decoded once before\n"
        "the first byte goes out, so a bad TIFF writes nothing there. If the far end\n"
        "closes or a write fails midway, what was written stays written, and the exit\n"
        "status says so. Never to a terminal.\n"
        "\n"
        "Many files: with -o DIR and --format, every FILE is an input, written to\n"
        "DIR/NAME.FORMAT, on -j N threads; failures as for encode.",
        noPartialOutput);
    addConversion(decode, decoding, "PackBits TIFF", false);
    // The option is kept in a variable so that --all-pages can name it as its opposite.
    CLI::Option* page = decode->add_option("--page", decoding.options.page,
                                           "decode page N, counting from 0 as tiffcp and libtiff do");
    // A negative number is refused, so the default of -1 in ConvertOptions can only mean that no
    // page was asked for.
    page->check(CLI::NonNegativeNumber);
    // excludes() makes the parser reject --page together with --all-pages, so the decoder is not
    // asked for both.
    decode->add_flag("--all-pages", decoding.options.allPages,
                     "decode every page: into one file each when OUT holds %d (out-%d.png, or\n"
                     "%03d for 000, 001, ...; pages from 0), else all into one multi-image PNM")
        ->excludes(page);
    decode->add_flag("--keep-orientation", decoding.options.keepOrientation,
                     "write rows in stored order, ignoring the Orientation tag");

    CLI::App* runs = addCommand(app, "runs", "Print the runs of black pixels of a bilevel image",
        "Prints one line per row on standard output, 'ROW: START-END START-END ...',\n"
        "with rows and pixels counted from 0 and END one past the run's last pixel.\n"
        "IN '-' is standard input.",
        "Lines go to standard output as the rows are read: on a bad row, those before\n"
        "it have been printed.");
    // Required here, whereas demo leaves its IN optional and falls back on the built-in sample.
    runs->add_option("IN", in, "PBM or bilevel PackBits TIFF to read")->required();
    runs->add_flag("--json", json, "print JSON lines: {\"row\":ROW,\"runs\":[[START,END],...]}");

    CLI::App* demo = addCommand(app, "demo", "Round-trip a sample image and print sizes and speed",
        "Encodes the image into a PackBits TIFF in memory, decodes it back, checks that\n"
        "every row is identical, and prints the sizes, the compression ratio and the\n"
        "throughput. Without IN it uses a crop of a scanned text page built into rowpack;\n"
        "IN '-' is standard input.",
        "It writes no file.");
    demo->add_option("IN", in, "image to use instead of the built-in sample (PBM, PGM, PPM or PNG)");

    try {
        // Fills in the bound variables and marks the chosen command, but runs nothing; the work
        // starts in the next try block.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Success is derived from ParseError, so it has to be caught first, or --help and
        // --version would end with status 2.
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        // exit() prints the message; the status it returns is the parser's own and is dropped in
        // favour of the documented 2.
        app.exit(e);
        return kExitBadInput;
    }

    try {
        // A command converts to true when it was the one parsed. encode and decode return their
        // status, since a batch can finish with failed files without throwing.
        if (*encode) return convert("encode", encoding, true, rowpack_tool::encodeCommand, rowpack_tool::encodeMany);
        if (*decode) return convert("decode", decoding, false, decodeOne, rowpack_tool::decodeMany);
        // runs and demo report failure only by throwing, so coming back from them leads to the 0
        // at the end.
        if (*runs) rowpack_tool::runsCommand(in, json);
        if (*demo) rowpack_tool::demoCommand(in, argv[0]);
    } catch (const rowpack_tool::BadInput& e) {
        return fail(e.what(), kExitBadInput);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler comes before the general one. The
        // fixed text replaces what() because that would not tell the user much.
        return fail("out of memory", kExitFailure);
    } catch (const std::exception& e) {
        return fail(e.what(), kExitFailure);  // Failure and anything unforeseen
    }
    return 0;
}
