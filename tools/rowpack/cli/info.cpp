// rowpack info: what an image file of any format the tool reads holds, page by page, and whether a
// PackBits TIFF's strips and tiles decode exactly to their rows; as text or
// as one JSON object per file.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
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

// Taking 64 bits lets page numbers, dimensions and counts of narrower unsigned types share one
// helper without loss. Fractions would be cut off, which is why resolutions are formatted with %g
// instead.
std::string str(std::uint64_t v) { return std::to_string(v); }

// "inch", "centimetre" or "none".
const char* unitName(Resolution::Unit unit) {
    return unit == Resolution::Unit::Centimetre ? "centimetre"
           : unit == Resolution::Unit::None     ? "none"
                                                : "inch";
}

// Orientation codes count from 1 and the array from 0, so 1 gives names[0], "top-left", and 6
// gives names[5], "right-top". The range test comes first because the value is read from the file:
// 0 or 9 gives "unknown" and never indexes the array.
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
    bool overLimit = false;   // a budget refused its check
    bool unreadable = false;  // its rows could not all be read
};

// What one file's pages have found, as they are read: its damage lines
// (the first SalvageReport::kMaxLines of the whole file kept and charged,
// the rest counted) and the budgets its pages share.
struct FileState {
    SalvageReport report;
    WorkBudget work;
    WorkBudget fills{"salvaging fills"};
};

// The damage lines `state` gained since it held `lines` lines of `damaged`,
// as `out`'s (text) and `list` (JSON, named with the page).
void takeDamage(const FileState& state, std::size_t lines, std::uint64_t damaged, tdir_t page,
                Page& out, JsonArray& list) {
    const std::vector<std::string>& all = state.report.lines();
    out.damage.assign(all.begin() + static_cast<std::ptrdiff_t>(lines), all.end());
    for (const std::string& l : out.damage) list.add("page " + str(page) + ", " + l);
    const std::uint64_t more = state.report.damaged() - damaged - out.damage.size();
    if (more) {
        out.damage.push_back("and " + str(more) + " more damaged strips or tiles");
        list.add(out.damage.back());
    }
}

// The current directory's strips or tiles against the file, for any
// compression, without decoding them (checkStrilesInFile), as the page's
// damage and health; `why` says why they were not decoded. Returns false
// when every one is whole in the file.
bool strilesInFile(TiffFile& tiff, tdir_t page, FileState& state, Page& out, JsonObject& health,
                   const std::string& why = "not decoded: rowpack decodes PackBits") {
    const std::size_t lines = state.report.lines().size();
    const std::uint64_t damaged = state.report.damaged();
    const StrilesInFile found =
        checkStrilesInFile(tiff, [&](const StrileDamage& d, const std::string& what) {
            state.report.add(tiff.name(), describePlace(d) + ": " + what);
        });
    const std::uint64_t height = found.rows, intact = found.rowsWhole, partly = found.rowsPartly;
    if (!found.checked || state.report.damaged() == damaged) return false;
    JsonArray list;
    takeDamage(state, lines, damaged, page, out, list);
    out.damaged = true;
    out.health = "damaged: " + str(intact) + " of " + str(height) +
                 " rows stored whole in the file (" + why + ")";
    health.add("status", "damaged")
        .add("rows", height)
        .add("rowsIntact", intact)
        .add("rowsPartly", partly)
        .add("message", why)
        .addRaw("damage", list.str());
    return true;
}

