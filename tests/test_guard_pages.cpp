// No tier of the buffered codec touches a byte it does not own: read
// windows, write windows and rows are placed flush against an inaccessible
// page (after their last byte, or before their first), so a read or write of
// one byte past them faults. Results must equal the call-by-call path's.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <rowpack/codec/buffered_io.h>
#include <rowpack/packbits/packbits.h>
#include "fake_stream.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define ROWPACK_HAVE_GUARD_PAGES 1
#endif

namespace {

#if defined(ROWPACK_HAVE_GUARD_PAGES)

// n bytes between two inaccessible pages, flush against the one after them
// (or, with atStart, the one before them).
class Guarded {
public:
    // The block spans a whole number of pages, so only one end of the n bytes can be flush unless
    // n is a multiple of the page size. With 4096-byte pages and n = 130, three pages are mapped
    // and the data starts at offset 8062, ending at 8192 where the last page begins. The 3966
    // bytes before it stay accessible, so a stray access there goes unnoticed; the tests therefore
    // run with both values of atStart.
    Guarded(size_t n, bool atStart) : n_(n) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t inner = (n + page - 1) / page * page;
        size_ = inner + 2 * page;
        void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<unsigned char*>(m);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + page + inner, page, PROT_NONE);
        p_ = atStart ? base_ + page : base_ + page + inner - n;
    }
    // Unmapping needs the start and length of the whole mapping, not p_ and n_. A pointer kept
    // into a destroyed block dangles, and using it normally faults too.
    ~Guarded() { munmap(base_, size_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    unsigned char* data() const { return p_; }
    size_t size() const { return n_; }

private:
    unsigned char* base_;
    unsigned char* p_;
    size_t size_, n_;
};

// Read windows and write windows of chosen sizes, each a fresh guarded block.
class GuardedStream : public CQdBufferedIO {
public:
    GuardedStream(Bytes in, std::vector<size_t> sizes, bool atStart)
        : input(std::move(in)), sizes_(std::move(sizes)), atStart_(atStart) {}
    // Bytes handed out in windows less those still unread in the current one, which is how far the
    // codec has really consumed the input.
    size_t position() const { return taken_ - size_t(readEnd - readNext); }
    // Drained windows plus the filled part of the current one, so output can be compared without
    // forcing a drain.
    Bytes accepted() const {
        Bytes all = output;
        if (out_) all.insert(all.end(), out_->data(), writeNext);
        return all;
    }
    Bytes input, output;

protected:
    bool refill() override {
        if (taken_ == input.size()) return false;
        // The last window is clipped to what is left: 300 bytes with sizes 7, 250, 33 arrive as 7,
        // 250, 33, 7 and 3.
        const size_t n = std::min(next(), input.size() - taken_);
        // The old window is unmapped here, so readNext and readEnd must both be set again before
        // returning.
        in_ = std::make_unique<Guarded>(n, atStart_);
        std::copy(input.begin() + taken_, input.begin() + taken_ + n, in_->data());
        readNext = in_->data();
        readEnd = readNext + n;
        taken_ += n;
        return true;
    }
    bool drain() override {
        // The filled part must be saved before the next line unmaps the block that holds it.
        if (out_) output.insert(output.end(), out_->data(), writeNext);
        out_ = std::make_unique<Guarded>(next(), atStart_);
        writeNext = out_->data();
        writeEnd = writeNext + out_->size();
        return true;
    }

private:
    // Refills and drains advance the same counter, and the sizes repeat in a cycle.
    size_t next() { return sizes_[calls_++ % sizes_.size()]; }
    std::vector<size_t> sizes_;
    bool atStart_;
    size_t calls_ = 0, taken_ = 0;
    std::unique_ptr<Guarded> in_, out_;
};

// Packets of every kind and length, with no-ops.
Bytes randomPackets(std::mt19937& rng, size_t packets) {
    Bytes s;
    for (size_t i = 0; i < packets; ++i) {
        const unsigned kind = rng() % 6;
        if (kind == 0) {
            s.push_back(0x80);
        } else if (kind < 4) {
            const unsigned n = 1 + (kind == 3 ? rng() % 128 : rng() % 40);
            s.push_back(static_cast<unsigned char>(n - 1));
            for (unsigned k = 0; k < n; ++k) s.push_back(static_cast<unsigned char>(rng()));
        } else {
            const unsigned n = 2 + rng() % 127;
            // Lengths 2 to 128 give headers 255 down to 129, so a replicate packet never turns
            // into the no-op 0x80.
            s.push_back(static_cast<unsigned char>(257 - n));
            s.push_back(static_cast<unsigned char>(rng()));
        }
    }
    return s;
}

// A literal packet takes at most 129 bytes, a header and 128 data bytes. Windows of 1 part every
// header from its data, while 129 just holds the longest packet.
const std::vector<std::vector<size_t>> kWindowSizes = {{1},   {3},    {129},       {130},
                                                       {131}, {4096}, {7, 250, 33}};

TEST(GuardPages, DecodeTouchesOnlyItsWindowsAndRows) {
    for (unsigned seed = 0; seed < 12; ++seed) {
        std::mt19937 rng(seed);
        const Bytes full = randomPackets(rng, 60);
        std::vector<unsigned> widths;
        // Every third row, from the first, may reach 600 bytes, longer than any one packet decodes
        // to; the others stay within 70.
        for (int i = 0; i < 12; ++i) widths.push_back(1 + rng() % (i % 3 ? 70 : 600));
        // The whole stream, and cut at a few lengths (a short read mid-row).
        for (size_t cut : {full.size(), full.size() - 1, full.size() / 2, size_t(rng() % 200)}) {
            // The random cut may exceed the stream's length, hence the min.
            const Bytes data(full.begin(), full.begin() + std::min(cut, full.size()));
            FakeStream plain(data);
            CQdPackBits reference(&plain, 8);
            std::vector<Bytes> want;
            for (unsigned w : widths) {
                // Both paths start from the same fill, so bytes that a short read leaves unwritten
                // must match as well.
                Bytes row(w, 0xEE);
                reference.decompress(row.data(), w);
                want.push_back(row);
            }
            for (bool atStart : {false, true}) {
                for (const auto& sizes : kWindowSizes) {
                    GuardedStream stream(data, sizes, atStart);
                    // One codec decodes all the rows in order, because a packet may cross from one
                    // row into the next.
                    CQdPackBits codec(&stream, 8);
                    for (size_t y = 0; y < widths.size(); ++y) {
                        Guarded row(widths[y], atStart);
                        std::fill(row.data(), row.data() + row.size(), 0xEE);
                        codec.decompress(row.data(), widths[y]);
                        ASSERT_EQ(Bytes(row.data(), row.data() + row.size()), want[y])
                            << "seed " << seed << ", " << data.size() << " bytes, row " << y
                            << ", first window " << sizes[0];
                    }
                    EXPECT_EQ(codec.error(), reference.error());
                    // Input taken beyond what the rows needed shows up here, even when every row
                    // matched.
                    EXPECT_EQ(stream.position(), plain.readPos);
                }
            }
        }
    }
}

TEST(GuardPages, EncodeTouchesOnlyItsRowsAndWindows) {
    for (unsigned seed = 0; seed < 12; ++seed) {
        // The generator runs on through the loops below, so each window choice encodes different
        // rows.
        std::mt19937 rng(100 + seed);
        for (bool atStart : {false, true}) {
            for (const auto& sizes : kWindowSizes) {
                FakeStream plain;
                GuardedStream stream({}, sizes, atStart);
                CQdPackBits reference(&plain, 8), codec(&stream, 8);
                for (int y = 0; y < 8; ++y) {
                    const unsigned width = 1 + rng() % 700;
                    Guarded row(width, atStart);
                    // Runs, pairs and noise.
                    for (unsigned i = 0; i < width;) {
                        const unsigned n = 1 + rng() % (rng() % 3 ? 4 : 200);
                        const unsigned char v = static_cast<unsigned char>(rng());
                        const bool noise = rng() % 2;
                        // The check on i cuts the last stretch at the row's end; without it the
                        // fill itself could run into the guard page.
                        for (unsigned k = 0; k < n && i < width; ++k, ++i)
                            row.data()[i] = noise ? static_cast<unsigned char>(rng()) : v;
                    }
                    // The reference reads an ordinary heap copy, taken before either codec sees
                    // the row.
                    Bytes copy(row.data(), row.data() + width);
                    ASSERT_EQ(codec.compress(row.data(), width),
                              reference.compress(copy.data(), width));
                    // Compared after each row, so bytes held back past the end of their row fail
                    // here.
                    ASSERT_EQ(stream.accepted(), plain.output) << "seed " << seed << ", row " << y;
                }
            }
        }
    }
}

#else

// Without guard pages the test reports itself skipped instead of passing unproved.
TEST(GuardPages, DecodeTouchesOnlyItsWindowsAndRows) { GTEST_SKIP() << "no mmap on this system"; }

#endif

}  // namespace
