// The TIFF decode path of the rowpack tool. The input is a whole TIFF file.
//
// Two readers decode it side by side: one row by row into the tool's layout,
// the other, for bilevel images, as run lists of black pixels. A third reads
// it as encode does (any compression, through libtiff's decoders, and the
// palette kept), and may refuse it or any row, and nothing else. A corrupt file
// may be refused (BadInput), at opening or at any row, but nothing may crash,
// leak, or read outside a buffer, and both readers must agree row for row:
// the runs are sorted, do not touch, lie inside the row, and are exactly the
// black pixels of the packed row.
//
// A fourth reader salvages (decode --salvage): once open it reads every row
// without a refusal but the work limit's on the bytes it fills, its reports
// name rows and columns inside the image, it fills no more rows than it
// read, and each row the first reader decoded is the same from it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/tiff/tiff_reader.h"
#include "fuzz/fuzz_support.h"
#include "io/budget.h"
#include "io/errors.h"

using namespace rowpack_tool;

namespace {

// Bounds on the rows decoded from one input, so that no input takes seconds
// (a corrupt directory can claim millions of rows that its strips hold).
constexpr std::uint64_t kMaxDecodedBytes = 16u << 20;
constexpr std::uint64_t kMaxRows = 1u << 16;

void checkRuns(const int* runs, const std::vector<unsigned char>& row, std::uint32_t width) {
    const int n = runs[0];
    FUZZ_CHECK(n >= 0 && std::uint64_t(n) <= (std::uint64_t(width) + 1) / 2);
    std::uint32_t x = 0;
    for (int k = 0; k < n; ++k) {
        const int start = runs[1 + 2 * k], end = runs[2 + 2 * k];
        FUZZ_CHECK(start >= 0 && start < end && std::uint32_t(end) <= width);
        FUZZ_CHECK(k == 0 || start > runs[2 * k]);
        for (; x < width && x < std::uint32_t(end); ++x) {
            const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
            FUZZ_CHECK(black == (x >= std::uint32_t(start)));
        }
    }
    for (; x < width; ++x) FUZZ_CHECK(((row[x / 8] >> (7 - x % 8)) & 1) == 0);
}

// Rows of the salvaging reader, or none if it refuses the directory.
std::vector<std::vector<unsigned char>> salvagedRows(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<unsigned char>> rows;
    bool open = false;
    try {
        auto file = TiffFile::openMemory(data, size, "input");
        ImageFormat f;
        Salvage salvage;
        salvage.fill.mode = Fill::Mode::Level;
        salvage.fill.level = 0x5A;
        salvage.onDamage = [&](const StrileDamage& d) {
            FUZZ_CHECK(d.firstRow <= d.lastRow && d.lastRow < f.height);
            FUZZ_CHECK(d.firstColumn <= d.lastColumn && d.lastColumn < f.width);
            FUZZ_CHECK(d.filledFrom >= d.firstRow && d.filledFrom <= d.lastRow + 1);
            FUZZ_CHECK(!describe(d).empty());
        };
        TiffRowReader reader(*file, {}, &salvage);
        open = true;
        f = reader.format();
        const std::uint64_t height =
            std::min<std::uint64_t>({f.height, kMaxRows, kMaxDecodedBytes / rowBytes(f) + 1});
        for (std::uint32_t y = 0; y < height; ++y) {
            rows.emplace_back(rowBytes(f));
            try {
                reader.readRow(rows.back().data());
            } catch (const OverBudget& e) {
                // Once open, only the bytes filled can pass a limit.
                FUZZ_CHECK(std::string(e.what()).find(": salvaging fills ") != std::string::npos);
                rows.pop_back();
                return rows;
            }
        }
        FUZZ_CHECK(reader.rowsFilled() <= height && reader.rowsPartly() <= reader.rowsFilled());
    } catch (const BadInput&) {
        FUZZ_CHECK(!open && rows.empty());
    }
    return rows;
}

}  // namespace

// Reads the file as encode does, its rows within the same bounds.
void readAsEncodeDoes(const std::uint8_t* data, std::size_t size) {
    try {
        auto file = TiffFile::openMemory(data, size, "input");
        TiffRowReader reader(*file, TiffReadOptions{true, true});
        const ImageFormat& f = reader.format();
        std::vector<unsigned char> row(rowBytes(f));
        const std::uint64_t height =
            std::min<std::uint64_t>({f.height, kMaxRows, kMaxDecodedBytes / row.size() + 1});
        for (std::uint32_t y = 0; y < height; ++y) {
            reader.readRow(row.data());
            if (f.kind == PixelKind::Palette)
                for (unsigned char v : row) FUZZ_CHECK(v < f.palette.size());
        }
    } catch (const BadInput&) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAsEncodeDoes(data, size);
    std::vector<std::vector<unsigned char>>
        decoded;  // the first reader's rows, up to its first fault
    try {
        auto file = TiffFile::openMemory(data, size, "input");
        auto second = TiffFile::openMemory(data, size, "input");
        TiffRowReader rows(*file);
        TiffRowReader runs(*second);
        const ImageFormat& f = rows.format();
        const bool bilevel = f.kind == PixelKind::Bilevel;
        std::vector<unsigned char> row(rowBytes(f));
        const std::uint64_t height =
            std::min<std::uint64_t>({f.height, kMaxRows, kMaxDecodedBytes / row.size() + 1});
        for (std::uint32_t y = 0; y < height; ++y) {
            bool rowFailed = false, runsFailed = false;
            try {
                rows.readRow(row.data());
            } catch (const BadInput&) {
                rowFailed = true;
            }
            const int* list = nullptr;
            if (bilevel) {
                try {
                    list = runs.readRuns();
                } catch (const BadInput&) {
                    runsFailed = true;
                }
                FUZZ_CHECK(rowFailed == runsFailed);
            }
            if (rowFailed) break;
            decoded.push_back(row);
            if (bilevel) checkRuns(list, row, f.width);
            // Bits past the row's last pixel are always clear.
            if (bilevel && f.width % 8) FUZZ_CHECK((row.back() & (0xFF >> (f.width % 8))) == 0);
            if (f.kind == PixelKind::Gray4)
                for (unsigned char v : row) FUZZ_CHECK(v <= 15);
            if (f.kind == PixelKind::Gray2)
                for (unsigned char v : row) FUZZ_CHECK(v <= 3);
        }
    } catch (const BadInput&) {
    }
    const std::vector<std::vector<unsigned char>> salvaged = salvagedRows(data, size);
    for (std::size_t y = 0; y < decoded.size() && y < salvaged.size(); ++y)
        FUZZ_CHECK(decoded[y] == salvaged[y]);
    return 0;
}
