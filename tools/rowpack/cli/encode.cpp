// rowpack encode: the images of every input the tool reads (input_format.h)
// into one PackBits TIFF, a page each.

#include <algorithm>

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/input_format.h"
#include "cli/output_format.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_writer.h"
#include "io/errors.h"
#include "io/input_file.h"
#include "io/output_file.h"

namespace rowpack_tool {

namespace {

// The format of encode's output, which is always a TIFF: a name or --format
// that says otherwise is refused.
void checkEncodeTarget(const std::string& out, const ConvertOptions& options) {
    if (chooseFormat(out, options.format, OutputFormat::Tiff) == OutputFormat::Tiff) return;
    if (!options.format.empty())
        throw BadInput("--format " + options.format,
                       std::string("rowpack encode writes TIFF; ") + decodeWrites());
    throw BadInput(
        out, "would be a TIFF named like a " + extensionOf(out) + " file; name it .tif or .tiff");
}

// Every input opened before the output is made, so that one the tool cannot
// read stops the command with nothing written; `worstCase` gets the most
// bytes the images known so far can take in the TIFF.
std::vector<std::unique_ptr<ImageSource>> openInputs(const std::vector<std::string>& inputs,
                                                     RunState& run, std::uint64_t& worstCase) {
    if (std::count(inputs.begin(), inputs.end(), "-") > 1)
        throw BadInput("-", "standard input can be read only once; give it once");
    SourceOptions options;
    options.dropAlpha = run.options.dropAlpha;
    options.extraAlpha = run.options.extraAlpha;
    options.notes = &run.notes;
    options.work = &run.work;
    std::vector<std::unique_ptr<ImageSource>> sources;
    worstCase = 0;
    for (const std::string& in : inputs) {
        sources.push_back(openSource(InputFile::open(in), options));
        for (const ImageFormat& f : sources.back()->formatsAhead())
            worstCase += TiffRowWriter::worstCaseBytes(f);
    }
    return sources;
}

// Every image of every input, a page each, into the TIFF `out`.
void encodeInputs(const std::vector<std::string>& inputs, const std::string& out, RunState& run) {
    checkEncodeTarget(out, run.options);
    if (out == "-") refuseTerminalOutput();
    std::uint64_t worstCase = 0;
    std::vector<std::unique_ptr<ImageSource>> sources = openInputs(inputs, run, worstCase);
    OutputFile output(out, OutputFile::Delivery::Whole);
    auto tiff =
        TiffFile::createOnFd(output.fd(), output.name(), TiffRowWriter::needsBigTiff(worstCase));
    for (std::size_t k = 0; k < sources.size(); ++k) {
        RowReader* rows = sources[k]->nextImage();
        while (rows) {
            const ImageFormat f = rows->format();
            TiffRowWriter writer(*tiff, f);
            Progress progress("encode " + inputName(inputs[k]), f.height, run.rows);
            copyRows(inputs[k], *rows, writer, &progress);
            run.rowsWritten += f.height;
            rows = sources[k]->nextImage();
            if (rows || k + 1 < sources.size())
                writer.finishPage();
            else
                writer.finish();
        }
        sources[k].reset();
    }
    output.commit();
}

}  // namespace

int encodeCommand(const std::vector<std::string>& inputs, const std::string& out,
                  const ConvertOptions& options) {
    return convertOne({"encode", encodeInputs, "tif"}, inputs, out, options);
}

int encodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options) {
    if (!options.format.empty() && parseFormat(options.format) != OutputFormat::Tiff)
        throw BadInput("--format " + options.format,
                       std::string("rowpack encode writes TIFF; ") + decodeWrites());
    return convertMany({"encode", encodeInputs, "tif"}, inputs, dir, threads, options);
}

}  // namespace rowpack_tool
