// Fault injection. Each representative stream is run once as it is, then once
// more for every stream call k with a fault at call k: a short read or write
// (nothing, or one byte less than asked), or a claim of more than asked.
// Every row still completes with its usual result, nothing outside the row
// buffers is touched, the error code is the last shortfall's from the faulty
// row on, and the codec keeps working afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <rowpack/packbits/packbits.h>
#include "fake_stream.h"

namespace {

using Faults = std::map<size_t, Fault>;
using Row = std::vector<int>;  // a row's bytes, or a run list's content

constexpr size_t kGuard = 16;
constexpr int kFill = 0xEE;  // what a row buffer and its guards start as

// A row buffer of n elements between two guard zones, all filled with kFill.
template <typename T>
struct Guarded {
    explicit Guarded(size_t n) : n(n), store(n + 2 * kGuard, static_cast<T>(kFill)) {}
    T* data() { return store.data() + kGuard; }
    Row row() const { return Row(store.begin() + kGuard, store.begin() + kGuard + n); }
    bool guardsIntact() const {
        auto fill = [](T v) { return v == static_cast<T>(kFill); };
        return std::all_of(store.begin(), store.begin() + kGuard, fill) &&
               std::all_of(store.end() - kGuard, store.end(), fill);
    }
    size_t n;
    std::vector<T> store;
};

// The faults worth trying at a call that asked for `count` bytes.
std::vector<Fault> faultsFor(unsigned int count) {
    std::vector<Fault> f = {{Fault::Claim, 1}};
    if (count > 0) f.push_back({Fault::Short, 0});
    if (count > 1) f.push_back({Fault::Short, count - 1});
    return f;
}

// What a run of a case did, row by row.
struct Outcome {
    std::vector<Row> rows;
    std::vector<int> results;
    std::vector<unsigned int> errors;  // error() after each row
    std::vector<size_t> callsAfter;    // stream calls made by the end of each row
    std::vector<StreamCall> calls;
    Bytes offered;
    bool guardsIntact = true;
};

// The row during which call k was made.
size_t rowOfCall(const Outcome& clean, size_t k) {
    return std::upper_bound(clean.callsAfter.begin(), clean.callsAfter.end(), k) -
           clean.callsAfter.begin();
}

struct DecodeCase {
    const char* name;
    unsigned long depth;  // 1: run lists
    Bytes stream;
    std::vector<unsigned int> pixels;  // per row
    std::vector<Row> rows;             // decoded without faults
};

size_t rowSlots(const DecodeCase& c, unsigned int pixels) {
    if (c.depth == 1) return rowpackRunListSlots(pixels);
    const size_t packed = (pixels * c.depth + 7) / 8;
    return c.depth == 4 ? 2 * packed : packed;
}

Row runListContent(const Row& slots) {
    return Row(slots.begin(), slots.begin() + 1 + 2 * slots[0]);
}

void decodeRow(CQdPackBits& codec, const DecodeCase& c, unsigned int pixels, Outcome& o) {
    if (c.depth == 1) {
        Guarded<int> out(rowSlots(c, pixels));
        o.results.push_back(codec.decompress(out.data(), pixels));
        o.rows.push_back(runListContent(out.row()));
        o.guardsIntact = o.guardsIntact && out.guardsIntact();
    } else {
        Guarded<unsigned char> out(rowSlots(c, pixels));
        o.results.push_back(codec.decompress(out.data(), pixels));
        o.rows.push_back(out.row());
        o.guardsIntact = o.guardsIntact && out.guardsIntact();
    }
}

Outcome decodeRun(const DecodeCase& c, const Faults& faults, CQdPackBits& codec, FakeStream& s) {
    s.faults = faults;
    Outcome o;
    for (unsigned int pixels : c.pixels) {
        decodeRow(codec, c, pixels, o);
        o.errors.push_back(codec.error());
        o.callsAfter.push_back(s.calls.size());
    }
    o.calls = s.calls;
    return o;
}

const DecodeCase kDecodeCases[] = {
    {"8-bit literal and replicate across rows, no-op",
     8,
     {0x05, 1, 2, 3, 4, 5, 6, 0xFC, 0x41, 0x80, 0x02, 7, 8, 9, 0xFE, 0x43},
     {4, 4, 4, 5},
     {{1, 2, 3, 4}, {5, 6, 0x41, 0x41}, {0x41, 0x41, 0x41, 7}, {8, 9, 0x43, 0x43, 0x43}}},
    {"1-bit run lists, replicate across rows",
     1,
     {0xF9, 0xFF, 0x01, 0x0F, 0xF0},
     {12, 12, 12, 12, 12},
     {{1, 0, 12}, {1, 0, 12}, {1, 0, 12}, {1, 0, 12}, {1, 4, 12}}},
    {"4-bit widening, literal across rows",
     4,
     {0x02, 0x12, 0x34, 0x56, 0xFF, 0x78},
     {4, 4},
     {{1, 2, 3, 4}, {5, 6, 7, 8}}},
};

TEST(Faults, DecoderFinishesEveryRowAndKeepsWorking) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        FakeStream cleanStream(c.stream);
        CQdPackBits cleanCodec(&cleanStream, c.depth);
        const Outcome clean = decodeRun(c, {}, cleanCodec, cleanStream);
        ASSERT_EQ(clean.rows, c.rows);
        ASSERT_TRUE(clean.guardsIntact);
        ASSERT_EQ(cleanCodec.error(), 0u);
        ASSERT_EQ(cleanStream.remaining(), 0u);

