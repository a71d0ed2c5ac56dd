// A complete host of the library: rows encoded into a memory stream and
// decoded back out of its bytes, and a 1-bit row read as a run list.
//
// Build it against an installed rowpack with either
//   find_package(rowpack CONFIG REQUIRED)  +  target_link_libraries(... rowpack::rowpack)
// or
//   c++ host.cpp $(pkg-config --cflags --libs rowpack)

#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    const unsigned int width = 24;
    const char* picture[] = {
        "........................", "..####....####....####..", "..#..#....#..#....#..#..",
        "..####....####....####..", "........................",
    };
    const unsigned int height = sizeof picture / sizeof picture[0];

    // Encode: one compress() per row of 8-bit pixels, all into one stream
    // that writes into a buffer of its own; then take its bytes.
    CQdMemoryStream stream;
    CQdPackBits encoder(&stream, 8);
    for (const char* row : picture) encoder.compress(const_cast<char*>(row), width);
    if (encoder.error()) return 1;
    const std::vector<unsigned char> packed = stream.take();
    std::printf("%u rows of %u pixels: %zu bytes packed into %zu\n", height, width,
                size_t(height) * width, packed.size());

    // Decode: a fresh codec on a stream that reads those bytes in place, one
    // decompress() per row.
    CQdMemoryStream input(packed.data(), packed.size());
    CQdPackBits decoder(&input, 8);
    std::vector<char> row(width + 1, '\0');
    bool same = true;
    for (unsigned int y = 0; y < height; ++y) {
        decoder.decompress(row.data(), width);
        bool differs = std::strcmp(row.data(), picture[y]) != 0;
        std::printf("  %s%s\n", row.data(), differs ? "  (differs!)" : "");
        same = same && !differs;
    }
    if (!same) return 1;
    if (decoder.error()) {
        std::fprintf(stderr, "stream fell short (error %u)\n", decoder.error());
        return 1;
    }

    // A 1-bit row of 24 pixels comes out as a run list by default.
    const unsigned char literal[] = {0x02, 0x3C, 0x3C, 0x3C};  // one packet of 3 bytes
    CQdMemoryStream bits(literal, sizeof literal);
    CQdPackBits bilevel(&bits, 1);
    int runs[rowpackRunListSlots(width)];
    bilevel.decompress(runs, width);
    std::printf("1-bit row 00111100 x3 has %d runs:", runs[0]);
    for (int k = 1; k <= runs[0]; ++k) std::printf(" %d-%d", runs[2 * k - 1], runs[2 * k]);
    std::printf("\n");
    return bilevel.error() ? 1 : 0;
}