// The health of the current directory of `tiff`: its rows decoded as
// --salvage decodes them (no image written), the damage reported. Other
// compressions, and directories rowpack does not decode, get their strips
// and tiles checked against the file only.
void tiffHealth(TiffFile& tiff, tdir_t page, bool packBits, std::uint32_t striles, const char* unit,
                Page& out, FileState& state) {
    JsonObject health;
    if (!packBits) {
        if (!strilesInFile(tiff, page, state, out, health)) {
            out.health = "not checked (rowpack decodes PackBits)";
            health.add("status", "unchecked").add("message", out.health);
        }
        out.json.addRaw("health", health.str());
        return;
    }
    SalvageReport& report = state.report;
    const std::size_t firstLine = report.lines().size();
    const std::uint64_t damagedBefore = report.damaged();
    Salvage salvage;
    salvage.onDamage = [&](const StrileDamage& d) { report.add(tiff.name(), describe(d)); };
    salvage.fills = &state.fills;
    try {
        TiffRowReader reader(tiff, {}, &salvage);
        state.work.spend(tiff.name(), reader.decodedBytes(), tiff.size());
        const MemoryCharge charge(tiff.name(), rowBytes(reader.format()), "a row");
        std::vector<unsigned char> row(rowBytes(reader.format()));
        const std::uint32_t height = reader.format().height;
        for (std::uint32_t y = 0; y < height; ++y) reader.readRow(row.data());
        const std::uint32_t kept = height - reader.rowsFilled();
        JsonArray list;
        takeDamage(state, firstLine, damagedBefore, page, out, list);
        const std::uint64_t damaged = report.damaged() - damagedBefore;
        out.damaged = reader.rowsFilled() > 0;
        if (damaged == 0)
            out.health = "all " + str(striles) + " " + unit + (striles == 1 ? "" : "s") +
                         " decode exactly to their rows";
        else if (!out.damaged)
            out.health = "every row decodes; " + str(damaged) + " " + unit +
                         (damaged == 1 ? "" : "s") + " with data past their rows";
        else
            out.health =
                "damaged: " + str(kept) + " of " + str(height) + " rows intact" +
                (reader.keptAny() ? " (decode --salvage keeps them)" : ", nothing to salvage");
        health.add("status", out.damaged ? "damaged" : "ok")
            .add("rows", height)
            .add("rowsIntact", kept)
            .add("rowsPartly", reader.rowsPartly())
            .addRaw("damage", list.str());
    } catch (const OverBudget& e) {
        // Not a fact about the file: the check stopped at a limit.
        out.overLimit = true;
        out.health = std::string("not checked: ") + e.what();
        health.add("status", "over_limit").add("message", e.what());
    } catch (const BadInput& e) {
        out.damaged = false;
        out.damage.clear();
        JsonObject layout;
        if (strilesInFile(tiff, page, state, out, layout,
                          std::string("not decoded: ") + e.what())) {
            health = std::move(layout);
        } else {
            out.health = std::string("not checked: ") + e.what();
            health.add("status", "unchecked").add("message", e.what());
        }
    }
    out.json.addRaw("health", health.str());
}

Page tiffPage(TiffFile& tiff, tdir_t page, FileState& state) {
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
        p.json.add("tileWidth", d.tileWidth)
            .add("tileLength", d.tileLength)
            .add("tiles", d.striles);
    else
        p.json.add("rowsPerStrip", d.rowsPerStrip).add("strips", d.striles);
    p.json.add("planar", d.separate ? "separate" : "contiguous").add("orientation", d.orientation);
    const Resolution& r = d.resolution;
    if (d.hasResolution)
        p.json.addRaw("resolution",
                      JsonObject().add("x", r.x).add("y", r.y).add("unit", unitName(r.unit)).str());
    else
        p.json.addNull("resolution");

    p.line = str(d.width) + " x " + str(d.height) + ", " + str(d.bitsPerSample) +
             (d.bitsPerSample == 1 ? " bit" : " bits") + " x " + str(d.samplesPerPixel) +
             (d.samplesPerPixel == 1 ? " sample" : " samples") +
             (unsignedSamples ? "" : std::string(" (") + d.sampleFormat + ")") + ", " +
             d.photometric + ", " + d.compression + " (" + str(d.compressionCode) + "), " +
             (d.tiled ? "tiles of " + str(d.tileWidth) + " x " + str(d.tileLength) + " (" +
                            str(d.striles) + ")"
                      : "strips of " + str(d.rowsPerStrip) + " rows (" + str(d.striles) + ")") +
             (d.separate ? ", planar" : "") + ", orientation " + str(d.orientation) + " (" +
             orientationName(static_cast<int>(d.orientation)) + ")";
    if (d.hasResolution) {
        char text[64];
        std::snprintf(text, sizeof text, ", %g x %g per %s", r.x, r.y, unitName(r.unit));
        p.line += r.unit == Resolution::Unit::None
                      ? ", pixel shape " + str(unsigned(r.x)) + ":" + str(unsigned(r.y))
                      : text;
    }
    tiffHealth(tiff, page, d.packBits, d.striles, d.tiled ? "tile" : "strip", p, state);
    return p;
}

