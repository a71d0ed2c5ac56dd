/*
 * Turns an opened input file into a source that gives its images one at a time as row readers.
 * openSource picks a row of the format table by the file's first bytes, and that row's opener, an
 * instance of openAs, builds the source. Each source owns its file and the reader working on it,
 * and makes its first checks in its constructor, so trouble found there is thrown out of
 * openSource. Callers should call nextImage until it gives null: that last call is where the PNM
 * source notes its image count and the TIFF source notes what befell its final page.
 */
#include "cli/input_format.h"

#include <optional>

#include "cli/help.h"
#include "formats/png/png_io.h"
#include "formats/pnm/pnm_io.h"
#include "formats/tiff/orientation.h"
#include "formats/tiff/tiff_directory.h"
#include "formats/tiff/tiff_file.h"
#include "formats/tiff/tiff_pages.h"
#include "formats/tiff/tiff_reader.h"
#include "io/budget.h"
#include "io/errors.h"

namespace rowpack_tool {

namespace {

// ---- PNM and PAM: a stream of one or more images ---------------------------

class PnmSource : public ImageSource {
public:
    PnmSource(std::unique_ptr<InputFile> file, const SourceOptions& options)
        : file_(std::move(file)), options_(options) {
        open();
    }

    RowReader* nextImage() override {
        // The constructor has already opened the first image, so the first call hands that reader
        // over instead of looking for another.
        if (fresh_) {
            fresh_ = false;
            return reader_.get();
        }
        // reader_ is null once the end has been found, so further calls give null again without
        // repeating the note below.
        if (!reader_) return nullptr;
        if (!PnmReader::moreImages(*file_)) {
            if (images_ > 1 && options_.notes)
                options_.notes->add(file_->name() + ": held " + std::to_string(images_) +
                                    " images, written as " + std::to_string(images_) + " pages");
            reader_.reset();
            return nullptr;
        }
        open();
        return reader_.get();
    }
    std::vector<ImageFormat> formatsAhead() const override { return {reader_->format()}; }
    std::string form() const override { return form_; }

private:
    // The next image's header, with what the user should know of it.
    void open() {
        // Peeked before the reader is made, so the bytes are still there for it to parse. Done for
        // each image, so form_ follows a stream whose images differ in form: a second byte of '5'
        // gives "P5".
        unsigned char magic[2] = {};
        file_->peek(magic, sizeof magic);
        form_ = std::string("P") + static_cast<char>(magic[1]);
        reader_ = std::make_unique<PnmReader>(*file_, options_.dropAlpha);
        ++images_;
        Notes* notes = options_.notes;
        if (!notes) return;
        const std::string& name = file_->name();
        // A scaled maxval goes to the nearest full range above it: 100 is reported as scaled to
        // 255, 1000 as scaled to 65535.
        if (reader_->scaled())
            notes->add(name + ": maxval " + std::to_string(reader_->maxval()) + " scaled to " +
                       (reader_->maxval() > 255 ? "65535" : "255"));
        if (reader_->tupleGuessed())
            notes->add(name + ": PAM without a tuple type, read by its depth as " +
                       kindName(reader_->format().kind));
        if (reader_->droppedAlpha()) notes->add(name + ": alpha dropped");
    }

    // Declared before reader_, which is built on *file_: members are destroyed in reverse order,
    // so the reader goes first.
    std::unique_ptr<InputFile> file_;
    SourceOptions options_;
    std::unique_ptr<PnmReader> reader_;
    std::string form_;
    std::uint32_t images_ = 0;
    bool fresh_ = true;  // reader_ is an image not yet given
};

// ---- PNG: one image --------------------------------------------------------

class PngSource : public ImageSource {
public:
    PngSource(std::unique_ptr<InputFile> file, const SourceOptions& options)
        : file_(std::move(file)), reader_(std::make_unique<PngReader>(*file_, options.dropAlpha)) {
        // The options are not kept by this class, so the note has to be added here.
        if (reader_->droppedAlpha() && options.notes)
            options.notes->add(file_->name() + ": transparency dropped");
    }

