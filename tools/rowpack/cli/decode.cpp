// rowpack decode: a PackBits TIFF's pages into PNM, PAM or PNG files.

#include <memory>
#include <optional>
#include <vector>

#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/output_format.h"
#include "formats/tiff/orientation.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_pages.h"
#include "formats/tiff/tiff_reader.h"
#include "io/budget.h"
#include "io/errors.h"
#include "io/output_file.h"
#include "io/page_names.h"

namespace rowpack_tool {

namespace {

// The format of decode's output: the name's or --format's, PNM for "-" and
// for what is written in place (/dev/stdout, a FIFO).
OutputFormat decodeTarget(const std::string& out, const ConvertOptions& options) {
    const OutputFormat format = chooseFormat(
        out, options.format,
        writtenInPlace(out) ? std::optional<OutputFormat>(OutputFormat::Pnm) : std::nullopt);
    if (format == OutputFormat::Tiff)
        throw BadInput(
            out == "-" ? "--format " + options.format : out,
            std::string("would be a TIFF; ") + decodeWrites() + " (rowpack encode writes TIFF)");
    return format;
}

// Where one page goes: `out` (null to decode and check only) named `target`
// in `format`; `label` names the page in notes, if not empty.
struct PageOutput {
    std::FILE* out;
    std::string target;
    OutputFormat format;
    std::string label;
    tdir_t page;
};

// --fill: white, black, or a level from 0 to 65535.
Fill parseFill(const std::string& text) {
    Fill fill;
    if (text.empty()) return fill;
    if (text == kFillWords[0] || text == kFillWords[1]) {
        fill.mode = text == kFillWords[0] ? Fill::Mode::White : Fill::Mode::Black;
        return fill;
    }
    const bool digits =
        text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(text) > 65535)
        throw BadInput("--fill " + text, "give white, black or a sample value from 0 to 65535");
    fill.mode = Fill::Mode::Level;
    fill.level = static_cast<std::uint32_t>(std::stoul(text));
    return fill;
}

// With --salvage, refuses a file of which no pixel was intact.
void refuseUnsalvaged(const std::string& name, const RunState& run) {
    const SalvageReport& r = run.salvage;
    if (!run.options.salvage || r.rows() == 0 || r.keptAny()) return;
    const std::vector<std::string>& lines = r.lines();
    std::string first =
        lines.empty()
            ? ""
            : " (" + lines.front() +
                  (r.damaged() > 1 ? "; and " + std::to_string(r.damaged() - 1) + " more" : "") +
                  ")";
    throw BadInput(name, "truncated or corrupt: no row of its " + std::to_string(r.rows()) +
                             " is intact" + first + "; nothing to salvage");
}

// Decodes the current page of `tiff` as `to` says, in display order unless
// the options keep the stored order; with no `to.out`, only decodes every
// row and checks that the format can hold the image. Returns where the file
// says a further image starts (0 for none).
std::uint64_t decodePage(TiffFile& tiff, const PageOutput& to, RunState& run) {
    Salvage salvage;
    if (run.options.salvage) {
        salvage.fill = parseFill(run.options.fill);
        salvage.fills = &run.fills;
        salvage.onDamage = [&](const StrileDamage& d) {
            run.salvage.add(tiff.name(), "page " + std::to_string(to.page) + ", " + describe(d));
        };
    }
    TiffRowReader reader(tiff, TiffReadOptions{false, false, run.options.extraAlpha},
                         run.options.salvage ? &salvage : nullptr);
    run.work.spend(tiff.name(), reader.decodedBytes(), tiff.size());
    OrientedReader oriented(reader, run.options.keepOrientation ? 1 : reader.orientation(),
                            tiff.name());
    const ImageFormat& f = oriented.format();
    Progress progress("decode " + tiff.name() + to.label, f.height, run.rows);
    if (!to.out) {
        storedKind(f.kind, to.format, to.target);  // refuses what the format cannot hold
        const MemoryCharge charge(tiff.name(), rowBytes(reader.format()), "a row");
        std::vector<unsigned char> row(rowBytes(reader.format()));
        for (std::uint32_t y = 0; y < reader.format().height; ++y) {
            reader.readRow(row.data());
            progress.update(y + 1);
        }
        run.salvage.countRows(reader.format().height, reader.rowsFilled(), reader.rowsPartly(),
                              reader.keptAny());
        return reader.nextImage();
    }
    auto writer = makeImageWriter(to.format, to.out, f, to.target);
    copyRows(tiff.name(), oriented, *writer, &progress);
    writer->finish();
    run.rowsWritten += f.height;
    run.salvage.countRows(reader.format().height, reader.rowsFilled(), reader.rowsPartly(),
                          reader.keptAny());
    const std::string about = tiff.name() + to.label + ": ";
    if (hasAlpha(f.kind) && to.format != OutputFormat::Pam && to.format != OutputFormat::Png)
        run.notes.add(
            about +
            "alpha channel dropped (PBM, PGM and PPM have none; write .pam or .png to keep it)");
    for (const std::string& text : reader.notes()) run.notes.add(about + text);
    return reader.nextImage();
}

// The pages one decode reads, and how it names them.
struct PagePlan {
    OutputFormat format;
    bool pattern;  // one file per page, named by the %d in `out`
    bool choose;   // the pages were asked for (--page or --all-pages)
    tdir_t pages;  // in the file
    std::vector<tdir_t> wanted;

