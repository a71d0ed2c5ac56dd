// rowpack encode: PNM and PNG images into one PackBits TIFF, a page each.

#include <algorithm>
#include <optional>

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/output_format.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_writer.h"
#include "io/errors.h"
#include "io/output_file.h"

namespace rowpack_tool {

namespace {

// The format of encode's output, which is always a TIFF: a name or --format
// that says otherwise is refused.
void checkEncodeTarget(const std::string& out, const ConvertOptions& options) {
    if (chooseFormat(out, options.format, OutputFormat::Tiff) == OutputFormat::Tiff) return;
    if (!options.format.empty())
        throw BadInput("--format " + options.format, std::string("rowpack encode writes TIFF; ") + kDecodeWrites);
    throw BadInput(out, "would be a TIFF named like a " + extensionOf(out) + " file; name it .tif or .tiff");
}

// Every input opened before the output is made, so that one the tool cannot
// read stops the command with nothing written; `worstCase` gets the most
// bytes their pages can take in the TIFF.
std::vector<OpenImage> openInputs(const std::vector<std::string>& inputs, const std::string& out, RunState& run,
                                  std::uint64_t& worstCase) {
    if (std::count(inputs.begin(), inputs.end(), "-") > 1)
        throw BadInput("-", "standard input can be read only once; give it once");
    std::vector<OpenImage> images;
    worstCase = 0;
    for (const std::string& in : inputs) {
        images.push_back(openImage(InputFile::open(in), &run.notes, run.options.dropAlpha));
        refuseSameFile(in, out);
        worstCase += TiffRowWriter::worstCaseBytes(images.back().reader->format());
    }
    return images;
}

// Writes every image of `image` (a PNM stream may hold several), read from
// `in`, as pages of `tiff`; `last` when no input follows.
void writePages(TiffFile& tiff, OpenImage& image, const std::string& in, bool last, RunState& run) {
    for (std::uint32_t n = 1;; ++n) {
        const ImageFormat& f = image.reader->format();
        TiffRowWriter writer(tiff, f);
        Progress progress("encode " + inputName(in), f.height, run.rows);
        copyRows(in, *image.reader, writer, &progress);
        const bool more = image.pnm && PnmReader::moreImages(*image.file);
        if (more || !last)
            writer.finishPage();
        else
            writer.finish();
        if (!more) {
            if (n > 1)
                run.notes.add(image.file->name() + ": held " + std::to_string(n) + " images, written as " +
                              std::to_string(n) + " pages");
            return;
        }
        image.reader = openPnm(*image.file, &run.notes, run.options.dropAlpha);
    }
}

// PNM or PNG `inputs` to the TIFF `out`, a page for each image.
void encodeInputs(const std::vector<std::string>& inputs, const std::string& out, RunState& run) {
    checkEncodeTarget(out, run.options);
    if (out == "-") refuseTerminalOutput();
    std::uint64_t worstCase = 0;
    std::vector<OpenImage> images = openInputs(inputs, out, run, worstCase);
    OutputFile output(out, OutputFile::Delivery::Whole);
    auto tiff = TiffFile::createOnFd(output.fd(), output.name(), TiffRowWriter::needsBigTiff(worstCase));
    for (std::size_t k = 0; k < images.size(); ++k) {
        writePages(*tiff, images[k], inputs[k], k + 1 == images.size(), run);
        images[k].reader.reset();
        images[k].file.reset();
    }
    output.commit();
}

void encodeFile(const std::string& in, const std::string& out, RunState& run) { encodeInputs({in}, out, run); }

}  // namespace

void encodeCommand(const std::vector<std::string>& inputs, const std::string& out, const ConvertOptions& options) {
    RunState run;
    run.options = options;
    encodeInputs(inputs, out, run);
    run.notes.print();
}

int encodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options) {
    if (!options.format.empty() && parseFormat(options.format) != OutputFormat::Tiff)
        throw BadInput("--format " + options.format, std::string("rowpack encode writes TIFF; ") + kDecodeWrites);
    return convertMany({"encode", encodeFile, "tif"}, inputs, dir, threads, options);
}

}  // namespace rowpack_tool