    RowReader* nextImage() override {
        if (given_) return nullptr;
        given_ = true;
        return reader_.get();
    }
    std::vector<ImageFormat> formatsAhead() const override { return {reader_->format()}; }
    std::string form() const override { return "PNG"; }

private:
    // Must stay ahead of reader_: members are initialised in declaration order, and the
    // initialiser of reader_ dereferences file_.
    std::unique_ptr<InputFile> file_;
    std::unique_ptr<PngReader> reader_;
    bool given_ = false;
};

// ---- TIFF: its pages, of any compression libtiff decodes --------------------

// The rows of `source` less their alpha sample (--drop-alpha on a TIFF).
class AlphaDropped : public RowReader {
public:
    // format_ begins as a copy of the source's format and loses its alpha in the body. The charge
    // and the buffer are therefore sized from source.format(), the wider row, and the charge is
    // declared first so that it is made before the buffer is allocated.
    AlphaDropped(RowReader& source, const std::string& file)
        : source_(source),
          format_(source.format()),
          charge_(file, rowBytes(source.format()), "a row with alpha"),
          row_(rowBytes(source.format())) {
        format_.kind = withoutAlpha(format_.kind);
    }
    const ImageFormat& format() const override { return format_; }
    void readRow(unsigned char* row) override {
        // The row with alpha cannot go straight into the caller's buffer, which is sized for
        // format(). For 100 pixels of 8-bit RGB with alpha, 400 bytes arrive in row_ and 300 go
        // out.
        source_.readRow(row_.data());
        dropAlpha(source_.format().kind, format_.width, row_.data(), row);
    }

private:
    // Borrowed, not owned: the source must outlive this reader.
    RowReader& source_;
    ImageFormat format_;
    MemoryCharge charge_;
    std::vector<unsigned char> row_;
};

class TiffSource : public ImageSource {
public:
    // Every page's directory is read and checked here, before any row.
    TiffSource(std::unique_ptr<InputFile> file, const SourceOptions& options)
        : tiff_(TiffFile::openInput(std::move(file))),
          options_(options),
          pages_(pageCount(*tiff_)) {
        // Comes before the loop, so the count is checked before work is done for each page.
        checkPageCount(tiff_->name(), pages_);
        for (tdir_t p = 0; p < pages_; ++p) {
            selectPage(*tiff_, p, pages_);
            // Uses the same reading() options as the row reader in nextImage, so a page is checked
            // here under the terms it is later read with.
            const TiffDirectory d = readDirectory(*tiff_, reading());
            ImageFormat f = imageFormat(d);
            // Orientations 5 to 8 exchange rows and columns, so a stored 300 x 200 page with
            // orientation 6 is announced as 200 x 300, the shape it has once turned.
            if (orientationOf(d) >= 5) std::swap(f.width, f.height);
            ahead_.push_back(f);
        }
        // The loop leaves the last page selected. nextImage does not select page 0 itself and
        // relies on this.
        selectPage(*tiff_, 0, pages_);
    }

    RowReader* nextImage() override {
        // The previous page is noted only now, after the caller had its chance to read the rows,
        // and before the resets below discard the readers that notePage asks.
        if (reader_) notePage();
        // Outermost first: opaque_ refers to oriented_, which is built on reader_. The members are
        // declared in the opposite order, so destruction follows the same sequence.
        opaque_.reset();
        oriented_.reset();
        reader_.reset();
        if (page_ == pages_) return nullptr;
        if (page_ > 0) selectPage(*tiff_, page_, pages_);
        reader_ = std::make_unique<TiffRowReader>(*tiff_, reading());
        // The page's decoding is counted before any of its rows is handed out.
        if (options_.work)
            options_.work->spend(tiff_->name(), reader_->decodedBytes(), tiff_->size(),
                                 reader_->workFactor());
        oriented_.emplace(*reader_, reader_->orientation(), tiff_->name());
        ++page_;
        // opaque_ is filled only when alpha is really dropped, and notePage takes its presence as
        // the sign of that. It wraps the turned rows, so it works on the final width.
        if (!options_.dropAlpha || !hasAlpha(oriented_->format().kind)) return &*oriented_;
        opaque_.emplace(*oriented_, tiff_->name());
        return &*opaque_;
    }
    std::vector<ImageFormat> formatsAhead() const override { return ahead_; }
    std::string form() const override { return "TIFF"; }

private:
    // Whatever its compression, its palette kept, as tiffcp copies it.
    TiffReadOptions reading() const { return {true, true, options_.extraAlpha}; }

