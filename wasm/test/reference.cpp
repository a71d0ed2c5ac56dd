// The native library's answers, for the WebAssembly tests to compare with.
//
//   reference encode ROWBYTES ROWS STRIPROWS < rows   > strips
//   reference decode ROWBYTES ROWS STRIPROWS < strips > rows
//   reference runs   WIDTH    ROWS STRIPROWS < strips > triples
//
// The image is ROWS rows cut into strips of STRIPROWS rows (the last one
// shorter), each strip encoded or decoded by a codec of its own over a
// CQdMemoryStream. A strips file is one record per strip: its byte count
// (32 bits, little-endian), then its bytes. `runs` writes (row, start, end)
// triples as 32-bit little-endian ints, rows counted from the image's top.
// If a strip's data ends early, decode writes the rows through the one the
// data ended in as the codec left them, runs the triples of the rows before
// it; both then print "row N" (the image's row) on stderr and exit with 3.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

namespace {

using Bytes = std::vector<unsigned char>;

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

std::vector<Bytes> readStrips(const Bytes& in) {
    std::vector<Bytes> strips;
    std::size_t at = 0;
    while (at + 4 <= in.size()) {
        const std::uint32_t n =
            in[at] | in[at + 1] << 8 | in[at + 2] << 16 | std::uint32_t(in[at + 3]) << 24;
        at += 4;
        if (n > in.size() - at) break;
        strips.emplace_back(in.begin() + at, in.begin() + at + n);
        at += n;
    }
    if (at != in.size()) {
        std::cerr << "reference: malformed strips file\n";
        std::exit(1);
    }
    return strips;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: reference encode|decode|runs ROWBYTES|WIDTH ROWS STRIPROWS\n";
        return 1;
    }
    const std::string command = argv[1];
    const std::uint32_t unit = std::uint32_t(std::strtoul(argv[2], nullptr, 10));
    const std::uint32_t rows = std::uint32_t(std::strtoul(argv[3], nullptr, 10));
    const std::uint32_t stripRows = std::uint32_t(std::strtoul(argv[4], nullptr, 10));
    const Bytes in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string out;

    if (command == "encode") {
        if (in.size() != std::size_t(unit) * rows) {
            std::cerr << "reference: the input is not " << rows << " rows of " << unit
                      << " bytes\n";
            return 1;
        }
        for (std::uint32_t top = 0; top < rows; top += stripRows) {
            CQdMemoryStream stream;
            CQdPackBits codec(&stream, 8);
            for (std::uint32_t y = top; y < rows && y < top + stripRows; ++y)
                codec.compress(const_cast<unsigned char*>(in.data()) + std::size_t(y) * unit, unit);
            putU32(out, std::uint32_t(stream.size()));
            out.append(reinterpret_cast<const char*>(stream.data()), stream.size());
        }
    } else if (command == "decode" || command == "runs") {
        const bool bits = command == "runs";
        const std::vector<Bytes> strips = readStrips(in);
        Bytes row(bits ? (unit + 7) / 8 : unit);
        std::vector<int> list(rowpackRunListSlots(unit));
        std::uint32_t top = 0;
        for (const Bytes& strip : strips) {
            CQdMemoryStream stream(strip.data(), strip.size());
            CQdPackBits codec(&stream, bits ? 1 : 8);
            for (std::uint32_t y = top; y < rows && y < top + stripRows; ++y) {
                if (bits) {
                    codec.decompress(list.data(), unit);
                } else {
                    codec.decompress(row.data(), unit);
                    out.append(reinterpret_cast<const char*>(row.data()), row.size());
                }
                if (codec.error()) {
                    std::fwrite(out.data(), 1, out.size(), stdout);
                    std::cerr << "row " << y << "\n";
                    return 3;
                }
                for (int i = 0; bits && i < list[0]; ++i) {
                    putU32(out, y);
                    putU32(out, std::uint32_t(list[1 + 2 * i]));
                    putU32(out, std::uint32_t(list[2 + 2 * i]));
                }
            }
            top += stripRows;
        }
    } else {
        std::cerr << "reference: unknown command " << command << "\n";
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
