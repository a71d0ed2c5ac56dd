#include "formats/tiff/run_list.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "io/errors.h"

namespace rowpack_tool {

MemoryCharge chargeRunList(const std::string& file, std::uint32_t width, std::uint64_t extra) {
    if (width > std::uint32_t(INT_MAX))
        throw BadInput(file, "rows of " + std::to_string(width) + " pixels are too wide for run lists (at most " +
                                 std::to_string(INT_MAX) + ")");
    return MemoryCharge(file, runSlots(width) * sizeof(int) + extra, "a row's run list");
}

RunLister::RunLister(std::uint32_t width, const std::string& file)
    // The encoded row and the decoder's scratch copy of the packed row.
    : charge_(chargeRunList(file, width, rowpackPackBitsBound((width + 7) / 8) + (width + 7) / 8)),
      width_(width),
      encoder_(&stream_, 8),
      decoder_(&stream_, 1),
      runs_(runSlots(width)) {}

const int* RunLister::runs(const unsigned char* row) {
    // The encoder writes whole packets for the row, so the decoder, reading
    // the same stream, ends exactly where the row's packets do.
    stream_.clear();
    encoder_.compress(const_cast<unsigned char*>(row), (width_ + 7) / 8);
    stream_.setInput(stream_.data(), stream_.size());
    decoder_.decompress(runs_.data(), width_);
    return runs_.data();
}

namespace {

// Text on its way to a stdio stream, written out every 64 KiB, so that a
// line as long as a huge row's run list is never held whole.
class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}

    void put(const char* text, std::size_t n) {
        if (used_ + n > sizeof buffer_) flush();
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(long long v) {
        char text[24];
        auto r = std::to_chars(text, text + sizeof text, v);
        put(text, static_cast<std::size_t>(r.ptr - text));
    }
    void flush() {
        if (used_ && std::fwrite(buffer_, 1, used_, out_) != used_)
            throw Failure("standard output", std::string("cannot write: ") + std::strerror(errno));
        used_ = 0;
    }

private:
    std::FILE* out_;
    char buffer_[64 * 1024];
    std::size_t used_ = 0;
};

}  // namespace

void writeRunsLine(std::FILE* out, std::uint32_t y, const int* runs, bool json) {
    LineWriter w(out);
    w.put(json ? "{\"row\":" : "");
    w.put(y);
    w.put(json ? ",\"runs\":[" : ":");
    for (int k = 0; k < runs[0]; ++k) {
        w.put(json ? (k ? ",[" : "[") : " ");
        w.put(runs[1 + 2 * k]);
        w.put(json ? "," : "-");
        w.put(runs[2 + 2 * k]);
        if (json) w.put("]");
    }
    w.put(json ? "]}\n" : "\n");
    w.flush();
}

}  // namespace rowpack_tool