    // What the user should know of the page just read.
    void notePage() const {
        Notes* notes = options_.notes;
        if (!notes) return;
        // page_ has already moved past the page being noted, hence the minus one. Pages count from
        // 0 here: the first of several is "page 0", and a single page gets no number.
        const std::string about =
            tiff_->name() + (pages_ > 1 ? " page " + std::to_string(page_ - 1) : "") + ": ";
        if (reader_->orientation() != 1)
            notes->add(about + "turned as its Orientation (" +
                       std::to_string(reader_->orientation()) + ") says; written top row first");
        for (const std::string& text : reader_->notes()) notes->add(about + text);
        if (opaque_) notes->add(about + "alpha dropped");
    }

    std::unique_ptr<TiffFile> tiff_;
    SourceOptions options_;
    tdir_t pages_;
    tdir_t page_ = 0;  // the next page to give
    std::vector<ImageFormat> ahead_;
    std::unique_ptr<TiffRowReader> reader_;
    std::optional<OrientedReader> oriented_;
    std::optional<AlphaDropped> opaque_;
};

// Gives each source class a plain function of the type that InputFormat::open points to, which
// std::make_unique, returning the concrete class, does not match.
template <class Source>
std::unique_ptr<ImageSource> openAs(std::unique_ptr<InputFile> file, const SourceOptions& options) {
    return std::make_unique<Source>(std::move(file), options);
}

}  // namespace

// Built on the first call and kept until the program ends, so references and pointers to its rows,
// such as those from inputFormatOf, stay valid.
const std::vector<InputFormat>& inputFormats() {
    // `reading` is one sentence's part; the help wraps it.
    static const std::vector<InputFormat> formats = {
        {FileType::Pnm, "pnm", "PNM", "PBM, PGM, PPM, PAM",
         "PBM, PGM and PPM, binary and plain, and PAM with any maxval (1, 3, 15, 255 and 65535 "
         "kept as 1-, "
         "2-, 4-, 8- and 16-bit; others scaled to 8 or 16 bits)",
         "none", true, openAs<PnmSource>},
        {FileType::Png, "png", "PNG", "PNG",
         "every PNG: 16-bit samples kept, alpha and tRNS transparency kept as unassociated alpha "
         "(unless "
         "--drop-alpha), a palette as a palette TIFF of the PNG's depth",
         "deflate", false, openAs<PngSource>},
        {FileType::Tiff, "tiff", "TIFF", "TIFF",
         "TIFF of any compression libtiff decodes (pages, resolution, palette and alpha kept, as "
         "tiffcp -c "
         "packbits does)",
         "", true, openAs<TiffSource>},
    };
    return formats;
}

const InputFormat* inputFormatOf(FileType type) {
    for (const InputFormat& f : inputFormats())
        if (f.type == type) return &f;
    return nullptr;
}

// The default `except`, Unknown, matches no row, so nothing is left out. Leaving out Tiff with
// "or" gives "PBM, PGM, PPM, PAM or PNG".
std::string inputNames(const char* last, bool family, FileType except) {
    std::vector<std::string> names;
    for (const InputFormat& f : inputFormats())
        if (f.type != except) names.push_back(family ? f.family : f.names);
    return listOf(names, last);
}

std::unique_ptr<ImageSource> openSource(std::unique_ptr<InputFile> file,
                                        const SourceOptions& options, const char* command,
                                        FileType refused) {
    unsigned char magic[8];
    // A file shorter than eight bytes gives a smaller n, and only those n bytes are sniffed.
    // Peeking leaves them for the opener to read.
    const std::size_t n = file->peek(magic, sizeof magic);
    const std::string name = file->name();
    if (n == 0) throw BadInput(name, "empty file");
    const FileType type = sniffFileType(magic, n);
    const InputFormat* format = inputFormatOf(type);
    // Checked before the opener runs, so a refused file gets this message rather than a complaint
    // about its contents. The default `refused` never matches, since no row has type Unknown.
    if (format && type == refused)
        throw BadInput(name, std::string("is ") + fileTypeName(type) + "; rowpack " + command +
                                 " reads " + inputNames("or", false, refused) +
                                 (refused == FileType::Tiff ? " (rowpack decode reads TIFF)" : ""));
    if (!format)
        throw BadInput(name, notWanted(("a " + inputNames("or") + " image").c_str(), type));
    return format->open(std::move(file), options);
}

}  // namespace rowpack_tool
