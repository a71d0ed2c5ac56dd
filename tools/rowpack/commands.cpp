#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "budget.h"
#include "errors.h"
#include "file_type.h"
#include "input_file.h"
#include "output_file.h"
#include "png_io.h"
#include "pnm_io.h"
#include "progress.h"
#include "runs.h"
#include "sample_image.h"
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

private:
    std::vector<std::string> texts_;
};

// An image file and the reader its first bytes call for.
struct OpenImage {
    std::unique_ptr<InputFile> file;
    std::unique_ptr<RowReader> reader;
};

// Opens a PNM or PNG image; what the user should know goes to `notes`, if given.
OpenImage openImage(std::unique_ptr<InputFile> file, Notes* notes) {
    unsigned char magic[8];
    const std::size_t n = file->peek(magic, sizeof magic);
    const std::string& name = file->name();
    if (n == 0) throw BadInput(name, "empty file");
    OpenImage image;
    const FileType type = sniffFileType(magic, n);
    switch (type) {
        case FileType::Pnm: {
            auto pnm = std::make_unique<PnmReader>(*file);
            if (pnm->scaled() && notes)
                notes->add(name + ": maxval " + std::to_string(pnm->maxval()) + " scaled to 255");
            image.reader = std::move(pnm);
            break;
        }
        case FileType::Png: image.reader = std::make_unique<PngReader>(*file); break;
        case FileType::Tiff:
            throw BadInput(name, "is a TIFF file; rowpack reads PBM, PGM, PPM or PNG here "
                                 "(rowpack decode reads TIFF)");
        default: throw BadInput(name, notWanted("a PBM, PGM, PPM or PNG image", type));
    }
    image.file = std::move(file);
    return image;
}

void refuseSameFile(const std::string& in, const std::string& out) {
    if (sameFile(in, out)) throw BadInput(out, "is the input file; choose another output");
}

// Passes every row of `in` from `reader` to `writer`, then finishes the writer.
void copyRows(const std::string& in, RowReader& reader, RowWriter& writer, Progress* progress) {
    const ImageFormat& f = reader.format();
    const MemoryCharge charge(in, rowBytes(f), "a row");
    std::vector<unsigned char> row(rowBytes(f));
    for (std::uint32_t y = 0; y < f.height; ++y) {
        reader.readRow(row.data());
        writer.writeRow(row.data());
        if (progress) progress->update(y + 1);
    }
    writer.finish();
}

bool endsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

std::string withCommas(std::uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

void encodeCommand(const std::string& in, const std::string& out) {
    for (const char* other : {".png", ".pbm", ".pgm", ".ppm", ".pnm", ".jpg", ".jpeg", ".gif"})
        if (endsWith(out, other))
            throw BadInput(out, std::string("would be a TIFF named like a ") + (other + 1) +
                                    " file; name it .tif or .tiff");
    Notes notes;
    OpenImage image = openImage(InputFile::open(in), &notes);
    const ImageFormat& f = image.reader->format();
    refuseSameFile(in, out);
    OutputFile output(out);
    auto tiff = TiffFile::createOnFd(output.fd(), out, TiffRowWriter::needsBigTiff(f));
    TiffRowWriter writer(*tiff, f);
    Progress progress("encode " + in, f.height);
    copyRows(in, *image.reader, writer, &progress);
    output.commit();
    notes.print();
}

void decodeCommand(const std::string& in, const std::string& out) {
    const bool png = endsWith(out, ".png");
    if (!png && !endsWith(out, ".pnm") && !endsWith(out, ".pbm") && !endsWith(out, ".pgm") &&
        !endsWith(out, ".ppm"))
        throw BadInput(out, "unknown output type; name it .png, or .pbm, .pgm, .ppm or .pnm for PNM");
    Notes notes;
    auto tiff = TiffFile::openRead(in);
    TiffRowReader reader(*tiff);
    if (reader.nextImage() >= tiff->size())
        notes.add(in + ": its link to a further image points past the end of the file; ignored");
    else if (reader.nextImage())
        notes.add(in + ": holds more than one image; decoding the first");
    refuseSameFile(in, out);
    OutputFile output(out);
    std::unique_ptr<RowWriter> writer;
    if (png)
        writer = std::make_unique<PngWriter>(output.stream(), reader.format(), out);
    else
        writer = std::make_unique<PnmWriter>(output.stream(), reader.format(), out);
    Progress progress("decode " + in, reader.format().height);
    copyRows(in, reader, *writer, &progress);
    output.commit();
    notes.print();
}

void runsCommand(const std::string& in, bool json) {
    const auto notBilevel = [&](const std::string& what) {
        return BadInput(in, "not a bilevel image (it is " + what +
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
    unsigned char magic[8];
    const std::size_t n = file->peek(magic, sizeof magic);
    if (sniffFileType(magic, n) == FileType::Tiff) {
        file.reset();
        auto tiff = TiffFile::openRead(in);
        TiffRowReader reader(*tiff);
        const ImageFormat& f = reader.format();
        if (f.kind != PixelKind::Bilevel) throw notBilevel(reader.describe());
        printRows(f.height, [&] { return reader.readRuns(); });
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

void demoCommand(const std::string& in) {
    const bool builtIn = in.empty();
    const std::string name = builtIn ? "page_crop.pbm (built in)" : in;
    const auto source = [&] {
        auto file = builtIn ? InputFile::fromMemory(kSampleImage, kSampleImageSize, name)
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
    };
    // Decode it back; with `check`, compare every row with the original.
    std::uint64_t stripBytes = 0;
    std::uint32_t strips = 0;
    const auto decode = [&](bool check) {
        auto tiff = TiffFile::openMemory(tiffBytes.data(), tiffBytes.size(), "the demo's TIFF");
        TiffRowReader reader(*tiff);
        std::vector<unsigned char> row(rowBytes(f)), original(rowBytes(f));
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
            if (row != original)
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
    std::printf("Next: rowpack encode IMAGE.png OUT.tif && rowpack decode OUT.tif BACK.png "
                "(rowpack --help for more)\n");
}

}  // namespace rowpack_tool
