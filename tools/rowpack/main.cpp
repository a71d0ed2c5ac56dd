// rowpack: PackBits TIFF images from the command line, every row encoded and
// decoded by the rowpack library.

#include <CLI/CLI.hpp>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "errors.h"

#ifndef ROWPACK_VERSION
#define ROWPACK_VERSION "unknown"
#endif

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitFailure = 1;

std::string versionText() {
    // libtiff says "LIBTIFF, Version 4.5.0\n...": keep the number.
    std::string tiff = TIFFGetVersion();
    tiff = tiff.substr(0, tiff.find('\n'));
    const std::size_t digit = tiff.find_first_of("0123456789");
    if (digit != std::string::npos) tiff = tiff.substr(digit);
    return "rowpack " ROWPACK_VERSION " (libtiff " + tiff + ", libpng " + png_get_libpng_ver(nullptr) + ")";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"rowpack: encode images as PackBits TIFF and decode them back, every row "
                 "through the rowpack library.",
                 "rowpack"};
    app.set_version_flag("--version", versionText());
    app.require_subcommand(1);
    app.footer("Run 'rowpack COMMAND --help' for one command, 'rowpack demo' to see it work.");

    std::string in, out;
    bool json = false;
    const std::string exitStatus =
        "\nExit status: 0 done, 2 bad input (a file rowpack cannot read, or a wrong command\n"
        "line), 1 any other failure. A failed command leaves no output file behind.";

    CLI::App* encode = app.add_subcommand("encode", "Encode a PBM, PGM, PPM or PNG image as a PackBits TIFF");
    encode->add_option("IN", in, "image to read; its type is told by its contents")->required();
    encode->add_option("OUT", out, "TIFF to write")->required();
    encode->footer(
        "Reads P4, P5 and P6 with maxval up to 255 (P5 with maxval 15 or 1 stays 4-bit\n"
        "or bilevel; other maxvals are scaled to 8 bits), and PNG of up to 8 bits a\n"
        "sample without transparency (palette PNGs become RGB). Writes a baseline TIFF:\n"
        "bilevel, 4- or 8-bit grey or 8-bit RGB, PackBits strips of about 8 KiB of rows." +
        exitStatus);

    CLI::App* decode = app.add_subcommand("decode", "Decode a PackBits TIFF to PNM or PNG");
    decode->add_option("IN", in, "PackBits TIFF to read")->required();
    decode->add_option("OUT", out, "image to write: .pbm, .pgm, .ppm or .pnm for PNM, .png for PNG")
        ->required();
    decode->footer(
        "Reads TIFFs in strips with contiguous samples: bilevel, 4- or 8-bit grey,\n"
        "1-, 4- or 8-bit palette (written out as RGB) and 8-bit RGB, either fill order.\n"
        "Writes P4, P5 or P6 (or 1-, 4- or 8-bit grey or RGB PNG); 0 is black. Only the\n"
        "first image of a multi-page TIFF is decoded." +
        exitStatus);

    CLI::App* runs = app.add_subcommand("runs", "Print the runs of black pixels of a bilevel image");
    runs->add_option("IN", in, "PBM or bilevel PackBits TIFF to read")->required();
    runs->add_flag("--json", json, "print JSON lines: {\"row\":ROW,\"runs\":[[START,END],...]}");
    runs->footer(
        "Prints one line per row on standard output, 'ROW: START-END START-END ...',\n"
        "with rows and pixels counted from 0 and END one past the run's last pixel." +
        exitStatus);

    CLI::App* demo = app.add_subcommand("demo", "Round-trip a sample image and print sizes and speed");
    demo->add_option("IN", in, "image to use instead of the built-in sample (PBM, PGM, PPM or PNG)");
    demo->footer(
        "Encodes the image into a PackBits TIFF in memory, decodes it back, checks that\n"
        "every row is identical, and prints the sizes, the compression ratio and the\n"
        "throughput. Without IN it uses a crop of a scanned text page built into rowpack." +
        exitStatus);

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
        std::fflush(stdout);
        std::fprintf(stderr, "rowpack: %s\n", e.what());
        return kExitBadInput;
    } catch (const rowpack_tool::Failure& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "rowpack: %s\n", e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rowpack: out of memory\n");
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rowpack: %s\n", e.what());
        return kExitFailure;
    }
    return 0;
}
