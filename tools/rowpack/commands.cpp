#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "batch.h"
#include "budget.h"
#include "errors.h"
#include "file_type.h"
#include "input_file.h"
#include "orientation.h"
#include "output_file.h"
#include "output_format.h"
#include "pages.h"
#include "png_io.h"
#include "pnm_io.h"
#include "progress.h"
#include "runs.h"
#include "sample_image.h"
#include "spool.h"
#include "tiff_file.h"
#include "tiff_reader.h"
#include "tiff_writer.h"

namespace rowpack_tool {

namespace {

// Notes for the user, printed once the command has succeeded, so that a
// failure is reported by its one line alone.
class Notes {
public:
    void add(const std::string& text) { texts_.push_back(text); }
    void print() const {
        for (const std::string& text : texts_) std::fprintf(stderr, "rowpack: note: %s\n", printable(text).c_str());
    }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    std::vector<std::string> texts_;
};

// An image file and the reader its first bytes call for.
struct OpenImage {
    std::unique_ptr<InputFile> file;
    std::unique_ptr<RowReader> reader;
    bool pnm = false;  // the file may hold further images (PnmReader::moreImages)
};

// A PNM image; what the user should know goes to `notes`, if given.
std::unique_ptr<PnmReader> openPnm(InputFile& file, Notes* notes) {
    auto pnm = std::make_unique<PnmReader>(file);
    if (pnm->scaled() && notes)
        notes->add(file.name() + ": maxval " + std::to_string(pnm->maxval()) + " scaled to " +
                   (pnm->maxval() > 255 ? "65535" : "255"));
    return pnm;
}

// Opens a PNM or PNG image; what the user should know goes to `notes`, if
// given. `dropAlpha` drops a PNG's transparency instead of keeping it.
OpenImage openImage(std::unique_ptr<InputFile> file, Notes* notes, bool dropAlpha = false) {
    unsigned char magic[8];
    const std::size_t n = file->peek(magic, sizeof magic);
    const std::string& name = file->name();
    if (n == 0) throw BadInput(name, "empty file");
    OpenImage image;
    const FileType type = sniffFileType(magic, n);
    switch (type) {
        case FileType::Pnm:
            image.reader = openPnm(*file, notes);
            image.pnm = true;
            break;
        case FileType::Png: {
            auto png = std::make_unique<PngReader>(*file, dropAlpha);
            if (png->droppedAlpha() && notes) notes->add(name + ": transparency dropped");
            image.reader = std::move(png);
            break;
        }
        case FileType::Tiff:
            throw BadInput(name, "is a TIFF file; rowpack reads PBM, PGM, PPM or PNG here "
                                 "(rowpack decode reads TIFF)");
        default: throw BadInput(name, notWanted("a PBM, PGM, PPM or PNG image", type));
    }
    image.file = std::move(file);
    return image;
}

void refuseSameFile(const std::string& in, const std::string& out) {
    if (in != "-" && out != "-" && sameFile(in, out))
        throw BadInput(out, "is the input file; choose another output");
}

// Passes every row of `in` from `reader` to `writer`; the caller finishes
// the writer. `progress` counts the rows on from `before`.
void copyRows(const std::string& in, RowReader& reader, RowWriter& writer, Progress* progress,
              std::uint64_t before = 0) {
    const ImageFormat& f = reader.format();
    const MemoryCharge charge(in, rowBytes(f), "a row");
    std::vector<unsigned char> row(rowBytes(f));
    for (std::uint32_t y = 0; y < f.height; ++y) {
        reader.readRow(row.data());
        writer.writeRow(row.data());
        if (progress) progress->update(before + y + 1);
    }
}

std::string withCommas(std::uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

constexpr const char* kDecodeWrites = "rowpack decode writes pbm, pgm, ppm, pnm, pam and png";

// The format of encode's output, which is always a TIFF: a name or --format
// that says otherwise is refused.
void checkEncodeTarget(const std::string& out, const ConvertOptions& options) {
    if (chooseFormat(out, options.format, OutputFormat::Tiff) == OutputFormat::Tiff) return;
    if (!options.format.empty())
        throw BadInput("--format " + options.format, std::string("rowpack encode writes TIFF; ") + kDecodeWrites);
    throw BadInput(out, "would be a TIFF named like a " + extensionOf(out) + " file; name it .tif or .tiff");
}

// The format of decode's output: the name's or --format's, PNM for "-".
OutputFormat decodeTarget(const std::string& out, const ConvertOptions& options) {
    const OutputFormat format = chooseFormat(
        out, options.format, out == "-" ? std::optional<OutputFormat>(OutputFormat::Pnm) : std::nullopt);
    if (format == OutputFormat::Tiff)
        throw BadInput(out == "-" ? "--format " + options.format : out,
                       std::string("would be a TIFF; ") + kDecodeWrites + " (rowpack encode writes TIFF)");
    return format;
}

// PNM or PNG `inputs` to the TIFF `out`, a page for each image (a PNM
// stream may hold several); `rows`, if given, is a batch's count of rows done.
void encodeInputs(const std::vector<std::string>& inputs, const std::string& out, const ConvertOptions& options,
                  Notes& notes, std::atomic<std::uint64_t>* rows) {
    checkEncodeTarget(out, options);
    if (out == "-") refuseTerminalOutput();
    if (std::count(inputs.begin(), inputs.end(), "-") > 1)
        throw BadInput("-", "standard input can be read only once; give it once");
    // Every input is opened before the output is made, so that one the tool
    // cannot read stops the command with nothing written.
    std::vector<OpenImage> images;
    std::uint64_t worstCase = 0;
    for (const std::string& in : inputs) {
        images.push_back(openImage(InputFile::open(in), &notes, options.dropAlpha));
        refuseSameFile(in, out);
        worstCase += TiffRowWriter::worstCaseBytes(images.back().reader->format());
    }
    OutputFile output(out, OutputFile::Delivery::Whole);
    auto tiff = TiffFile::createOnFd(output.fd(), output.name(), TiffRowWriter::needsBigTiff(worstCase));
    for (std::size_t k = 0; k < images.size(); ++k) {
        OpenImage& image = images[k];
        for (std::uint32_t n = 1;; ++n) {
            const ImageFormat& f = image.reader->format();
            TiffRowWriter writer(*tiff, f);
            Progress progress("encode " + inputName(inputs[k]), f.height, rows);
            copyRows(inputs[k], *image.reader, writer, &progress);
            const bool more = image.pnm && PnmReader::moreImages(*image.file);
            if (more || k + 1 < images.size())
                writer.finishPage();
            else
                writer.finish();
            if (!more) {
                if (n > 1)
                    notes.add(image.file->name() + ": held " + std::to_string(n) + " images, written as " +
                              std::to_string(n) + " pages");
                break;
            }
            image.reader = openPnm(*image.file, &notes);
        }
        image.reader.reset();
        image.file.reset();
    }
    output.commit();
}

void encodeFile(const std::string& in, const std::string& out, const ConvertOptions& options, Notes& notes,
                std::atomic<std::uint64_t>* rows) {
    encodeInputs({in}, out, options, notes, rows);
}

// Makes page `page` (from 0) of `tiff` the current one. Throws BadInput.
// The page after the current one is read from the link the current one
// holds: TIFFSetDirectory walks from the first page, so pages picked by it
// one after another would take time quadratic in their number.
void selectPage(TiffFile& tiff, tdir_t page, tdir_t pages) {
    if (page >= pages)
        throw BadInput(tiff.name(), "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                        ", counted from 0; there is no page " + std::to_string(page));
    TIFF* t = tiff.tiff();
    const bool next = page > 0 && TIFFCurrentDirectory(t) == page - 1;
    if (!(next ? TIFFReadDirectory(t) : TIFFSetDirectory(t, page)))
        throw BadInput(tiff.name(), "page " + std::to_string(page) + " cannot be read (libtiff: " +
                                        tiff.libtiffError() + ")");
}

// Decodes the current page of `tiff` in `format` into `out` (`target`
// names it), in display order unless options.keepOrientation; with no
// `out`, only decodes every row and checks that `format` can hold the image.
// `page` names the page in notes, if not empty; `work` counts the bytes
// decoded from the file so far. Returns where the file says a further
// image starts (0 for none).
std::uint64_t decodePage(TiffFile& tiff, std::FILE* out, const std::string& target, OutputFormat format,
                         const ConvertOptions& options, const std::string& page, Notes& notes, std::uint64_t& work,
                         std::atomic<std::uint64_t>* rows) {
    TiffRowReader reader(tiff);
    // The work limit holds for the whole file, whatever its pages share.
    work += reader.decodedBytes();
    if (work / limits().work > tiff.size())
        throw BadInput(tiff.name(), "its pages decode to " + std::to_string(work) + " bytes from a file of " +
                                        std::to_string(tiff.size()) + ", over the work limit of " +
                                        std::to_string(limits().work) +
                                        " bytes per byte of the file (raise it with --max-work N)");
    OrientedReader oriented(reader, options.keepOrientation ? 1 : reader.orientation(), tiff.name());
    const ImageFormat& f = oriented.format();
    Progress progress("decode " + tiff.name() + page, f.height, rows);
    if (!out) {
        storedKind(f.kind, format, target);  // refuses what the format cannot hold
        const MemoryCharge charge(tiff.name(), rowBytes(reader.format()), "a row");
        std::vector<unsigned char> row(rowBytes(reader.format()));
        for (std::uint32_t y = 0; y < reader.format().height; ++y) {
            reader.readRow(row.data());
            progress.update(y + 1);
        }
        return reader.nextImage();
    }
    auto writer = makeImageWriter(format, out, f, target);
    copyRows(tiff.name(), oriented, *writer, &progress);
    writer->finish();
    const std::string about = tiff.name() + page + ": ";
    if (hasAlpha(f.kind) && format != OutputFormat::Pam && format != OutputFormat::Png)
        notes.add(about + "alpha channel dropped (PBM, PGM and PPM have none; write .pam or .png to keep it)");
    for (const std::string& text : reader.notes()) notes.add(about + text);
    return reader.nextImage();
}

void decodeFile(const std::string& in, const std::string& out, const ConvertOptions& options, Notes& notes,
                std::atomic<std::uint64_t>* rows) {
    const OutputFormat format = decodeTarget(out, options);
    if (out == "-") refuseTerminalOutput();
    const bool pattern = options.allPages && out != "-" && isPagePattern(out);
    if (options.allPages && !pattern && format == OutputFormat::Png)
        throw BadInput(out, "a PNG holds one image; name one file per page with %d, such as page-%d.png, "
                            "or write all pages to one .pnm or .pam");
    auto tiff = TiffFile::openRead(in);
    const std::string name = tiff->name();  // a copy: the handle is replaced below
    const tdir_t pages = TIFFNumberOfDirectories(tiff->tiff());
    if (options.allPages && pages > limits().pages)
        throw BadInput(name, "has " + std::to_string(pages) + " pages, over the page limit of " +
                                 std::to_string(limits().pages) + " (raise it with --max-pages N)");
    std::vector<tdir_t> wanted;
    for (tdir_t p = 0; p < pages && options.allPages; ++p) wanted.push_back(p);
    if (!options.allPages) wanted.push_back(options.page >= 0 ? static_cast<tdir_t>(options.page) : 0);
    const bool choose = options.allPages || options.page >= 0;
    const auto label = [&](tdir_t p) { return options.allPages && pages > 1 ? " page " + std::to_string(p) : ""; };
    std::uint64_t work = 0;
    if (out == "-") {
        // Standard output cannot take back what it was given: every page is
        // decoded once before the first byte goes out, then again from a
        // fresh handle.
        for (tdir_t p : wanted) {
            if (choose) selectPage(*tiff, p, pages);
            decodePage(*tiff, nullptr, "standard output", format, options, label(p), notes, work, rows);
        }
        auto again = tiff->reopen();
        tiff = std::move(again);
        work = 0;
    }
    // Each page into its own file or all into one stream; the files are
    // committed together, once every page has decoded.
    std::vector<std::unique_ptr<OutputFile>> outputs;
    std::uint64_t nextImage = 0;
    for (tdir_t p : wanted) {
        if (choose) selectPage(*tiff, p, pages);
        if (pattern || outputs.empty()) {
            const std::string target = pattern ? pageName(out, p) : out;
            refuseSameFile(in, target);
            outputs.push_back(std::make_unique<OutputFile>(target, OutputFile::Delivery::Stream));
        }
        nextImage = decodePage(*tiff, outputs.back()->stream(), outputs.back()->name(), format, options, label(p),
                               notes, work, rows);
    }
    for (auto& output : outputs) output->commit();
    if (!choose && pages > 1)
        notes.add(name + ": holds " + std::to_string(pages) + " pages; decoded the first (page 0; --page N picks "
                         "another, --all-pages decodes them all)");
    else if (!choose && nextImage && nextImage >= tiff->size())
        notes.add(name + ": its link to a further image points past the end of the file; ignored");
}

using ConvertFile = void (*)(const std::string&, const std::string&, const ConvertOptions&, Notes&,
                             std::atomic<std::uint64_t>*);

// `dir` without the slashes it may end in ("/" stays).
std::string directoryName(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// `path`'s last component without its extension.
std::string stem(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

int convertMany(const char* command, ConvertFile convert, const std::vector<std::string>& inputs,
                const std::string& dirArg, unsigned threads, const ConvertOptions& options,
                const std::string& extension) {
    const std::string dir = directoryName(dirArg);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw BadInput("-o " + dirArg, "not a directory; -o names an existing directory to write into");
    for (const std::string& in : inputs)
        if (in == "-")
            throw BadInput("-", "standard input cannot be one of many inputs; give it alone, without -o");

    // Outputs named after their inputs; a second input with the same name fails.
    std::vector<BatchJob> jobs;
    std::map<std::string, std::string> firstInput;  // output -> the input that makes it
    std::map<std::size_t, std::string> clashes;     // job -> the input that made its output first
    for (const std::string& in : inputs) {
        BatchJob job{in, (dir == "/" ? "" : dir) + "/" + stem(in) + "." + extension};
        const auto [it, fresh] = firstInput.emplace(job.out, in);
        if (!fresh) clashes[jobs.size()] = it->second;
        jobs.push_back(std::move(job));
    }
    const BatchResult result = runBatch(command, jobs, threads, [&](const BatchJob& job, BatchFileContext& context) {
        const auto clash = clashes.find(static_cast<std::size_t>(&job - jobs.data()));
        if (clash != clashes.end())
            throw BadInput(job.in, "would be written to " + job.out + " too (the output of " + clash->second +
                                       "); rename one of them");
        Notes notes;
        convert(job.in, job.out, options, notes, context.rows);
        context.notes = notes.texts();
    });
    return result.exitCode();
}

}  // namespace

void encodeCommand(const std::vector<std::string>& inputs, const std::string& out, const ConvertOptions& options) {
    Notes notes;
    encodeInputs(inputs, out, options, notes, nullptr);
    notes.print();
}

void decodeCommand(const std::string& in, const std::string& out, const ConvertOptions& options) {
    Notes notes;
    decodeFile(in, out, options, notes, nullptr);
    notes.print();
}

int encodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options) {
    if (!options.format.empty() && parseFormat(options.format) != OutputFormat::Tiff)
        throw BadInput("--format " + options.format, std::string("rowpack encode writes TIFF; ") + kDecodeWrites);
    return convertMany("encode", encodeFile, inputs, dir, threads, options, "tif");
}

int decodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options) {
    if (options.format.empty())
        throw BadInput("-o " + dir, "say which format to write with --format pbm, pgm, ppm, pnm, pam or png");
    const OutputFormat format = parseFormat(options.format);
    if (format == OutputFormat::Tiff)
        throw BadInput("--format " + options.format,
                       std::string("would be a TIFF; ") + kDecodeWrites + " (rowpack encode writes TIFF)");
    return convertMany("decode", decodeFile, inputs, dir, threads, options, formatName(format));
}

void runsCommand(const std::string& in, bool json) {
    const auto notBilevel = [&](const std::string& what) {
        return BadInput(inputName(in), "not a bilevel image (it is " + what +
                                "); rowpack runs reads PBM or bilevel TIFF");
    };
    // Each row's line is written as soon as it is made. If a later row
    // fails, the rows before it are on stdout and the message says so.
    std::uint32_t printed = 0;
    const auto printRows = [&](std::uint32_t height, const auto& nextRuns) {
        Progress progress("runs " + in, height);
        try {
            for (; printed < height; ++printed) {
                writeRunsLine(stdout, printed, nextRuns(), json);
                progress.update(printed + 1);
            }
        } catch (const BadInput& e) {
            if (printed == 0) throw;
            std::string reason = e.what();
            if (reason.rfind(in + ": ", 0) == 0) reason.erase(0, in.size() + 2);
            throw BadInput(in, reason + "; rows 0 to " + std::to_string(printed - 1) + " were printed");
        }
        if (std::fflush(stdout) != 0)
            throw Failure("standard output", std::string("cannot write: ") + std::strerror(errno));
    };

    Notes notes;
    auto file = InputFile::open(in);
    const std::string name = file->name();
    unsigned char magic[8];
    const std::size_t n = file->peek(magic, sizeof magic);
    if (sniffFileType(magic, n) == FileType::Tiff) {
        auto tiff = TiffFile::openInput(std::move(file));
        TiffRowReader reader(*tiff);
        if (reader.format().kind != PixelKind::Bilevel) throw notBilevel(reader.describe());
        if (reader.orientation() == 1) {
            printRows(reader.format().height, [&] { return reader.readRuns(); });
        } else {
            // Runs of the rows as shown, so turned first.
            OrientedReader oriented(reader, reader.orientation(), name);
            const ImageFormat& f = oriented.format();
            RunLister lister(f.width, in);
            const MemoryCharge charge(in, rowBytes(f), "a row");
            std::vector<unsigned char> row(rowBytes(f));
            printRows(f.height, [&] {
                oriented.readRow(row.data());
                return lister.runs(row.data());
            });
        }
    } else {
        OpenImage image = openImage(std::move(file), &notes);
        const ImageFormat& f = image.reader->format();
        if (f.kind != PixelKind::Bilevel) throw notBilevel(kindName(f.kind));
        RunLister lister(f.width, in);
        const MemoryCharge charge(in, rowBytes(f), "a row");
        std::vector<unsigned char> row(rowBytes(f));
        printRows(f.height, [&] {
            image.reader->readRow(row.data());
            return lister.runs(row.data());
        });
    }
    notes.print();
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `s` as one word for a POSIX shell.
std::string shellWord(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+-=:,") ==
                          std::string::npos)
        return s;
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The copy of the built-in sample in the source tree the tool was built
// from, relative to the working directory where it lies below it; "" if it
// is not there (an installed tool on another machine).
std::string sampleSourcePath() {
#ifdef ROWPACK_SAMPLE_SOURCE
    const std::string path = ROWPACK_SAMPLE_SOURCE;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    char* cwd = ::getcwd(nullptr, 0);
    std::string here = cwd ? cwd : "";
    std::free(cwd);
    if (!here.empty() && here.back() != '/') here += '/';
    return !here.empty() && path.rfind(here, 0) == 0 ? path.substr(here.size()) : path;
#else
    return "";
#endif
}

// A command to try next that works as written where the demo ran: the
// program as it was invoked, on `image` when there is one to name.
std::string nextHint(const std::string& program, const std::string& image) {
    const std::string tool = shellWord(program.find('/') == std::string::npos ? "rowpack" : program);
    if (image.empty()) return "Next: " + tool + " --help";
    return "Next: " + tool + " encode " + shellWord(image) + " rowpack-demo.tif && " + tool +
           " decode rowpack-demo.tif rowpack-demo.png";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void demoCommand(const std::string& in, const std::string& program) {
    const bool builtIn = in.empty();
    const std::string name = builtIn ? "page_crop.pbm (built in)" : inputName(in);
    // The image is read many times over: standard input is read into memory
    // once, within the memory limit.
    std::vector<unsigned char> piped;
    MemoryCharge pipedCharge;
    if (in == "-") {
        auto file = InputFile::open(in);
        const std::size_t limit = static_cast<std::size_t>(limits().memoryMiB << 20);
        Spool spool(*file, limit, limit);
        if (!spool.complete())
            throw BadInput(name, "is over the memory limit of " + std::to_string(limits().memoryMiB) +
                                     " MiB, and the demo holds its image in memory (raise it with --max-memory MIB)");
        pipedCharge = MemoryCharge(name, spool.size(), "the image read from standard input");
        piped = spool.releaseBytes();
    }
    const auto source = [&] {
        auto file = builtIn        ? InputFile::fromMemory(kSampleImage, kSampleImageSize, name)
                    : in == "-"    ? InputFile::fromMemory(piped.data(), piped.size(), name)
                                   : InputFile::open(in);
        return openImage(std::move(file), nullptr);
    };

    // Encode: every row through the rowpack encoder into a TIFF in memory.
    std::vector<unsigned char> tiffBytes;
    MemoryCharge tiffCharge;
    ImageFormat f;
    const auto encode = [&] {
        OpenImage image = source();
        f = image.reader->format();
        // The vector may grow to twice the TIFF's worst case; two rows beside it.
        tiffCharge = MemoryCharge(name, 2 * (f.height * rowpackPackBitsBound(rowBytes(f)) + (1u << 20)) +
                                            2 * rowBytes(f), "the demo's TIFF in memory");
        auto tiff = TiffFile::createInMemory(tiffBytes, "the demo's TIFF", TiffRowWriter::needsBigTiff(f));
        TiffRowWriter writer(*tiff, f);
        copyRows(name, *image.reader, writer, nullptr);
        writer.finish();
    };
    // Decode it back; with `check`, compare every row with the original.
    std::uint64_t stripBytes = 0;
    std::uint32_t strips = 0;
    const auto decode = [&](bool check) {
        auto tiff = TiffFile::openMemory(tiffBytes.data(), tiffBytes.size(), "the demo's TIFF");
        TiffRowReader reader(*tiff);
        // A palette comes back as RGB: compare the colours.
        std::vector<unsigned char> row(rowBytes(reader.format())), original(rowBytes(f)), colours(row.size());
        OpenImage image;
        if (check) {
            image = source();
            stripBytes = 0;
            strips = TIFFNumberOfStrips(tiff->tiff());
            for (std::uint32_t s = 0; s < strips; ++s)
                stripBytes += TIFFGetStrileByteCount(tiff->tiff(), s);
        }
        for (std::uint32_t y = 0; y < f.height; ++y) {
            reader.readRow(row.data());
            if (!check) continue;
            image.reader->readRow(original.data());
            if (f.kind == PixelKind::Palette) paletteToRgb(f, original.data(), colours.data());
            if (row != (f.kind == PixelKind::Palette ? colours : original))
                throw Failure(name, "row " + std::to_string(y) + " differs after the round trip");
        }
    };

    encode();
    decode(true);

    // Time both directions: at least 5 runs, then more up to 0.3 s or 200 runs.
    std::vector<double> encodeTimes, decodeTimes;
    const auto begin = Clock::now();
    while (encodeTimes.size() < 5 || (seconds(Clock::now() - begin) < 0.3 && encodeTimes.size() < 200)) {
        auto t0 = Clock::now();
        encode();
        auto t1 = Clock::now();
        decode(false);
        auto t2 = Clock::now();
        encodeTimes.push_back(seconds(t1 - t0));
        decodeTimes.push_back(seconds(t2 - t1));
    }

    const std::uint64_t imageBytes = std::uint64_t(rowBytes(f)) * f.height;
    const double mb = imageBytes / 1e6;
    std::printf("rowpack demo: %s, %u x %u, %s\n", name.c_str(), f.width, f.height, kindName(f.kind));
    if (builtIn)
        std::printf("  (a crop of a text page of the bzip2 manual rendered at 300 dpi; provenance in\n"
                    "  tools/data/README.md of the rowpack sources)\n");
    std::printf("  image data     %s bytes (%u rows of %s bytes)\n", withCommas(imageBytes).c_str(),
                f.height, withCommas(rowBytes(f)).c_str());
    std::printf("  PackBits TIFF  %s bytes, of which %s in %u strips; ratio %.2f : 1\n",
                withCommas(tiffBytes.size()).c_str(), withCommas(stripBytes).c_str(), strips,
                double(imageBytes) / double(tiffBytes.size()));
    std::printf("  round trip     all %u rows decoded identical to the original\n", f.height);
    std::printf("  throughput     encode %.0f MB/s, decode %.0f MB/s (median of %zu runs, image data "
                "per second, TIFF in memory)\n",
                mb / median(encodeTimes), mb / median(decodeTimes), encodeTimes.size());
    std::printf("%s\n", nextHint(program, builtIn ? sampleSourcePath() : in == "-" ? "" : in).c_str());
}

}  // namespace rowpack_tool
