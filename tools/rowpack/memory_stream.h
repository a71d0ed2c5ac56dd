// A host byte stream over memory: writes append to a vector, reads consume
// it from the front. Reads fall short only at the end of the data.

#ifndef ROWPACK_TOOL_MEMORY_STREAM_H
#define ROWPACK_TOOL_MEMORY_STREAM_H

#include <rowpack/codec/compression_class.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace rowpack_tool {

class MemoryStream : public CQdBaseIO {
public:
    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        const std::size_t n = std::min<std::size_t>(count, data_.size() - pos_);
        if (n) std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<unsigned int>(n);
    }

    unsigned int WriteBytes(const void* buffer, unsigned int count) override {
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        data_.insert(data_.end(), p, p + count);
        return count;
    }

    std::vector<unsigned char>& bytes() { return data_; }

    // Empties the stream, keeping its capacity.
    void clear() {
        data_.clear();
        pos_ = 0;
    }

private:
    std::vector<unsigned char> data_;
    std::size_t pos_ = 0;
};

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_MEMORY_STREAM_H
