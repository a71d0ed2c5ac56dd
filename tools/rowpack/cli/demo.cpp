// rowpack demo: a round trip of an image through a PackBits TIFF in memory,
// checked row by row and timed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/input_format.h"
#include "cli/sample_image.h"
#include "formats/tiff/tiff_description.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_reader.h"
#include "formats/tiff/tiff_writer.h"
#include "io/budget.h"
#include "io/errors.h"
#include "io/spool.h"

namespace rowpack_tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string withCommas(std::uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// `s` as one word for a POSIX shell.
std::string shellWord(const std::string& s) {
    if (!s.empty() &&
        s.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+-=:,") ==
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
    const std::string tool =
        shellWord(program.find('/') == std::string::npos ? "rowpack" : program);
    if (image.empty()) return "Next: " + tool + " --help";
    return "Next: " + tool + " encode " + shellWord(image) + " rowpack-demo.tif && " + tool +
           " decode rowpack-demo.tif rowpack-demo.png";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The demo's image, read as often as the timing needs, and its TIFF in memory.
class Demo {
public:
    explicit Demo(const std::string& in)
        : in_(in),
          builtIn_(in.empty()),
          name_(builtIn_ ? "page_crop.pbm (built in)" : inputName(in)) {
        // Standard input is read into memory once, within the memory limit.
        if (in != "-") return;
        auto file = InputFile::open(in);
        const std::size_t limit = static_cast<std::size_t>(limits().memoryMiB << 20);
        Spool spool(*file, limit, limit);
        if (!spool.complete())
            throw BadInput(name_, "is over the memory limit of " +
                                      std::to_string(limits().memoryMiB) +
                                      " MiB, and the demo holds its image in memory (raise it with "
                                      "--max-memory MIB)");
        pipedCharge_ = MemoryCharge(name_, spool.size(), "the image read from standard input");
        piped_ = spool.releaseBytes();
    }

    // Every row through the rowpack encoder into a TIFF in memory.
    void encode() {
        const std::unique_ptr<ImageSource> image = source();
        RowReader& rows = *image->nextImage();
        f_ = rows.format();
        // The vector may grow to twice the TIFF's worst case; two rows beside it.
        tiffCharge_ = MemoryCharge(
            name_,
            2 * (f_.height * rowpackPackBitsBound(rowBytes(f_)) + (1u << 20)) + 2 * rowBytes(f_),
            "the demo's TIFF in memory");
        auto tiff = TiffFile::createInMemory(tiffBytes_, "the demo's TIFF",
                                             TiffRowWriter::needsBigTiff(f_));
        TiffRowWriter writer(*tiff, f_);
        copyRows(name_, rows, writer, nullptr);
        writer.finish();
    }

    // Decodes the TIFF back; with `check`, compares every row with the original.
    void decode(bool check) {
        auto tiff = TiffFile::openMemory(tiffBytes_.data(), tiffBytes_.size(), "the demo's TIFF");
        TiffRowReader reader(*tiff);
        // A palette comes back as RGB: compare the colours.
        std::vector<unsigned char> row(rowBytes(reader.format())), original(rowBytes(f_)),
            colours(row.size());
        std::unique_ptr<ImageSource> image;
        RowReader* rows = nullptr;
        if (check) {
            image = source();
            rows = image->nextImage();
            stripBytes_ = 0;
            const TiffPageDescription page = describePage(*tiff);
            strips_ = page.striles;
            stripBytes_ = page.strileBytes;
        }
        for (std::uint32_t y = 0; y < f_.height; ++y) {
            reader.readRow(row.data());
            if (!check) continue;
            rows->readRow(original.data());
            if (f_.kind == PixelKind::Palette) paletteToRgb(f_, original.data(), colours.data());
            if (row != (f_.kind == PixelKind::Palette ? colours : original))
                throw Failure(name_, "row " + std::to_string(y) + " differs after the round trip");
        }
    }

    // The report, from the median times of the runs.
    void print(double encodeSeconds, double decodeSeconds, std::size_t runs,
               const std::string& program) const {
        const std::uint64_t imageBytes = std::uint64_t(rowBytes(f_)) * f_.height;
        const double mb = imageBytes / 1e6;
        std::printf("rowpack demo: %s, %u x %u, %s\n", name_.c_str(), f_.width, f_.height,
                    kindName(f_.kind));
        if (builtIn_)
            std::printf(
                "  (a crop of a text page of the bzip2 manual rendered at 300 dpi; provenance in\n"
                "  tools/data/README.md of the rowpack sources)\n");
        std::printf("  image data     %s bytes (%u rows of %s bytes)\n",
                    withCommas(imageBytes).c_str(), f_.height, withCommas(rowBytes(f_)).c_str());
        std::printf("  PackBits TIFF  %s bytes, of which %s in %u strips; ratio %.2f : 1\n",
                    withCommas(tiffBytes_.size()).c_str(), withCommas(stripBytes_).c_str(), strips_,
                    double(imageBytes) / double(tiffBytes_.size()));
        std::printf("  round trip     all %u rows decoded identical to the original\n", f_.height);
        std::printf(
            "  throughput     encode %.0f MB/s, decode %.0f MB/s (median of %zu runs, image data "
            "per second, TIFF in memory)\n",
            mb / encodeSeconds, mb / decodeSeconds, runs);
        std::printf("%s\n", nextHint(program, builtIn_     ? sampleSourcePath()
                                              : in_ == "-" ? ""
                                                           : in_)
                                .c_str());
    }

private:
    std::unique_ptr<ImageSource> source() const {
        auto file = builtIn_     ? InputFile::fromMemory(kSampleImage, kSampleImageSize, name_)
                    : in_ == "-" ? InputFile::fromMemory(piped_.data(), piped_.size(), name_)
                                 : InputFile::open(in_);
        return openSource(std::move(file), {}, "demo", FileType::Tiff);
    }

    std::string in_;
    bool builtIn_;
    std::string name_;
    MemoryCharge pipedCharge_;  // piped_
    std::vector<unsigned char> piped_;
    MemoryCharge tiffCharge_;  // tiffBytes_
    std::vector<unsigned char> tiffBytes_;
    ImageFormat f_;
    std::uint64_t stripBytes_ = 0;
    std::uint32_t strips_ = 0;
};

}  // namespace

void demoCommand(const std::string& in, const std::string& program) {
    Demo demo(in);
    demo.encode();
    demo.decode(true);

    // Time both directions: at least 5 runs, then more up to 0.3 s or 200 runs.
    std::vector<double> encodeTimes, decodeTimes;
    const auto begin = Clock::now();
    while (encodeTimes.size() < 5 ||
           (seconds(Clock::now() - begin) < 0.3 && encodeTimes.size() < 200)) {
        auto t0 = Clock::now();
        demo.encode();
        auto t1 = Clock::now();
        demo.decode(false);
        auto t2 = Clock::now();
        encodeTimes.push_back(seconds(t1 - t0));
        decodeTimes.push_back(seconds(t2 - t1));
    }
    demo.print(median(encodeTimes), median(decodeTimes), encodeTimes.size(), program);
}

}  // namespace rowpack_tool