        for (size_t k = 0; k < clean.calls.size(); ++k) {
            for (const Fault& f : faultsFor(clean.calls[k].count)) {
                SCOPED_TRACE(testing::Message()
                             << "call " << k << (f.kind == Fault::Short ? " short " : " claim ")
                             << f.amount);
                FakeStream s(c.stream);
                CQdPackBits codec(&s, c.depth);
                const Outcome o = decodeRun(c, {{k, f}}, codec, s);
                const size_t faultRow = rowOfCall(clean, k);
                EXPECT_EQ(o.results, clean.results);
                EXPECT_TRUE(o.guardsIntact);
                for (size_t r = 0; r < c.pixels.size(); ++r) {
                    SCOPED_TRACE(r);
                    EXPECT_EQ(o.errors[r], r < faultRow ? 0u : 5u);
                    // A claim delivers what was asked, so the stream stays in step.
                    if (r < faultRow || f.kind == Fault::Claim) EXPECT_EQ(o.rows[r], clean.rows[r]);
                }

                // Back in step on a fresh stream: the codec decodes as new,
                // and the error stays recorded.
                codec.reset();
                s.input = c.stream;
                s.readPos = 0;
                Outcome again;
                decodeRow(codec, c, c.pixels[0], again);
                EXPECT_EQ(again.rows[0], clean.rows[0]);
                EXPECT_EQ(codec.error(), 5u);
            }
        }
    }
}

struct EncodeCase {
    const char* name;
    unsigned long depth;
    std::vector<Bytes> rows;
};

