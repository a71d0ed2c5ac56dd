// rowpack encode: PNM, PAM, PNG and TIFF images into one PackBits TIFF, a
// page each.

#include <algorithm>
#include <optional>

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/output_format.h"
#include "formats/tiff/orientation.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_pages.h"
#include "formats/tiff/tiff_reader.h"
#include "formats/tiff/tiff_writer.h"
#include "io/file_type.h"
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

// A TIFF is read whatever its compression, and its palette kept, as tiffcp
// copies it.
TiffReadOptions encodeReading(const ConvertOptions& o) { return {true, true, o.extraAlpha}; }

// Opens the TIFF in `file` and checks every page's directory; `worstCase`
// gets the most bytes its pages can take.
OpenImage openTiff(std::unique_ptr<InputFile> file, const ConvertOptions& options, std::uint64_t& worstCase) {
    OpenImage image;
    image.tiff = TiffFile::openInput(std::move(file));
    TiffFile& tiff = *image.tiff;
    image.pages = pageCount(tiff);
    checkPageCount(tiff.name(), image.pages);
    for (tdir_t p = 0; p < image.pages; ++p) {
        selectPage(tiff, p, image.pages);
        const TiffDirectory d = readDirectory(tiff, encodeReading(options));
        ImageFormat f = imageFormat(d);
        if (orientationOf(d) >= 5) std::swap(f.width, f.height);
        worstCase += TiffRowWriter::worstCaseBytes(f);
    }
    selectPage(tiff, 0, image.pages);
    return image;
}

// Every input opened before the output is made, so that one the tool cannot
// read stops the command with nothing written; `worstCase` gets the most
// bytes their pages can take in the TIFF.
std::vector<OpenImage> openInputs(const std::vector<std::string>& inputs, RunState& run,
                                  std::uint64_t& worstCase) {
    if (std::count(inputs.begin(), inputs.end(), "-") > 1)
        throw BadInput("-", "standard input can be read only once; give it once");
    std::vector<OpenImage> images;
    worstCase = 0;
    for (const std::string& in : inputs) {
        auto file = InputFile::open(in);
        unsigned char magic[8];
        const std::size_t n = file->peek(magic, sizeof magic);
        if (sniffFileType(magic, n) == FileType::Tiff) {
            images.push_back(openTiff(std::move(file), run.options, worstCase));
        } else {
            images.push_back(openImage(std::move(file), &run.notes, run.options.dropAlpha));
            worstCase += TiffRowWriter::worstCaseBytes(images.back().reader->format());
        }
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
        run.rowsWritten += f.height;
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

// The rows of `source` less their alpha sample (--drop-alpha on a TIFF).
class AlphaDropped : public RowReader {
public:
    AlphaDropped(RowReader& source, const std::string& file)
        : source_(source), format_(source.format()), charge_(file, rowBytes(source.format()), "a row with alpha"),
          row_(rowBytes(source.format())) {
        format_.kind = withoutAlpha(format_.kind);
    }
    const ImageFormat& format() const override { return format_; }
    void readRow(unsigned char* row) override {
        source_.readRow(row_.data());
        dropAlpha(source_.format().kind, format_.width, row_.data(), row);
    }

private:
    RowReader& source_;
    ImageFormat format_;
    MemoryCharge charge_;
    std::vector<unsigned char> row_;
};

// Writes every page of the TIFF `image`, read from `in`, as pages of `tiff`,
// turned as its Orientation says; `last` when no input follows.
void writeTiffPages(TiffFile& tiff, OpenImage& image, const std::string& in, bool last, RunState& run) {
    TiffFile& source = *image.tiff;
    for (tdir_t p = 0; p < image.pages; ++p) {
        if (p > 0) selectPage(source, p, image.pages);
        TiffRowReader reader(source, encodeReading(run.options));
        run.work.spend(source.name(), reader.decodedBytes(), source.size(), reader.workFactor());
        OrientedReader oriented(reader, reader.orientation(), source.name());
        std::optional<AlphaDropped> opaque;
        const bool dropped = run.options.dropAlpha && hasAlpha(oriented.format().kind);
        if (dropped) opaque.emplace(oriented, source.name());
        RowReader& rows = dropped ? static_cast<RowReader&>(*opaque) : oriented;
        const ImageFormat& f = rows.format();
        TiffRowWriter writer(tiff, f);
        Progress progress("encode " + inputName(in), f.height, run.rows);
        copyRows(in, rows, writer, &progress);
        run.rowsWritten += f.height;
        if (p + 1 < image.pages || !last)
            writer.finishPage();
        else
            writer.finish();
        const std::string about = source.name() + (image.pages > 1 ? " page " + std::to_string(p) : "") + ": ";
        if (reader.orientation() != 1)
            run.notes.add(about + "turned as its Orientation (" + std::to_string(reader.orientation()) +
                          ") says; written top row first");
        for (const std::string& text : reader.notes()) run.notes.add(about + text);
        if (dropped) run.notes.add(about + "alpha dropped");
    }
}

// PNM, PAM, PNG or TIFF `inputs` to the TIFF `out`, a page for each image.
void encodeInputs(const std::vector<std::string>& inputs, const std::string& out, RunState& run) {
    checkEncodeTarget(out, run.options);
    if (out == "-") refuseTerminalOutput();
    std::uint64_t worstCase = 0;
    std::vector<OpenImage> images = openInputs(inputs, run, worstCase);
    OutputFile output(out, OutputFile::Delivery::Whole);
    auto tiff = TiffFile::createOnFd(output.fd(), output.name(), TiffRowWriter::needsBigTiff(worstCase));
    for (std::size_t k = 0; k < images.size(); ++k) {
        if (images[k].tiff)
            writeTiffPages(*tiff, images[k], inputs[k], k + 1 == images.size(), run);
        else
            writePages(*tiff, images[k], inputs[k], k + 1 == images.size(), run);
        images[k].reader.reset();
        images[k].file.reset();
        images[k].tiff.reset();
    }
    output.commit();
}

}  // namespace

int encodeCommand(const std::vector<std::string>& inputs, const std::string& out, const ConvertOptions& options) {
    return convertOne({"encode", encodeInputs, "tif"}, inputs, out, options);
}

int encodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options) {
    if (!options.format.empty() && parseFormat(options.format) != OutputFormat::Tiff)
        throw BadInput("--format " + options.format, std::string("rowpack encode writes TIFF; ") + kDecodeWrites);
    return convertMany({"encode", encodeInputs, "tif"}, inputs, dir, threads, options);
}

}  // namespace rowpack_tool