    std::string label(tdir_t p, const ConvertOptions& o) const {
        return o.allPages && pages > 1 ? " page " + std::to_string(p) : "";
    }
};

PagePlan planPages(const TiffFile& tiff, OutputFormat format, bool pattern,
                   const ConvertOptions& o) {
    PagePlan plan{format, pattern, o.allPages || o.page >= 0, pageCount(tiff), {}};
    if (o.allPages) checkPageCount(tiff.name(), plan.pages);
    for (tdir_t p = 0; p < plan.pages && o.allPages; ++p) plan.wanted.push_back(p);
    if (!o.allPages) plan.wanted.push_back(o.page >= 0 ? static_cast<tdir_t>(o.page) : 0);
    return plan;
}

// Standard output cannot take back what it was given: every page is decoded
// once before the first byte goes out; the caller then starts again from a
// fresh handle.
void checkPages(TiffFile& tiff, const PagePlan& plan, RunState& run) {
    for (tdir_t p : plan.wanted) {
        if (plan.choose) selectPage(tiff, p, plan.pages);
        decodePage(tiff, {nullptr, "standard output", plan.format, plan.label(p, run.options), p},
                   run);
    }
    refuseUnsalvaged(tiff.name(), run);
    run.work.reset();
    run.fills.reset();
    run.salvage.reset();
}

void decodeFile(const std::vector<std::string>& inputs, const std::string& out, RunState& run) {
    const std::string& in = inputs.front();
    const ConvertOptions& o = run.options;
    const OutputFormat format = decodeTarget(out, o);
    if (out == "-") refuseTerminalOutput();
    // Standard output, a FIFO or a device cannot take back what it was given.
    const bool inPlace = writtenInPlace(out);
    const bool pattern = o.allPages && out != "-" && isPagePattern(out);
    if (pattern && o.skipExisting)
        throw BadInput(
            out, "--skip-existing needs one output file per input; it cannot check a page pattern");
    if (o.allPages && !pattern && format == OutputFormat::Png)
        throw BadInput(
            out,
            "a PNG holds one image; name one file per page with %d, such as page-%d.png, "
            "or write all pages to one .pnm or .pam");
    auto tiff = TiffFile::openRead(in);
    const std::string name = tiff->name();  // a copy: the handle is replaced below
    const PagePlan plan = planPages(*tiff, format, pattern, o);
    if (inPlace && !pattern) {
        checkPages(*tiff, plan, run);
        auto again = tiff->reopen();
        tiff = std::move(again);
    }
    // Each page into its own file or all into one stream; the files are
    // committed together, once every page has decoded.
    std::vector<std::unique_ptr<OutputFile>> outputs;
    std::uint64_t nextImage = 0;
    for (tdir_t p : plan.wanted) {
        if (plan.choose) selectPage(*tiff, p, plan.pages);
        if (plan.pattern || outputs.empty()) {
            const std::string target = plan.pattern ? pageName(out, p) : out;
            refuseSameFile(in, target);
            outputs.push_back(std::make_unique<OutputFile>(target, OutputFile::Delivery::Stream));
        }
        nextImage = decodePage(
            *tiff, {outputs.back()->stream(), outputs.back()->name(), format, plan.label(p, o), p},
            run);
    }
    refuseUnsalvaged(name, run);
    for (auto& output : outputs) output->commit();
    if (!plan.choose && plan.pages > 1)
        run.notes.add(name + ": holds " + std::to_string(plan.pages) +
                      " pages; decoded the first (page 0; --page N "
                      "picks another, --all-pages decodes them all)");
    else if (!plan.choose && nextImage && nextImage >= tiff->size())
        run.notes.add(name +
                      ": its link to a further image points past the end of the file; ignored");
}

}  // namespace

int decodeCommand(const std::string& in, const std::string& out, const ConvertOptions& options) {
    parseFill(options.fill);
    return convertOne({"decode", decodeFile, ""}, {in}, out, options);
}

int decodeMany(const std::vector<std::string>& inputs, const std::string& dir, unsigned threads,
               const ConvertOptions& options) {
    // As to standard output: without --format, PNM (P4, P5 or P6 as the image is).
    const OutputFormat format =
        options.format.empty() ? OutputFormat::Pnm : parseFormat(options.format);
    parseFill(options.fill);
    if (format == OutputFormat::Tiff)
        throw BadInput(
            "--format " + options.format,
            std::string("would be a TIFF; ") + decodeWrites() + " (rowpack encode writes TIFF)");
    return convertMany({"decode", decodeFile, formatName(format)}, inputs, dir, threads, options);
}

}  // namespace rowpack_tool
