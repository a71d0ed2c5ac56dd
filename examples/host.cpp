// A complete host of the library: a memory stream, rows encoded into it and
// decoded back out, and a 1-bit row read as a run list.
//
// Build it against an installed rowpack with either
//   find_package(rowpack CONFIG REQUIRED)  +  target_link_libraries(... rowpack::rowpack)
// or
//   c++ host.cpp $(pkg-config --cflags --libs rowpack)

#include <rowpack/codec/compression_class.h>
#include <rowpack/packbits/packbits.h>

#include <cstdio>
#include <cstring>
#include <vector>

// The host's stream: reads from and appends to a byte vector in memory.
class MemoryStream : public CQdBaseIO {
public:
    explicit MemoryStream(std::vector<unsigned char> bytes = {}) : data_(std::move(bytes)) {}

    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        if (count == 1 && pos_ < data_.size()) {  // headers and replicate values
            *static_cast<unsigned char*>(buffer) = data_[pos_++];
            return 1;
        }
        size_t left = data_.size() - pos_;
        unsigned int n = count < left ? count : static_cast<unsigned int>(left);
        std::memcpy(buffer, data_.data() + pos_, n);  // short only at the end of the data
        pos_ += n;
        return n;
    }

    unsigned int WriteBytes(const void* buffer, unsigned int count) override {
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        if (count == 1) {  // headers and replicate values
            data_.push_back(*p);
            return 1;
        }
        data_.insert(data_.end(), p, p + count);
        return count;
    }

    const std::vector<unsigned char>& bytes() const { return data_; }

private:
    std::vector<unsigned char> data_;
    size_t pos_ = 0;
};

int main() {
    const unsigned int width = 24;
    const char* picture[] = {
        "........................",
        "..####....####....####..",
        "..#..#....#..#....#..#..",
        "..####....####....####..",
        "........................",
    };
    const unsigned int height = sizeof picture / sizeof picture[0];

    // Encode: one compress() per row of 8-bit pixels, all into one stream.
    MemoryStream stream;
    CQdPackBits encoder(&stream, 8);
    for (const char* row : picture)
        encoder.compress(const_cast<char*>(row), width);
    if (encoder.error()) return 1;
    std::printf("%u rows of %u pixels: %zu bytes packed into %zu\n", height, width,
                size_t(height) * width, stream.bytes().size());

    // Decode: a fresh codec on a stream over the same bytes, one decompress() per row.
    MemoryStream input(stream.bytes());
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
    MemoryStream bits({0x02, 0x3C, 0x3C, 0x3C});  // one literal packet of 3 bytes
    CQdPackBits bilevel(&bits, 1);
    int runs[1 + 2 * ((width + 1) / 2)];
    bilevel.decompress(runs, width);
    std::printf("1-bit row 00111100 x3 has %d runs:", runs[0]);
    for (int k = 1; k <= runs[0]; ++k) std::printf(" %d-%d", runs[2 * k - 1], runs[2 * k]);
    std::printf("\n");
    return bilevel.error() ? 1 : 0;
}
