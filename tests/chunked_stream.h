// A buffered host stream for tests: hands out a byte vector in read windows
// of chosen sizes, takes writes in windows of chosen sizes and fails every
// drain after a chosen number, and notes any hook called while its window
// still had room (the codec must call them only when a window runs out).

#ifndef ROWPACK_TESTS_CHUNKED_STREAM_H
#define ROWPACK_TESTS_CHUNKED_STREAM_H

#include <rowpack/codec/buffered_io.h>

#include <algorithm>
#include <cstdint>
#include <vector>

class ChunkedStream : public CQdBufferedIO {
public:
    // Window sizes are taken in turn, cycling; each must be at least 1.
    ChunkedStream(std::vector<unsigned char> data, std::vector<size_t> sizes)
        : input(std::move(data)), sizes_(std::move(sizes)) {}

    // Bytes of the input read so far.
    size_t position() const { return handedOut_ - size_t(readEnd - readNext); }

    // Bytes written so far: those drained, then the current window's.
    std::vector<unsigned char> accepted() const {
        std::vector<unsigned char> all = output;
        if (writeNext)
            all.insert(all.end(), window_.data(), static_cast<const unsigned char*>(writeNext));
        return all;
    }

    // Total room of the first `drains` write windows.
    size_t capacityOf(size_t drains) const {
        size_t total = 0;
        for (size_t k = 0; k < drains; ++k) total += sizes_[k % sizes_.size()];
        return total;
    }

    std::vector<unsigned char> input;
    std::vector<unsigned char> output;  // drained bytes
    size_t drainsAllowed = SIZE_MAX;    // drains that succeed; later ones fail
    size_t refills = 0;                 // calls
    size_t drains = 0;                  // drains that succeeded
    bool hookEarly = false;             // a hook was called with room left

protected:
    bool refill() override {
        hookEarly |= readNext != readEnd;
        const size_t k = refills++;
        if (handedOut_ == input.size()) return false;
        const size_t n = std::min(nextSize(k), input.size() - handedOut_);
        readNext = input.data() + handedOut_;
        readEnd = readNext + n;
        handedOut_ += n;
        return true;
    }

    bool drain() override {
        hookEarly |= writeNext != writeEnd;
        if (drains >= drainsAllowed) return false;
        if (writeNext) output.insert(output.end(), window_.data(), writeNext);
        window_.assign(nextSize(drains++), 0);
        writeNext = window_.data();
        writeEnd = writeNext + window_.size();
        return true;
    }

private:
    size_t nextSize(size_t k) const { return sizes_[k % sizes_.size()]; }

    std::vector<size_t> sizes_;
    size_t handedOut_ = 0;
    std::vector<unsigned char> window_;
};

#endif  // ROWPACK_TESTS_CHUNKED_STREAM_H
