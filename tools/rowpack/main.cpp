// The command line: parses the arguments, runs one command and turns its
// failure into one line on stderr and the exit status.

#include <CLI/CLI.hpp>
#include <png.h>
#include <rowpack/codec/compression_class.h>
#include <rowpack/version.h>
#include <tiffio.h>

#include <cstdio>
#include <exception>
#include <string>

#include "budget.h"
#include "commands.h"
#include "errors.h"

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

const char* const kExitStatus =
    "\nExit status: 0 done, 2 bad input (a file rowpack cannot read, or a wrong command\n"
    "line), 1 any other failure. A failed command leaves no output file behind.";

// A subcommand whose --help ends with `footer` and the exit statuses.
CLI::App* addCommand(CLI::App& app, const char* name, const char* summary, const char* footer) {
    CLI::App* command = app.add_subcommand(name, summary);
    command->footer(std::string(footer) + kExitStatus);
    return command;
}

// The IN and OUT arguments of a command that reads one file and writes another.
void addInOut(CLI::App* command, std::string& in, const char* inText, std::string& out, const char* outText) {
    command->add_option("IN", in, inText)->required();
    command->add_option("OUT", out, outText)->required();
}

// Reports a failed command in one line, after what it printed on stdout.
int fail(const char* message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "rowpack: %s\n", rowpack_tool::printable(message).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"rowpack: encode images as PackBits TIFF and decode them back, every row "
                 "through the rowpack library.",
                 "rowpack"};
    app.set_version_flag("--version", versionText());
    app.require_subcommand(1);
    app.footer("The --max options may come after the command too; going over one is bad input.\n"
               "Run 'rowpack COMMAND --help' for one command, 'rowpack demo' to see it work.");

    // The budgets: what one input may make rowpack spend, whatever it claims.
    rowpack_tool::Limits& limits = rowpack_tool::limits();
    app.add_option("--max-pixels", limits.pixels, "refuse images of more pixels than this")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-memory", limits.memoryMiB, "MiB of buffers one command may hold")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--max-work", limits.work, "bytes a TIFF may decode to per byte of the file")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.fallthrough();

    std::string in, out;
    bool json = false;

    CLI::App* encode = addCommand(app, "encode", "Encode a PBM, PGM, PPM or PNG image as a PackBits TIFF",
        "Reads P4, P5 and P6 with maxval up to 255 (P5 with maxval 15 or 1 stays 4-bit\n"
        "or bilevel; other maxvals are scaled to 8 bits), and PNG of up to 8 bits a\n"
        "sample without transparency (palette PNGs become RGB). Writes a baseline TIFF:\n"
        "bilevel, 4- or 8-bit grey or 8-bit RGB, PackBits strips of about 8 KiB of rows.");
    addInOut(encode, in, "image to read; its type is told by its contents", out, "TIFF to write");

    CLI::App* decode = addCommand(app, "decode", "Decode a PackBits TIFF to PNM or PNG",
        "Reads TIFFs in strips with contiguous samples: bilevel, 4- or 8-bit grey,\n"
        "1-, 4- or 8-bit palette (written out as RGB) and 8-bit RGB, either fill order.\n"
        "Writes P4, P5 or P6 (or 1-, 4- or 8-bit grey or RGB PNG); 0 is black. Only the\n"
        "first image of a multi-page TIFF is decoded.");
    addInOut(decode, in, "PackBits TIFF to read", out,
             "image to write: .pbm, .pgm, .ppm or .pnm for PNM, .png for PNG");

    CLI::App* runs = addCommand(app, "runs", "Print the runs of black pixels of a bilevel image",
        "Prints one line per row on standard output, 'ROW: START-END START-END ...',\n"
        "with rows and pixels counted from 0 and END one past the run's last pixel.");
    runs->add_option("IN", in, "PBM or bilevel PackBits TIFF to read")->required();
    runs->add_flag("--json", json, "print JSON lines: {\"row\":ROW,\"runs\":[[START,END],...]}");

    CLI::App* demo = addCommand(app, "demo", "Round-trip a sample image and print sizes and speed",
        "Encodes the image into a PackBits TIFF in memory, decodes it back, checks that\n"
        "every row is identical, and prints the sizes, the compression ratio and the\n"
        "throughput. Without IN it uses a crop of a scanned text page built into rowpack.");
    demo->add_option("IN", in, "image to use instead of the built-in sample (PBM, PGM, PPM or PNG)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitBadInput;
    }

    try {
        if (*encode) rowpack_tool::encodeCommand(in, out);
        if (*decode) rowpack_tool::decodeCommand(in, out);
        if (*runs) rowpack_tool::runsCommand(in, json);
        if (*demo) rowpack_tool::demoCommand(in);
    } catch (const rowpack_tool::BadInput& e) {
        return fail(e.what(), kExitBadInput);
    } catch (const std::bad_alloc&) {
        return fail("out of memory", kExitFailure);
    } catch (const std::exception& e) {
        return fail(e.what(), kExitFailure);  // Failure and anything unforeseen
    }
    return 0;
}
