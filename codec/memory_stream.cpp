/*
 * Serves reads from a borrowed span and gathers writes in an owned buffer by setting the inherited
 * window pointers. Progress lives only in readNext and writeNext, from which position() and size()
 * are computed. drain() makes room through reserve(), which moves the write window.
 */
#include "codec/memory_stream.h"

#include <cstring>
#include <new>

namespace {
constexpr std::size_t kFirstCapacity = 4096;
}  // namespace

CQdMemoryStream::CQdMemoryStream() : input_(nullptr), buffer_(nullptr), capacity_(0) {}

CQdMemoryStream::CQdMemoryStream(const void* data, std::size_t size) : CQdMemoryStream() {
    setInput(data, size);
}

CQdMemoryStream::~CQdMemoryStream() { delete[] buffer_; }

void CQdMemoryStream::setInput(const void* data, std::size_t size) {
    input_ = static_cast<const unsigned char*>(data);
    readNext = input_;
    readEnd = size ? input_ + size : input_;
}

void CQdMemoryStream::rewind() { readNext = input_; }

std::size_t CQdMemoryStream::position() const { return std::size_t(readNext - input_); }
std::size_t CQdMemoryStream::remaining() const { return std::size_t(readEnd - readNext); }

const unsigned char* CQdMemoryStream::data() const { return buffer_; }

std::size_t CQdMemoryStream::size() const { return std::size_t(writeNext - buffer_); }

void CQdMemoryStream::clear() {
    writeNext = buffer_;
    writeEnd = buffer_ ? buffer_ + capacity_ : buffer_;
}

bool CQdMemoryStream::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    unsigned char* bigger = new (std::nothrow) unsigned char[capacity];
    if (!bigger) return false;
    // Must be computed before buffer_ changes, because size() subtracts buffer_ from writeNext.
    // Allocation has already succeeded here, so a failure leaves the old buffer intact.
    const std::size_t used = size();
    if (used) std::memcpy(bigger, buffer_, used);
    delete[] buffer_;
    buffer_ = bigger;
    capacity_ = capacity;
    writeNext = buffer_ + used;
    writeEnd = buffer_ + capacity_;
    return true;
}

bool CQdMemoryStream::drain() {
    // Capacity grows 0, 4096, 8192 and so on, while one of 5000 set by reserve() becomes 10000. If
    // doubling wraps, the result is not above capacity_ and the next line returns false.
    const std::size_t capacity = capacity_ < kFirstCapacity ? kFirstCapacity : 2 * capacity_;
    return capacity > capacity_ && reserve(capacity);
}