// A PNM or PNG image read through the tool's own readers, every row read.
Page imagePage(RowReader& reader, const std::string& name, std::uint64_t index,
               const std::string& kind, const char* compression) {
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
    p.line = str(f.width) + " x " + str(f.height) + ", " + kindName(f.kind) + ", " + kind + ", " +
             compression;
    const MemoryCharge charge(name, rowBytes(f), "a row");
    std::vector<unsigned char> row(rowBytes(f));
    std::uint32_t y = 0;
    try {
        for (; y < f.height; ++y) reader.readRow(row.data());
        p.health = "all " + str(f.height) + " rows read";
        p.json.addRaw("health", JsonObject()
                                    .add("status", "ok")
                                    .add("rows", f.height)
                                    .add("rowsIntact", f.height)
                                    .str());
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

// One file's report as its pages are read: in text, each page's lines
// printed as soon as it is read; as JSON, the pages held (charged to the
// memory budget) until the file ends, so that its object goes out in one
// write.
class FileReport {
public:
    FileReport(const std::string& name, bool json) : name_(name), json_(json) {
        if (!json_) std::printf("%s:\n", printable(name).c_str());
    }

    void page(const Page& p, bool tiff, std::uint64_t index) {
        if (p.unreadable) status_ = 2;
        if (p.overLimit && status_ != 2) status_ = kExitUnchecked;
        if (p.damaged && status_ == 0) status_ = kExitSalvaged;
        if (!json_) {
            print((tiff ? "page " : "image ") + str(index) + ": " + p.line);
            print("  health: " + p.health);
            for (const std::string& d : p.damage) print("    " + d);
            return;
        }
        const std::string object = p.json.str();
        if (held_ + object.size() > charged_) {
            // Twice what is held: the file's object, made from them at the end, too.
            charge_ = MemoryCharge(name_, 2 * (held_ + object.size()), "the report of its pages");
            charged_ = 2 * (held_ + object.size());
        }
        held_ += object.size();
        pages_.addRaw(object);
    }

    // The file could not be read (fully): `message` says why.
    void fail(const std::string& message) {
        status_ = 2;
        error_ = message;
        if (!json_) print("cannot read: " + message);
    }

    // The file's JSON object, once its pages are read ("" in text).
    std::string finish(const std::string& type) const {
        if (!json_) return "";
        JsonObject o;
        o.add("file", name_).add("type", type);
        if (status_ == 2 && !error_.empty()) o.add("error", error_);
        return o.addRaw("pages", pages_.str()).str();
    }

    // 0, kExitSalvaged a page damaged, kExitUnchecked a page's check refused
    // by a budget, 2 unreadable (the first outranked by the next).
    int status() const { return status_; }

private:
    static void print(const std::string& line) { std::printf("  %s\n", printable(line).c_str()); }

    std::string name_;
    bool json_;
    JsonArray pages_;
    std::uint64_t held_ = 0, charged_ = 0;
    MemoryCharge charge_;
    std::string error_;
    int status_ = 0;
};

void describeInput(std::unique_ptr<InputFile> file, FileReport& out, std::string& type) {
    const std::string name = file->name();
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
        FileState state;
        for (tdir_t p = 0; p < count; ++p) {
            selectPage(*tiff, p, count);
            out.page(tiffPage(*tiff, p, state), true, p);
        }
        return;
    }
    const std::unique_ptr<ImageSource> source = format->open(std::move(file), {});
    std::uint64_t index = 0;
    for (RowReader* image; (image = source->nextImage());) {
        // A stream's images are pages too: counted as they come.
        if (index == limits().pages)
            throw OverBudget(name, "holds more than " + str(index) +
                                       " images, over the page limit of " + str(limits().pages) +
                                       " (raise it with --max-pages N)");
        const Page p = imagePage(*image, name, index, source->form(), format->compression);
        out.page(p, false, index++);
        if (p.unreadable) break;
    }
}

// Describes the file at `path` into `out`; returns its type ("unknown" if
// it is not told). Whatever went wrong is said in the report; the pages
// read are kept.
std::string describeFile(const std::string& path, std::unique_ptr<InputFile> file,
                         FileReport& out) {
    std::string type = "unknown";
    try {
        describeInput(file ? std::move(file) : InputFile::open(path), out, type);
    } catch (const std::bad_alloc&) {
        out.fail(inputName(path) + ": out of memory");
    } catch (const std::exception& e) {
        out.fail(e.what());
    }
    return type;
}

}  // namespace

std::string describeJson(std::unique_ptr<InputFile> file, int& status) {
    const std::string name = file->name();
    FileReport report(name, true);
    const std::string type = describeFile(name, std::move(file), report);
    status = report.status();
    return report.finish(type);
}

int infoCommand(const std::vector<std::string>& inputs, bool json) {
    int status = 0;
    for (const std::string& in : inputs) {
        FileReport report(inputName(in), json);
        const std::string type = describeFile(in, nullptr, report);
        if (json)
            writeLine(stdout, report.finish(type));
        else
            std::fflush(stdout);
        // Unreadable outranks a check refused by a budget, which outranks damaged.
        const int s = report.status();
        if (s == 2 || (s == kExitUnchecked && status != 2) || (s && status == 0)) status = s;
    }
    return status;
}

}  // namespace rowpack_tool
