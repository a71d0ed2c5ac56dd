// The host stream of the call-by-call path: a plain CQdBaseIO over a byte
// vector, written as a host without the buffered stream would write it (with
// a fast path for the one-byte calls that carry headers and replicate
// values), so that the codec's call pattern is measured on its own. The
// buffered path uses the library's CQdMemoryStream instead.

#ifndef ROWPACK_BENCH_HOST_STREAM_H
#define ROWPACK_BENCH_HOST_STREAM_H

#include <rowpack/codec/compression_class.h>

#include <algorithm>
#include <cstring>
#include <vector>

class CallByCallStream : public CQdBaseIO {
public:
    explicit CallByCallStream(std::vector<unsigned char> bytes = {}) : data_(std::move(bytes)) {}
    CallByCallStream(const void* data, size_t size)
        : data_(static_cast<const unsigned char*>(data),
                static_cast<const unsigned char*>(data) + size) {}

    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        if (count == 1 && pos_ < data_.size()) {  // headers and replicate values
            *static_cast<unsigned char*>(buffer) = data_[pos_++];
            return 1;
        }
        unsigned int n = std::min<size_t>(count, data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);  // short only at the end of the data
        pos_ += n;
        return n;
    }

    unsigned int WriteBytes(const void* buffer, unsigned int count) override {
        auto p = static_cast<const unsigned char*>(buffer);
        if (count == 1) {  // headers and replicate values
            data_.push_back(*p);
            return 1;
        }
        data_.insert(data_.end(), p, p + count);
        return count;
    }

    // Reads start again from the first byte.
    void rewind() { pos_ = 0; }
    // Drops the bytes but keeps the vector's capacity.
    void clear() {
        data_.clear();
        pos_ = 0;
    }
    const std::vector<unsigned char>& bytes() const { return data_; }

private:
    std::vector<unsigned char> data_;
    size_t pos_ = 0;
};

#endif  // ROWPACK_BENCH_HOST_STREAM_H
