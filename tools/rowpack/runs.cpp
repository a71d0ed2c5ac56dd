/*
 * Finds the black runs of a packed row by encoding it into a memory stream and decoding it
 * straight back, then formats such a list as text or JSON.
 */
#include "runs.h"

#include <charconv>

namespace rowpack_tool {

// The list is sized once for alternating pixels, the worst case: width 5 needs 1 + 2 x 3 = 7
// slots.
RunLister::RunLister(std::uint32_t width)
    : width_(width), encoder_(&stream_, 8), decoder_(&stream_, 1), runs_(runSlots(width)) {}

const int* RunLister::runs(const unsigned char* row) {
    // The encoder writes whole packets for the row, so the decoder, reading
    // the same stream, ends exactly where the row's packets do.
    stream_.clear();
    // The encoder counts bytes, the decoder pixels: width 10 is 2 bytes here.
    encoder_.compress(const_cast<unsigned char*>(row), (width_ + 7) / 8);
    decoder_.decompress(runs_.data(), width_);
    return runs_.data();
}

namespace {

void appendInt(std::string& out, long long v) {
    // Room for any 64-bit value: at most 20 characters, sign included.
    char text[24];
    auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

}  // namespace

void appendRunsLine(std::string& out, std::uint32_t y, const int* runs, bool json) {
    if (json) {
        out += "{\"row\":";
        appendInt(out, y);
        out += ",\"runs\":[";
        for (int k = 0; k < runs[0]; ++k) {
            out += k ? ",[" : "[";
            appendInt(out, runs[1 + 2 * k]);
            out += ',';
            appendInt(out, runs[2 + 2 * k]);
            out += ']';
        }
        out += "]}\n";
        return;
    }
    appendInt(out, y);
    out += ':';
    // Slots {2, 0, 3, 5, 6} for row 7 give "7: 0-3 5-6"; a row without runs gives "7:".
    for (int k = 0; k < runs[0]; ++k) {
        out += ' ';
        appendInt(out, runs[1 + 2 * k]);
        out += '-';
        appendInt(out, runs[2 + 2 * k]);
    }
    out += '\n';
}

}  // namespace rowpack_tool
