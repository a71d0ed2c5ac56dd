/*
 * Holds the command line's help text as namespace-scope constants for other code to print. Plain
 * literals are fixed at compile time, while kCommandHelp and kOptionHelp are assembled during
 * program start-up, because they splice in names and descriptions taken from the input and output
 * format tables. Small helpers collect those names, and listOf() or wrapped() turns them into
 * sentences. The format functions called here therefore have to work before main() begins, without
 * relying on globals of another source file that are themselves set up at start-up.
 */
#include "cli/help.h"

#include <sstream>

#include "cli/input_format.h"
#include "cli/output_format.h"

namespace rowpack_tool {

namespace {

// Counts bytes, since it is compared with std::string sizes, and leaves out the line break. It
// governs wrapped() alone; the literals further down carry their own line breaks.
constexpr std::size_t kWidth = 79;

// `text` in lines of at most kWidth columns, broken at spaces.
std::string wrapped(const std::string& text) {
    // Extraction with >> splits at whitespace of every kind, so repeated spaces and newlines in
    // `text` are lost. Pass a single paragraph: blank lines and hand-made breaks would not
    // survive.
    std::istringstream words(text);
    std::string out, line;
    for (std::string word; words >> word;) {
        // The 1 is the space that would go before the word: a line of 73 takes a word of 5 (73 + 1
        // + 5 = 79), but a word of 6 makes 80 and starts a new line. Testing for an empty line
        // first lets a word longer than kWidth stand unbroken on its own line, with no blank line
        // before it.
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still in `line` here and gets no newline, so a caller that goes on with
    // more text adds its own. Empty text gives an empty string.
    return out + line;
}

// What encode reads of each format, for its help.
std::string encodeReads() {
    // Gathered first so that the joining loop knows which reading is the last.
    std::vector<std::string> readings;
    for (const InputFormat& f : inputFormats()) readings.push_back(f.reading);
    std::string text = "Reads ";
    // Unlike listOf(), this puts semicolons between the items, including before the final "and":
    // readings A, B and C give "Reads A; B; and C.", and a single one gives "Reads A.".
    for (std::size_t i = 0; i < readings.size(); ++i)
        text += (i == 0 ? "" : i + 1 == readings.size() ? "; and " : "; ") + readings[i];
    return text + ".";
}

// The formats of which a file may hold several images: "PNM or TIFF".
std::string severalImages() {
    std::vector<std::string> names;
    // Names keep the order of the format table. The encode help puts a fixed "a " before this list
    // and " file" after it, so the first name has to read well after "a", and at least one format
    // must have the flag set for the sentence to make sense.
    for (const InputFormat& f : inputFormats())
        if (f.severalImages) names.push_back(f.family);
    return listOf(names, "or");
}

// The formats decode writes, in capitals: "PBM, PGM, ... or PNG".
std::string decodeWritesUpper() {
    std::vector<std::string> names;
    for (OutputFormat f : decodeFormats()) {
        std::string name = formatName(f);
        // Shifts by the distance between the cases, so 'p' (112) becomes 112 - 97 + 65 = 80, 'P'.
        // This holds for the letters a to z only: a digit or a capital in a format name would turn
        // into some other character. The sum is an int, hence the cast back.
        for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
        names.push_back(name);
    }
    return listOf(names, "or");
}

// The names --format takes for decode: "pbm, pgm, ... or png".
std::string decodeFormatNames() {
    std::vector<std::string> names;
    // Left in the spelling formatName() gives, because this list tells the user what to type.
    for (OutputFormat f : decodeFormats()) names.push_back(formatName(f));
    return listOf(names, "or");
}

// Shared by the encode and decode entries of kCommandHelp. It sends the reader to 'Pipes', so both
// details texts need a paragraph of that name.
const char* const kNoPartialOutput =
    "A failed command leaves no output file behind and no partial image on standard\n"
    "output (but see 'Pipes').";

}  // namespace

std::string listOf(const std::vector<std::string>& words, const char* last) {
    std::string text;
    // Each word is preceded by its separator, and the first-word test comes before the last-word
    // test so that a list of one gets no "or". With "pbm", "pgm", "png" and "or", the steps add
    // "pbm", ", pgm" and " or png". An empty list gives "". The std::string(" ") makes the whole
    // conditional a string; with bare literals the + would be applied to pointers.
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0                  ? ""
                 : i + 1 == words.size() ? std::string(" ") + last + " "
                                         : ", ") +
                words[i];
    return text;
}

// A const at namespace scope is local to its source file by default; the extern declaration in
// help.h is what lets other files link to it, as with the other constants below.
const char* const kProgramSummary =
    "rowpack: encode images as PackBits TIFF and decode them back, every row "
    "through the rowpack library.";

const char* const kProgramFooter =
    "The --max options, -q and -v may come after the command too; going over a\n"
    "--max option is bad input.\n"
    "Run 'rowpack COMMAND --help' for one command, 'rowpack demo' to see it work.";

// The codes are typed in as digits, while info.cpp returns kExitSalvaged and kExitUnchecked, so a
// change to those constants has to be repeated here. Over several files infoCommand() keeps the
// gravest result, 2 before 4 before 3: files ending in 3, 4 and 0 give 4.
const char* const kExitStatus =
    "\nExit status: 0 done, 2 bad input (a file rowpack cannot read, an image the output\n"
    "format cannot hold, or a wrong command line), 1 any other failure, 3 decode\n"
    "--salvage wrote its output with rows filled (info: a page is damaged), 4 info\n"
    "stopped a page's check at a --max limit.";

// Entries are matched to Command by position, which the compiler does not check: a new command
// goes at the same place in both. Too many entries fail to compile, but a missing one leaves a
// null name at the end. In encode's details only the opening paragraph goes through wrapped(),
// which would run the later ones together; of the two newlines after it, the first ends its last
// line and the second makes the blank line. Limits quoted in the text, such as info's 10000 damage
// lines, are literals and do not follow SalvageReport::kMaxLines.
const CommandHelp kCommandHelp[kCommandCount] = {
    {"encode", "Encode " + inputNames("or") + " images as a PackBits TIFF",
     wrapped(encodeReads() +
             " Writes a baseline TIFF in PackBits strips of about 8 KiB of rows, with the input's "
             "resolution "
             "(a PNG's pHYs), or 72 dpi. Each image becomes a page: several inputs, or a " +
             severalImages() + " file holding several images, make a multi-page TIFF.") +
         "\n"
         "\n"
         "Pipes: IN '-' is standard input (PNM and PNG stream in). OUT '-' is standard\n"
         "output: the TIFF is assembled in a temporary file with no name and copied out\n"
         "once it is complete; never to a terminal. If the far end closes or a write\n"
         "fails while it is copied out, what was written stays written, and the exit\n"
         "status says so.\n"
         "\n"
         "Many files: with -o DIR every FILE is an input, written to DIR/NAME.tif, on -j N\n"
         "threads. One file's failure does not stop the others: each gets a line on\n"
         "stderr, a summary line ends a run in which something failed (or with -v), and\n"
         "the exit status is 2 if any input was bad, otherwise 1 if anything else failed.\n"
         "--skip-existing skips an input whose output exists (outputs appear only when\n"
         "complete, so a rerun after a kill redoes only what had not finished); --json\n"
         "prints a JSON line for each input and a summary line on standard output.\n"
         "\n"
         "OUT may be a FIFO or a device (/dev/null, /dev/stdout): it is written in place,\n"
         "once the TIFF is complete.",
     kNoPartialOutput},
    {"decode", "Decode a PackBits TIFF to " + decodeWritesUpper(),
     "Reads PackBits TIFFs in strips or tiles, samples contiguous or planar-\n"
     "separate, either fill order and byte order: grey of 1 to 16 bits (either\n"
     "sense), palette of 1 to 16 bits (written as RGB), RGB of up to 16 bits, CMYK\n"
     "(made RGB as libtiff does, with a note) and 8-bit YCbCr, subsampled or not,\n"
     "each with or without alpha (associated or not). The Orientation tag is\n"
     "applied, as viewers do. Without --page or --all-pages, the first page is\n"
     "decoded, with a note if there are more.\n"
     "\n"
     "Writes the format that OUT's extension or --format names: .pbm, .pgm, .ppm,\n"
     ".pnm (P4, P5 or P6, as the image is), .pam or .png, at the image's depth\n"
     "(maxval up to 65535; PNG of 1 to 16 bits), with alpha in PAM and PNG (made\n"
     "unassociated) and dropped with a note in PBM, PGM and PPM; the resolution as\n"
     "PNG's pHYs. Bilevel and grey images widen into .ppm, bilevel into .pgm (0 and\n"
     "255); what a format cannot hold (RGB into .pgm, anything but bilevel into\n"
     ".pbm) is refused, never written as another.\n"
     "\n"
     "Pipes: IN may be '-', a pipe, a FIFO or a device: the TIFF is first read into\n"
     "memory (past 64 MiB into a temporary file with no name), up to --max-spool\n"
     "MiB; a stream that does not start as a TIFF is refused at once. OUT '-' is standard\n"
     "output (PNM unless --format says otherwise): every row is decoded once before\n"
     "the first byte goes out, so a bad TIFF writes nothing there. If the far end\n"
     "closes or a write fails midway, what was written stays written, and the exit\n"
     "status says so. Never to a terminal.\n"
     "\n"
     "OUT may also be a FIFO or a device (/dev/null, /dev/stdout): written in place,\n"
     "as to standard output (PNM unless the name or --format says otherwise).\n"
     "\n"
     "Many files: with -o DIR every FILE is an input, written to DIR/NAME.FORMAT\n"
     "(DIR/NAME.pnm without --format: P4, P5 or P6 as the image is), on -j N threads;\n"
     "failures, --skip-existing and --json as for encode.\n"
     "\n"
     "Damaged files: --salvage writes every row that decodes intact and fills the\n"
     "pixels whose strip or tile is missing, starts past the end of the file or\n"
     "runs out of data: white for bilevel and min-is-white grey, 0 otherwise, or\n"
     "--fill white|black|N. What a strip or tile decoded before its data ran out\n"
     "is kept. One line on stderr for each damaged strip or tile (page, index, rows\n"
     "and columns, what happened), then one summary line. Exit status 3: written\n"
     "with rows filled. A file of which nothing decodes is still refused (exit 2,\n"
     "nothing written).",
     kNoPartialOutput},
    {"runs", "Print the runs of black pixels of a bilevel image",
     "Prints one line per row on standard output, 'ROW: START-END START-END ...',\n"
     "with rows and pixels counted from 0 and END one past the run's last pixel.\n"
     "IN '-' is standard input.",
     "Lines go to standard output as the rows are read: on a bad row, those before\n"
     "it have been printed."},
    {"demo", "Round-trip a sample image and print sizes and speed",
     "Encodes the image into a PackBits TIFF in memory, decodes it back, checks that\n"
     "every row is identical, and prints the sizes, the compression ratio and the\n"
     "throughput. Without IN it uses a crop of a scanned text page built into rowpack;\n"
     "IN '-' is standard input.",
     "It writes no file."},
    {"info", "Say what " + inputNames("and", true) + " files hold and whether their rows are whole",
     "For each page: size, bits and samples, photometric, compression, layout\n"
     "(strips or tiles and their size, planar), orientation and resolution; and a\n"
     "health line: for a PackBits TIFF, whether every strip or tile decodes exactly\n"
     "to its rows, or the damaged ones as decode --salvage reports them; for PNM and\n"
     "PNG, whether every row can be read. Other TIFFs are not decoded: their strips\n"
     "and tiles missing, past the end of the file or cut by it are listed. A page's\n"
     "lines are printed as it is read; a file's first 10000 damage lines are kept,\n"
     "the rest counted. --json prints one JSON object per file (JSON Lines), each in\n"
     "one write. A file that cannot be read is said so in its lines or object; the\n"
     "others go on. Exit status 3 if a page is damaged, 4 if a --max limit stopped a\n"
     "page's check (over 3), 2 if a file cannot be read at all (over both), else 0.",
     "It writes no file."},
};

// Kept in step by hand with the keys that info.cpp adds in tiffPage(), imagePage(), tiffHealth(),
// strilesInFile() and FileReport::finish(). Indentation shows nesting: two spaces for a page's
// keys, four for those of its health. "error" comes from FileReport::fail(), which leaves the
// pages already gathered in place. A PNM or PNG image whose rows stop has its reason in the
// health's "message" instead, and its rowsIntact is the index of the row that failed: a fault at
// row 5 means rows 0 to 4 were read, so 5.
const char* const kInfoJsonSchema =
    "rowpack info --json prints one JSON object per file, each on a line of its own\n"
    "(JSON Lines), in the order the files were given. Keys marked TIFF are in TIFF\n"
    "pages only, PNM/PNG in PNM and PNG images only; the others are always there.\n"
    "\n"
    "file              the name as given (\"-\" for standard input)\n"
    "type              \"tiff\", \"pnm\", \"png\" or \"unknown\"\n"
    "error             only for a file that cannot be read: why (the pages read\n"
    "                  before it stay in \"pages\")\n"
    "pages             an array of objects, one per TIFF page or PNM/PNG image:\n"
    "  page            counted from 0\n"
    "  width, height   in pixels\n"
    "  bitsPerSample, samplesPerPixel\n"
    "  sampleFormat    TIFF: \"unsigned\", \"signed\" or \"float\"\n"
    "  photometric     TIFF: \"min-is-white\", \"min-is-black\", \"RGB\", \"palette\",\n"
    "                  \"separated (CMYK)\", \"YCbCr\", ... or \"unknown\"\n"
    "  kind            PNM/PNG: the pixels as rowpack reads them (\"bilevel\",\n"
    "                  \"8-bit grey\", \"24-bit RGB\", ...)\n"
    "  format          PNM/PNG: \"P1\" to \"P7\", or \"PNG\"\n"
    "  compression     libtiff's name of the TIFF's compression (\"PackBits\",\n"
    "                  \"LZW\", ...); \"none\" for PNM, \"deflate\" for PNG\n"
    "  compressionCode TIFF: the Compression tag's value\n"
    "  layout          TIFF: \"strips\" or \"tiles\"\n"
    "  rowsPerStrip, strips            TIFF in strips\n"
    "  tileWidth, tileLength, tiles    TIFF in tiles\n"
    "  planar          TIFF: \"contiguous\" or \"separate\"\n"
    "  orientation     TIFF: the Orientation tag, 1 to 8\n"
    "  resolution      {\"x\", \"y\", \"unit\": \"inch\", \"centimetre\" or \"none\"}, or\n"
    "                  null if the file gives none\n"
    "  health          an object:\n"
    "    status        \"ok\"; \"damaged\" (PackBits: rows decode --salvage would fill;\n"
    "                  other compressions: strips or tiles missing, past the end of\n"
    "                  the file or cut by it); \"unchecked\" (a TIFF page rowpack does\n"
    "                  not decode, every strip and tile in the file); \"over_limit\"\n"
    "                  (a --max limit stopped the check: exit status 4);\n"
    "                  \"unreadable\" (a PNM or PNG image whose rows stop)\n"
    "    rows          the image's rows (not when unchecked or over_limit)\n"
    "    rowsIntact    the rows that decode whole, or are read before the fault (not\n"
    "                  decoded: the rows the file holds whole)\n"
    "    rowsPartly    TIFF, damaged: rows kept or held in part\n"
    "    damage        TIFF, damaged: an array of lines, one per damaged strip or\n"
    "                  tile, as decode --salvage reports them\n"
    "    message       why, when unchecked, over_limit, unreadable or not decoded";

// Filled by position in the order of OptionHelp's fields. The names in comments are labels the
// compiler ignores, and since the fields are all strings, two swapped entries would still compile
// and explain the wrong flags; one left out shifts those after it and leaves the last empty. The
// %d and %03d under allPages are text for the user, so that string must not be passed to printf as
// a format.
const OptionHelp kOptionHelp = {
    /* maxPixels */ "refuse images of more pixels than this",
    /* maxMemory */ "MiB of buffers one input may hold (each, with -o)",
    /* maxWork */ "bytes a TIFF may decode to per byte of the file",
    /* maxPages */ "pages of a TIFF that --all-pages may decode (info: of a TIFF or PNM stream)",
    /* maxSpool */ "MiB of a TIFF read from a pipe or device (held in memory or a temporary file)",
    /* outputDir */ "write each input into DIR, named after it with the new extension",
    /* jobs */ "with -o: worker threads (default: the number of cores)",
    /* format */
    "the output format, where the name does not say it:\n" + decodeFormatNames() + " (decode), " +
        formatName(OutputFormat::Tiff) + " (encode)",
    /* dropAlpha */
    "drop transparency (a PNG's alpha or tRNS, a PAM's or TIFF's alpha) instead of keeping it",
    /* extraAlpha */
    "take a TIFF's first extra sample of no stated meaning (unspecified, or no\n"
    "ExtraSamples tag) for alpha whatever its other samples (grey, palette or RGB\n"
    "and one more always are)",
    /* page */ "decode page N, counting from 0 as tiffcp and libtiff do",
    /* allPages */
    "decode every page: into one file each when OUT holds %d (out-%d.png, or\n"
    "%03d for 000, 001, ...; pages from 0), else all into one multi-image PNM",
    /* keepOrientation */ "write rows in stored order, ignoring the Orientation tag",
    /* salvage */ "write the intact rows of a damaged TIFF and fill the rest (see below)",
    /* fill */ "with --salvage: missing pixels become white, black or this sample value",
    /* runsIn */ "PBM or bilevel PackBits TIFF to read",
    /* json */ "print JSON lines: {\"row\":ROW,\"runs\":[[START,END],...]}",
    /* demoIn */ "image to use instead of the built-in sample (" +
        inputNames("or", false, FileType::Tiff) + ")",
    /* batchJson */
    "one JSON line per input on standard output (input, output, status,\n"
    "exit_code, message, notes, rows, seconds), then a summary line",
    /* skipExisting */ "skip an input whose output file already exists (reported as skipped)",
    /* quiet */ "print errors only: no notes, no progress line, no summary",
    /* verbose */ "also print a line for each file done, and the summary of -o",
    /* infoIn */ inputNames("or", true) + " files to describe ('-' for standard input)",
    /* infoJson */
    "print one JSON object per file, in one write (its keys: INFO JSON in the manual)",
};

}  // namespace rowpack_tool
