// rowpack info: what a TIFF, PNM or PNG holds, page by page, and whether a
// PackBits TIFF's strips and tiles decode exactly to their rows; as text or
// as one JSON object per file.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/input_format.h"
#include "cli/run_state.h"
#include "formats/tiff/tiff_description.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_pages.h"
#include "formats/tiff/tiff_reader.h"
#include "io/budget.h"
#include "io/errors.h"
#include "io/file_type.h"
#include "io/input_file.h"
#include "io/json.h"

namespace rowpack_tool {

namespace {

std::string str(std::uint64_t v) { return std::to_string(v); }

// "inch", "centimetre" or "none".
const char* unitName(Resolution::Unit unit) {
    return unit == Resolution::Unit::Centimetre ? "centimetre" : unit == Resolution::Unit::None ? "none" : "inch";
}

const char* orientationName(int o) {
    static const char* const names[] = {"top-left", "top-right", "bottom-right", "bottom-left",
                                        "left-top", "right-top", "right-bottom", "left-bottom"};
    return o >= 1 && o <= 8 ? names[o - 1] : "unknown";
}

// One page (a TIFF directory, or a PNM or PNG image) as text lines and as
// a JSON object.
struct Page {
    JsonObject json;
    std::string line;    // "1275 x 640, 1 bit x 1 sample, min-is-white, ..."
    std::string health;  // "all 40 strips decode exactly to their rows", ...
    std::vector<std::string> damage;
    bool damaged = false;
    bool unreadable = false;  // its rows could not all be read
};

// The health of the current directory of `tiff`: its rows decoded as
// --salvage decodes them (no image written), the damage reported.
void tiffHealth(TiffFile& tiff, tdir_t page, bool packBits, std::uint32_t striles, const char* unit, Page& out,
                WorkBudget& work) {
    JsonObject health;
    if (!packBits) {
        out.health = "not checked (rowpack decodes PackBits)";
        out.json.addRaw("health", health.add("status", "unchecked").add("message", out.health).str());
        return;
    }
    SalvageReport report;  // its lines charged to the memory budget
    Salvage salvage;
    salvage.onDamage = [&](const StrileDamage& d) { report.add(tiff.name(), describe(d)); };
    try {
        TiffRowReader reader(tiff, {}, &salvage);
        work.spend(tiff.name(), reader.decodedBytes(), tiff.size());
        const MemoryCharge charge(tiff.name(), rowBytes(reader.format()), "a row");
        std::vector<unsigned char> row(rowBytes(reader.format()));
        const std::uint32_t height = reader.format().height;
        for (std::uint32_t y = 0; y < height; ++y) reader.readRow(row.data());
        const std::uint32_t kept = height - reader.rowsFilled();
        const std::vector<std::string>& lines = report.lines();
        JsonArray list;
        for (const std::string& l : lines) list.add("page " + str(page) + ", " + l);
        out.damage = lines;
        if (report.damaged() > lines.size()) {
            out.damage.push_back("and " + str(report.damaged() - lines.size()) + " more damaged strips or tiles");
            list.add(out.damage.back());
        }
        out.damaged = reader.rowsFilled() > 0;
        if (lines.empty())
            out.health = "all " + str(striles) + " " + unit + (striles == 1 ? "" : "s") + " decode exactly to their rows";
        else if (!out.damaged)
            out.health = "every row decodes; " + str(report.damaged()) + " " + unit + (report.damaged() == 1 ? "" : "s") +
                         " with data past their rows";
        else
            out.health = "damaged: " + str(kept) + " of " + str(height) + " rows intact" +
                         (reader.keptAny() ? " (decode --salvage keeps them)" : ", nothing to salvage");
        health.add("status", out.damaged ? "damaged" : "ok")
            .add("rows", height)
            .add("rowsIntact", kept)
            .add("rowsPartly", reader.rowsPartly())
            .addRaw("damage", list.str());
    } catch (const BadInput& e) {
        out.damaged = false;
        out.health = std::string("not checked: ") + e.what();
        health.add("status", "unchecked").add("message", e.what());
    }
    out.json.addRaw("health", health.str());
}

Page tiffPage(TiffFile& tiff, tdir_t page, WorkBudget& work) {
    const TiffPageDescription d = describePage(tiff);
    const bool unsignedSamples = std::string(d.sampleFormat) == "unsigned";
    Page p;
    p.json.add("page", static_cast<std::uint64_t>(page))
        .add("width", d.width)
        .add("height", d.height)
        .add("bitsPerSample", d.bitsPerSample)
        .add("samplesPerPixel", d.samplesPerPixel)
        .add("sampleFormat", d.sampleFormat)
        .add("photometric", d.photometric)
        .add("compression", d.compression)
        .add("compressionCode", d.compressionCode)
        .add("layout", d.tiled ? "tiles" : "strips");
    if (d.tiled)
        p.json.add("tileWidth", d.tileWidth).add("tileLength", d.tileLength).add("tiles", d.striles);
    else
        p.json.add("rowsPerStrip", d.rowsPerStrip).add("strips", d.striles);
    p.json.add("planar", d.separate ? "separate" : "contiguous").add("orientation", d.orientation);
    const Resolution& r = d.resolution;
    if (d.hasResolution)
        p.json.addRaw("resolution", JsonObject().add("x", r.x).add("y", r.y).add("unit", unitName(r.unit)).str());
    else
        p.json.addNull("resolution");

    p.line = str(d.width) + " x " + str(d.height) + ", " + str(d.bitsPerSample) +
             (d.bitsPerSample == 1 ? " bit" : " bits") + " x " + str(d.samplesPerPixel) +
             (d.samplesPerPixel == 1 ? " sample" : " samples") +
             (unsignedSamples ? "" : std::string(" (") + d.sampleFormat + ")") + ", " + d.photometric + ", " +
             d.compression + " (" + str(d.compressionCode) + "), " +
             (d.tiled ? "tiles of " + str(d.tileWidth) + " x " + str(d.tileLength) + " (" + str(d.striles) + ")"
                      : "strips of " + str(d.rowsPerStrip) + " rows (" + str(d.striles) + ")") +
             (d.separate ? ", planar" : "") + ", orientation " + str(d.orientation) + " (" +
             orientationName(static_cast<int>(d.orientation)) + ")";
    if (d.hasResolution) {
        char text[64];
        std::snprintf(text, sizeof text, ", %g x %g per %s", r.x, r.y, unitName(r.unit));
        p.line += r.unit == Resolution::Unit::None ? ", pixel shape " + str(unsigned(r.x)) + ":" + str(unsigned(r.y))
                                                   : text;
    }
    tiffHealth(tiff, page, d.packBits, d.striles, d.tiled ? "tile" : "strip", p, work);
    return p;
}

// A PNM or PNG image read through the tool's own readers, every row read.
Page imagePage(RowReader& reader, const std::string& name, std::uint64_t index, const std::string& kind,
               const char* compression) {
    const ImageFormat& f = reader.format();
    Page p;
    p.json.add("page", index)
        .add("width", f.width)
        .add("height", f.height)
        .add("bitsPerSample", sampleBits(f.kind))
        .add("samplesPerPixel", channels(f.kind))
        .add("kind", kindName(f.kind))
        .add("format", kind)
        .add("compression", compression);
    if (f.resolution.known())
        p.json.addRaw("resolution", JsonObject()
                                        .add("x", f.resolution.x)
                                        .add("y", f.resolution.y)
                                        .add("unit", unitName(f.resolution.unit))
                                        .str());
    else
        p.json.addNull("resolution");
    p.line = str(f.width) + " x " + str(f.height) + ", " + kindName(f.kind) + ", " + kind + ", " + compression;
    const MemoryCharge charge(name, rowBytes(f), "a row");
    std::vector<unsigned char> row(rowBytes(f));
    std::uint32_t y = 0;
    try {
        for (; y < f.height; ++y) reader.readRow(row.data());
        p.health = "all " + str(f.height) + " rows read";
        p.json.addRaw("health", JsonObject().add("status", "ok").add("rows", f.height).add("rowsIntact", f.height).str());
    } catch (const BadInput& e) {
        p.unreadable = true;
        p.health = "unreadable from row " + str(y) + ": " + e.what();
        p.json.addRaw("health", JsonObject()
                                    .add("status", "unreadable")
                                    .add("rows", f.height)
                                    .add("rowsIntact", y)
                                    .add("message", e.what())
                                    .str());
    }
    return p;
}

struct FileInfo {
    JsonObject json;
    std::vector<std::string> text;
    int status = 0;  // 0 healthy, kExitSalvaged damaged, 2 unreadable
};

void describeFile(const std::string& path, FileInfo& info) {
    const std::string name = inputName(path);
    info.json.add("file", name);
    JsonArray pages;
    std::vector<Page> list;
    std::string type = "unknown";
    try {
        auto file = InputFile::open(path);
        unsigned char magic[8];
        const std::size_t n = file->peek(magic, sizeof magic);
        if (n == 0) throw BadInput(name, "empty file");
        const FileType t = sniffFileType(magic, n);
        const InputFormat* format = inputFormatOf(t);
        if (!format) throw BadInput(name, notWanted(("a " + inputNames("or") + " image").c_str(), t));
        type = format->id;
        if (t == FileType::Tiff) {
            // Its tags as they are, and its rows checked as decode reads them.
            auto tiff = TiffFile::openInput(std::move(file));
            const tdir_t count = pageCount(*tiff);
            checkPageCount(name, count);
            WorkBudget work;
            for (tdir_t p = 0; p < count; ++p) {
                selectPage(*tiff, p, count);
                list.push_back(tiffPage(*tiff, p, work));
            }
        } else {
            const std::unique_ptr<ImageSource> source = format->open(std::move(file), {});
            std::uint64_t index = 0;
            for (RowReader* image; (image = source->nextImage());) {
                list.push_back(imagePage(*image, name, index++, source->form(), format->compression));
                if (list.back().unreadable) break;
            }
        }
    } catch (const std::exception& e) {
        // Whatever went wrong is said in the object; the pages read are kept.
        info.status = 2;
        info.json.add("type", type).add("error", e.what());
        info.text.push_back(std::string("cannot read: ") + e.what());
    }
    if (info.status != 2) info.json.add("type", type);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Page& p = list[k];
        pages.addRaw(p.json.str());
        info.text.push_back((type == "tiff" ? "page " : "image ") + str(k) + ": " + p.line);
        info.text.push_back("  health: " + p.health);
        for (const std::string& d : p.damage) info.text.push_back("    " + d);
        if (p.unreadable) info.status = 2;
        if (p.damaged && info.status == 0) info.status = kExitSalvaged;
    }
    info.json.addRaw("pages", pages.str());
}

}  // namespace

int infoCommand(const std::vector<std::string>& inputs, bool json) {
    int status = 0;
    for (const std::string& in : inputs) {
        FileInfo info;
        describeFile(in, info);
        if (json) {
            std::printf("%s\n", info.json.str().c_str());
        } else {
            const std::string name = printable(inputName(in));
            std::printf("%s:\n", name.c_str());
            for (const std::string& line : info.text) std::printf("  %s\n", printable(line).c_str());
        }
        std::fflush(stdout);
        // Unreadable outranks damaged.
        if (info.status == 2 || (info.status && status == 0)) status = info.status;
    }
    return status;
}

}  // namespace rowpack_tool
