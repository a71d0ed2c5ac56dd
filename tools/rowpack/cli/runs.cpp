// rowpack runs: the run lists of a bilevel image's black pixels, a line per
// row on standard output.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/input_format.h"
#include "formats/tiff/orientation.h"
#include "formats/tiff/run_list.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_reader.h"
#include "io/errors.h"
#include "io/file_type.h"

namespace rowpack_tool {

namespace {

// Text on its way to a stdio stream, written out every 64 KiB, so that a
// line as long as a huge row's run list is never held whole.
class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    void put(const char* text, std::size_t n) {
        if (used_ + n > sizeof buffer_) flush();
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(long long v) {
        char text[24];
        auto r = std::to_chars(text, text + sizeof text, v);
        put(text, static_cast<std::size_t>(r.ptr - text));
    }
    void flush() {
        if (used_ && std::fwrite(buffer_, 1, used_, out_) != used_)
            throw Failure("standard output", std::string("cannot write: ") + std::strerror(errno));
        used_ = 0;
    }

private:
    std::FILE* out_;
    char buffer_[64 * 1024];
    std::size_t used_ = 0;
};

// Writes one output line for row `y` to `out` as it goes: "y: s-e s-e ...\n",
// or with `json` {"row":y,"runs":[[s,e],...]} and a newline. Throws Failure
// when the output cannot be written.
void writeRunsLine(std::FILE* out, std::uint32_t y, const int* runs, bool json) {
    LineWriter w(out);
    w.put(json ? "{\"row\":" : "");
    w.put(y);
    w.put(json ? ",\"runs\":[" : ":");
    for (int k = 0; k < runs[0]; ++k) {
        w.put(json ? (k ? ",[" : "[") : " ");
        w.put(runs[1 + 2 * k]);
        w.put(json ? "," : "-");
        w.put(runs[2 + 2 * k]);
        if (json) w.put("]");
    }
    w.put(json ? "]}\n" : "\n");
    w.flush();
}

}  // namespace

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
            throw BadInput(in,
                           reason + "; rows 0 to " + std::to_string(printed - 1) + " were printed");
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
        SourceOptions options;
        options.notes = &notes;
        const std::unique_ptr<ImageSource> image = openSource(std::move(file), options);
        RowReader& reader = *image->nextImage();
        const ImageFormat& f = reader.format();
        if (f.kind != PixelKind::Bilevel) throw notBilevel(kindName(f.kind));
        RunLister lister(f.width, in);
        const MemoryCharge charge(in, rowBytes(f), "a row");
        std::vector<unsigned char> row(rowBytes(f));
        printRows(f.height, [&] {
            reader.readRow(row.data());
            return lister.runs(row.data());
        });
    }
    if (verbosity() != Verbosity::Quiet) notes.print();
}

}  // namespace rowpack_tool