Bytes distinct(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const EncodeCase kEncodeCases[] = {
    {"8-bit literals, runs and pairs",
     8,
     {concat({{0x41, 0x42, 0x43}, Bytes(200, 0x44)}), distinct(129), {0x41, 0x41, 0x42}}},
    {"24-bit rows", 24, {{0x10, 0x20, 0x30, 0x10, 0x20, 0x30}, Bytes(150, 0x07)}},
};

Outcome encodeRun(const EncodeCase& c, const Faults& faults, CQdPackBits& codec, FakeStream& s) {
    s.faults = faults;
    Outcome o;
    for (const Bytes& row : c.rows) {
        Bytes in = row;  // exactly the row, so a sanitizer sees any read past it
        o.results.push_back(
            codec.compress(in.data(), static_cast<unsigned int>(in.size() / (c.depth / 8))));
        o.guardsIntact = o.guardsIntact && in == row;  // the input is only read
        o.errors.push_back(codec.error());
        o.callsAfter.push_back(s.calls.size());
    }
    o.calls = s.calls;
    o.offered = s.offered;
    return o;
}

TEST(Faults, EncoderWritesEveryRowInFull) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        FakeStream cleanStream;
        CQdPackBits cleanCodec(&cleanStream, c.depth);
        const Outcome clean = encodeRun(c, {}, cleanCodec, cleanStream);
        ASSERT_EQ(cleanCodec.error(), 0u);
        ASSERT_EQ(cleanStream.output, clean.offered);

        for (size_t k = 0; k < clean.calls.size(); ++k) {
            for (const Fault& f : faultsFor(clean.calls[k].count)) {
                SCOPED_TRACE(testing::Message()
                             << "call " << k << (f.kind == Fault::Short ? " short " : " claim ")
                             << f.amount);
                FakeStream s;
                CQdPackBits codec(&s, c.depth);
                const Outcome o = encodeRun(c, {{k, f}}, codec, s);
                const size_t faultRow = rowOfCall(clean, k);
                // Every row, the faulty one and those after it, goes out whole
                // and counts what was offered.
                EXPECT_EQ(o.results, clean.results);
                EXPECT_EQ(o.offered, clean.offered);
                EXPECT_TRUE(o.guardsIntact);
                for (size_t r = 0; r < c.rows.size(); ++r)
                    EXPECT_EQ(o.errors[r], r < faultRow ? 0u : 19u) << "row " << r;
            }
        }
    }
}

TEST(Faults, TheLastShortfallDecidesTheCode) {
    // One codec decodes and encodes in turn; any two calls fall short. Reads
    // fail by a claim (which keeps the stream in step), writes by accepting
    // nothing, so every run makes the same calls.
    const Bytes packets = {0x03, 1, 2, 3, 4, 0xFD, 9};
    const std::vector<Bytes> encodeRows = {{0x41, 0x41, 0x42}, {1, 2, 3}};
    auto run = [&](const Faults& faults, std::vector<unsigned int>& errors) {
        FakeStream s(packets);
        s.faults = faults;
        CQdPackBits codec(&s, 8);
        Bytes out(4);
        std::vector<size_t> callsAfter;
        for (int step = 0; step < 4; ++step) {
            if (step % 2 == 0) {
                EXPECT_EQ(codec.decompress(out.data(), 4), 4);
            } else {
                Bytes in = encodeRows[step / 2];
                codec.compress(in.data(), 3);
            }
            errors.push_back(codec.error());
            callsAfter.push_back(s.calls.size());
        }
        return std::make_pair(s.calls, callsAfter);
    };
    std::vector<unsigned int> none;
    const auto clean = run({}, none);
    const std::vector<StreamCall>& calls = clean.first;
    const std::vector<size_t>& callsAfter = clean.second;
    ASSERT_EQ(none, std::vector<unsigned int>(4, 0u));
    auto faultAt = [&](size_t k) {
        return calls[k].write ? Fault{Fault::Short, 0} : Fault{Fault::Claim, 1};
    };
    auto codeOf = [&](size_t k) { return calls[k].write ? 19u : 5u; };

    for (size_t i = 0; i < calls.size(); ++i) {
        for (size_t j = i + 1; j < calls.size(); ++j) {
            SCOPED_TRACE(testing::Message() << "calls " << i << " and " << j);
            std::vector<unsigned int> errors;
            run({{i, faultAt(i)}, {j, faultAt(j)}}, errors);
            for (size_t step = 0; step < errors.size(); ++step) {
                unsigned int want = 0;
                if (i < callsAfter[step]) want = codeOf(i);
                if (j < callsAfter[step]) want = codeOf(j);
                EXPECT_EQ(errors[step], want) << "step " << step;
            }
        }
    }
}

}  // namespace
