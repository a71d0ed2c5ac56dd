// rowpack beside libtiff's PackBits codec, memcpy/memset and plain run-list
// loops, on the images in bench/corpus. rowpack runs on two paths: call by
// call through a plain host stream, and buffered through CQdMemoryStream,
// which the codec reads and writes in place. Every result is verified once before
// any timing starts, and every benchmark checks its last output afterwards.
//
//   rowpack_bench [--corpus=DIR] [--table] [--tier=NAME] [Google Benchmark flags]
//
// --tier=NAME (sse2, avx2, avx512, portable) measures as if NAME were the
// widest tier the processor has: the unmarked buffered rows run it, and no
// wider tier runs (an AVX2-only processor, seen from an AVX-512 one).
//
// --table prints the runs on stderr and one markdown table on stdout (see
// bench/report). Exit status: 1 if a result fails verification before timing,
// and with --table 3 if a benchmark failed or did not run, 2 if a target was
// missed.

#include <benchmark/benchmark.h>
#include <rowpack/codec/compression_class.h>
#include <rowpack/codec/memory_stream.h>
#include <rowpack/packbits/packbits.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host_stream.h"
#include "packbits/tiers.h"
#include "plain_loop.h"
#include "table_reporter.h"
#include "tests/codec_access.h"
#include "tests/run_table.h"
#include "tiff_peer.h"

namespace {

using bench::Image;

// The plain loop: every pixel tested on its own. The same list as the table
// method and the library's conversion; it reads no bit past the row, so it
// needs no tail clearing.
void bitByBitRuns(unsigned char* row, int* runs, int count) {
    int n = 0;
    bool inRun = false;
    for (int i = 0; i < count; ++i) {
        const bool bit = (row[i >> 3] >> (7 - (i & 7))) & 1;
        if (bit && !inRun) {
            runs[2 * n + 1] = i;
            inRun = true;
        } else if (!bit && inRun) {
            runs[2 * n + 2] = i;
            ++n;
            inRun = false;
        }
    }
    if (inRun) runs[2 * ++n] = count;
    runs[0] = n;
}

using RunConversion = void (*)(unsigned char* row, int* runs, int count);

void libraryRuns(unsigned char* row, int* runs, int count) {
    Pack::PackedBitsToRuns(row, runs, count);
}
void tableRuns(unsigned char* row, int* runs, int count) {
    rowpack_test::packedBitsToRunsByTable(row, runs, count);
}

// A run list's content: slot 0 and its pairs.
std::vector<int> listOf(const std::vector<int>& runs) {
    return std::vector<int>(runs.begin(), runs.begin() + 1 + 2 * runs[0]);
}

unsigned char* rowOf(std::vector<unsigned char>& pixels, const Image& image, std::uint32_t y) {
    return pixels.data() + std::size_t(y) * image.rowBytes;
}

std::size_t imageBytes(const Image& image) { return std::size_t(image.height) * image.rowBytes; }

// What a stream has written.
std::vector<unsigned char> written(const CQdMemoryStream& stream) {
    return std::vector<unsigned char>(stream.data(), stream.data() + stream.size());
}
std::vector<unsigned char> written(const CallByCallStream& stream) { return stream.bytes(); }

bool loadImage(const std::string& dir, const char* name, Image& image) {
    std::ifstream shape(dir + "/" + name + ".txt");
    image.name = name;
    if (!(shape >> image.width >> image.height >> image.depth)) return false;
    if (image.depth != 1 && image.depth != 8 && image.depth != 24) return false;
    image.rowBytes = (image.width * image.depth + 7) / 8;
    std::ifstream raw(dir + "/" + name + ".raw", std::ios::binary);
    image.pixels.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
    return image.pixels.size() == imageBytes(image);
}

// 1-bit rows of the page's width in the patterns the conversion must not lose on.
Image bitPattern(const char* name, std::uint32_t width, int kind) {
    Image image{name, width, 256, 1, (width + 7) / 8, {}};
    image.pixels.resize(imageBytes(image));
    std::mt19937 rng(20261222);
    for (auto& b : image.pixels)
        b = kind == 0   ? static_cast<unsigned char>(rng())
            : kind == 1 ? 0xAA
            : kind == 2 ? 0x00
                        : 0xFF;
    return image;
}

// Our side, through either stream: the call-by-call host stream or the
// library's CQdMemoryStream, which the codec reads and writes in place. 1-bit
// rows are encoded as their packed bytes through an 8-bit codec, and decoded
// as packed bytes (SetBitlineOutput(1)) unless run lists are asked for.
template <class Stream>
void encodeRows(const Image& image, Stream& stream, std::vector<std::uint64_t>* rowStart) {
    stream.clear();
    CQdPackBits codec(&stream, image.depth == 1 ? 8 : image.depth);
    const unsigned int count = image.depth == 1 ? image.rowBytes : image.width;
    auto* rows = const_cast<unsigned char*>(image.pixels.data());
    std::uint64_t offered = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (rowStart) rowStart->push_back(offered);
        offered += codec.compress(rows + std::size_t(y) * image.rowBytes, count);
    }
    if (rowStart) rowStart->push_back(offered);
}

template <class Stream>
bool decodeRows(const Image& image, Stream& stream, unsigned char* out) {
    stream.rewind();
    CQdPackBits codec(&stream, image.depth);
    if (image.depth == 1) codec.SetBitlineOutput(1);
    for (std::uint32_t y = 0; y < image.height; ++y)
        codec.decompress(out + std::size_t(y) * image.rowBytes, image.width);
    return codec.error() == 0;
}

// Decodes all rows as run lists into `runs`; check(y) sees row y's list.
template <class Stream, class Check>
bool decodeRunRows(const Image& image, Stream& stream, std::vector<int>& runs, Check check) {
    stream.rewind();
    CQdPackBits codec(&stream, 1);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        codec.decompress(runs.data(), image.width);
        if (!check(y)) return false;
    }
    return codec.error() == 0;
}

void convertRows(RunConversion convert, const Image& image, std::vector<unsigned char>& rows,
                 std::vector<int>& runs) {
    for (std::uint32_t y = 0; y < image.height; ++y)
        convert(rowOf(rows, image, y), runs.data(), static_cast<int>(image.width));
}

// One image, with everything the benchmarks read, prepared and verified.
struct Subject {
    Image image;
    std::vector<unsigned char> packed;  // our encoding of all rows
    std::vector<std::uint64_t> rowStart;
    bench::MemoryFile ourStrips[2];  // `packed` as libtiff strips of 1 and 64 rows
    std::uint64_t streamCalls = 0;   // ReadBytes calls of one decode
};

// Counts the calls the codec makes.
class CountingStream : public CallByCallStream {
public:
    using CallByCallStream::CallByCallStream;
    unsigned int ReadBytes(void* buffer, unsigned int count) override {
        ++calls;
        return CallByCallStream::ReadBytes(buffer, count);
    }
    std::uint64_t calls = 0;
};

constexpr std::uint32_t kRowsPerStrip[2] = {1, 64};

bool fail(const std::string& what) {
    std::cerr << "verification failed: " << what << "\n";
    return false;
}

// The three conversions agree on every row of a 1-bit image.
bool verifyConversions(const Image& image) {
    std::vector<unsigned char> a = image.pixels, b = image.pixels;
    std::vector<int> runs(rowpackRunListSlots(image.width)), table(runs.size()), plain(runs.size());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        libraryRuns(rowOf(a, image, y), runs.data(), int(image.width));
        tableRuns(rowOf(b, image, y), table.data(), int(image.width));
        bitByBitRuns(rowOf(a, image, y), plain.data(), int(image.width));
        if (listOf(runs) != listOf(table) || listOf(plain) != listOf(table))
            return fail(std::string(image.name) + ": run lists of row " + std::to_string(y));
    }
    return true;
}

// The comparator of the buffered decoder (bench/plain_loop.h): all rows of
// `s` from its bytes as one window, or with perRow each row from its own
// bytes, as 1-row strips. False if the bytes ran out.
bool plainLoopRows(const Subject& s, bool perRow, unsigned char* out) {
    const Image& image = s.image;
    const unsigned char* bytes = s.packed.data();
    bench::PlainLoop loop{bytes, bytes + s.packed.size()};
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (perRow) loop = {bytes + s.rowStart[y], bytes + s.rowStart[y + 1]};
        loop.row(out + std::size_t(y) * image.rowBytes, image.rowBytes);
    }
    return loop.ok;
}

// Encodes with both codecs, checks that each side's stream decodes back with
// both decoders, and builds the TIFFs the decode benchmarks read.
bool prepare(Subject& s) {
    const Image& image = s.image;
    const std::string name = image.name;
    CallByCallStream stream;
    encodeRows(image, stream, &s.rowStart);
    s.packed = stream.bytes();
    if (s.rowStart.back() != s.packed.size()) return fail(name + ": compress() counts");

    std::vector<unsigned char> out(imageBytes(image));
    CountingStream ours(s.packed);
    if (!decodeRows(image, ours, out.data()) || out != image.pixels)
        return fail(name + ": rowpack round trip");
    s.streamCalls = ours.calls;

    // The buffered path writes the same stream and reads it back the same.
    CQdMemoryStream buffered;
    encodeRows(image, buffered, nullptr);
    if (written(buffered) != s.packed) return fail(name + ": buffered encode");
    buffered.setInput(s.packed.data(), s.packed.size());
    std::fill(out.begin(), out.end(), 0);
    if (!decodeRows(image, buffered, out.data()) || out != image.pixels)
        return fail(name + ": buffered decode");

    // The plain loop decodes the same bytes, as one window and row by row.
    for (bool perRow : {false, true}) {
        std::fill(out.begin(), out.end(), 0);
        if (!plainLoopRows(s, perRow, out.data()) || out != image.pixels)
            return fail(name + ": the plain loop" + (perRow ? ", 1-row strips" : ""));
    }

    for (int k = 0; k < 2; ++k) {
        const std::uint32_t rps = kRowsPerStrip[k];
        const std::string which = name + ", " + std::to_string(rps) + " rows per strip";
        // Our packed rows as the strips of a TIFF: libtiff must decode them.
        TIFF* tif = bench::createTiff(s.ourStrips[k], image, rps);
        if (!tif || !bench::writeRawStrips(tif, image, rps, s.packed, s.rowStart))
            return fail(which + ": writing our strips");
        TIFFClose(tif);
        tif = bench::openTiff(s.ourStrips[k]);
        std::fill(out.begin(), out.end(), 0);
        const bool ok = tif && bench::readEncodedStrips(tif, image, rps, out.data());
        if (tif) TIFFClose(tif);
        if (!ok || out != image.pixels) return fail(which + ": libtiff decoding our stream");

        // libtiff's own encoding: it must decode back with libtiff and with us.
        bench::MemoryFile theirs;
        tif = bench::createTiff(theirs, image, rps);
        if (!tif || !bench::writeEncodedStrips(tif, image, rps))
            return fail(which + ": libtiff encoding");
        TIFFClose(tif);
        tif = bench::openTiff(theirs);
        if (!tif) return fail(which + ": reopening libtiff's file");
        std::fill(out.begin(), out.end(), 0);
        bool back = bench::readEncodedStrips(tif, image, rps, out.data()) && out == image.pixels;
        std::vector<unsigned char> theirPacked;
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        for (std::uint32_t i = 0; back && i < TIFFNumberOfStrips(tif); ++i)
            theirPacked.insert(theirPacked.end(), theirs.data.begin() + offsets[i],
                               theirs.data.begin() + offsets[i] + counts[i]);
        TIFFClose(tif);
        if (!back) return fail(which + ": libtiff round trip");
        CallByCallStream theirStream(theirPacked);
        std::fill(out.begin(), out.end(), 0);
        if (!decodeRows(image, theirStream, out.data()) || out != image.pixels)
            return fail(which + ": rowpack decoding libtiff's stream");
    }

    if (image.depth == 1) {
        if (!verifyConversions(image)) return false;
        CallByCallStream bits(s.packed);
        std::vector<unsigned char> rows = image.pixels;
        std::vector<int> runs(rowpackRunListSlots(image.width)), table(runs.size());
        bool same = decodeRunRows(image, bits, runs, [&](std::uint32_t y) {
            tableRuns(rowOf(rows, image, y), table.data(), int(image.width));
            return listOf(runs) == listOf(table);
        });
        if (!same) return fail(name + ": run lists from decompress");
        CQdMemoryStream window(s.packed.data(), s.packed.size());
        rows = image.pixels;
        same = decodeRunRows(image, window, runs, [&](std::uint32_t y) {
            tableRuns(rowOf(rows, image, y), table.data(), int(image.width));
            return listOf(runs) == listOf(table);
        });
        if (!same) return fail(name + ": run lists from a buffered decompress");
    }
    return true;
}

void setBytes(benchmark::State& state, const Image& image) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(imageBytes(image)));
}

// ---- The benchmarks. Each reads a prepared Subject and re-checks its output.

using rowpack::detail::Tier;

template <class Stream>
void decodeRowpack(benchmark::State& state, const Subject* s, Tier tier) {
    rowpack::detail::forceTier(tier);
    Stream stream(s->packed.data(), s->packed.size());
    std::vector<unsigned char> out(imageBytes(s->image));
    bool ok = true;
    for (auto _ : state) {
        ok &= decodeRows(s->image, stream, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (!ok || out != s->image.pixels) state.SkipWithError("decoded rows differ");
    setBytes(state, s->image);
}

void decodeLibtiff(benchmark::State& state, const Subject* s, int k) {
    // A copy, so that each benchmark owns the file libtiff maps.
    bench::MemoryFile file = s->ourStrips[k];
    TIFF* tif = bench::openTiff(file);
    std::vector<unsigned char> out(imageBytes(s->image));
    bool ok = tif != nullptr;
    for (auto _ : state) {
        if (!ok) break;
        ok &= bench::readEncodedStrips(tif, s->image, kRowsPerStrip[k], out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (tif) TIFFClose(tif);
    if (!ok || out != s->image.pixels) state.SkipWithError("libtiff's decoded rows differ");
    setBytes(state, s->image);
}

template <class Stream>
void encodeRowpack(benchmark::State& state, const Subject* s, Tier tier) {
    rowpack::detail::forceTier(tier);
    Stream stream;
    encodeRows(s->image, stream, nullptr);  // the buffer reaches its size once
    for (auto _ : state) {
        encodeRows(s->image, stream, nullptr);
        benchmark::DoNotOptimize(&stream);
        benchmark::ClobberMemory();
    }
    const std::vector<unsigned char> bytes = written(stream);
    if (bytes != s->packed) state.SkipWithError("encoded stream differs");
    state.counters["packed_bytes"] = double(bytes.size());
    setBytes(state, s->image);
}

void encodeLibtiff(benchmark::State& state, const Subject* s, int k) {
    const std::uint32_t rps = kRowsPerStrip[k];
    bench::MemoryFile file;
    bool ok = true;
    for (auto _ : state) {
        // Only the strips' encoding is timed, not the file's header and directory.
        state.PauseTiming();
        TIFF* tif = bench::createTiff(file, s->image, rps);
        state.ResumeTiming();
        ok &= tif && bench::writeEncodedStrips(tif, s->image, rps);
        state.PauseTiming();
        if (tif) TIFFClose(tif);
        state.ResumeTiming();
        if (!ok) break;
    }
    TIFF* tif = ok ? bench::openTiff(file) : nullptr;
    std::vector<unsigned char> out(imageBytes(s->image));
    ok = tif && bench::readEncodedStrips(tif, s->image, rps, out.data()) && out == s->image.pixels;
    if (ok) state.counters["packed_bytes"] = double(bench::packedSize(tif));
    if (tif) TIFFClose(tif);
    if (!ok) state.SkipWithError("libtiff's stream does not decode back");
    setBytes(state, s->image);
}

// ---- Interleaved samples. Decoding one image hundreds of times back to back
// teaches the branch predictor that image. Here every timed decode of an
// image follows one untimed decode of each other image by the same decoder,
// so each sample starts with the predictor trained on other data, as a host
// decoding many files sees it. The time is taken around the one decode.

// One decoder of every image, each decode(i) decoding all of image i into
// image i's own buffer (false on a reported error). Only decode() is timed;
// matches(i), whether image i's rows came out right, is checked outside the
// timed part.
class Decoder {
public:
    explicit Decoder(const std::vector<const Subject*>& all) : all_(all) {
        for (const Subject* s : all) out_.emplace_back(imageBytes(s->image));
    }
    virtual ~Decoder() = default;
    bool decode(std::size_t i) {
        const bool ok = decodeInto(i, out_[i].data());
        benchmark::DoNotOptimize(out_[i].data());
        benchmark::ClobberMemory();
        return ok;
    }
    virtual bool matches(std::size_t i) const { return out_[i] == all_[i]->image.pixels; }

protected:
    virtual bool decodeInto(std::size_t i, unsigned char* out) = 0;

    const std::vector<const Subject*>& all_;
    std::vector<std::vector<unsigned char>> out_;
};

// rowpack, buffered: one CQdMemoryStream and one codec per image. With
// rowsPerStrip 1 the host reads strip after strip of one row through the
// same stream and codec, as a TIFF host does: setInput to the strip, reset.
class OurDecoder : public Decoder {
public:
    OurDecoder(const std::vector<const Subject*>& all, Tier tier, bool perStrip)
        : Decoder(all), tier_(tier), perStrip_(perStrip) {}

private:
    bool decodeInto(std::size_t i, unsigned char* out) override {
        rowpack::detail::forceTier(tier_);
        const Subject& s = *all_[i];
        const Image& image = s.image;
        CQdMemoryStream& stream = stream_;
        stream.setInput(s.packed.data(), s.packed.size());
        CQdPackBits codec(&stream, image.depth);
        if (image.depth == 1) codec.SetBitlineOutput(1);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            if (perStrip_) {
                stream.setInput(s.packed.data() + s.rowStart[y], s.rowStart[y + 1] - s.rowStart[y]);
                codec.reset();
            }
            codec.decompress(out + std::size_t(y) * image.rowBytes, image.width);
        }
        return codec.error() == 0;
    }

    Tier tier_;
    bool perStrip_;
    CQdMemoryStream stream_;
};

// The plain loop (bench/plain_loop.h) over the bytes the buffered path reads.
class PlainLoopDecoder : public Decoder {
public:
    PlainLoopDecoder(const std::vector<const Subject*>& all, bool perRow)
        : Decoder(all), perRow_(perRow) {}

private:
    bool decodeInto(std::size_t i, unsigned char* out) override {
        return plainLoopRows(*all_[i], perRow_, out);
    }

    bool perRow_;
};

// memset of each image's decoded size into its own buffer: what storing the
// bytes alone costs when the other images' outputs have just gone through
// the caches (the floor of an image of long runs).
class MemsetDecoder : public Decoder {
public:
    explicit MemsetDecoder(const std::vector<const Subject*>& all) : Decoder(all) {}
    bool matches(std::size_t i) const override {
        return std::count(out_[i].begin(), out_[i].end(), 0x5A) == std::ptrdiff_t(out_[i].size());
    }

private:
    bool decodeInto(std::size_t i, unsigned char* out) override {
        std::memset(out, 0x5A, out_[i].size());
        return true;
    }
};

// libtiff on our strips of k = 0 (1 row) or 1 (64 rows), each file mapped once.
class TiffDecoder : public Decoder {
public:
    TiffDecoder(const std::vector<const Subject*>& all, int k) : Decoder(all), k_(k) {
        for (const Subject* s : all) files_.push_back(s->ourStrips[k]);
        for (bench::MemoryFile& f : files_) tifs_.push_back(bench::openTiff(f));
    }
    ~TiffDecoder() override {
        for (TIFF* t : tifs_)
            if (t) TIFFClose(t);
    }

private:
    bool decodeInto(std::size_t i, unsigned char* out) override {
        return tifs_[i] &&
               bench::readEncodedStrips(tifs_[i], all_[i]->image, kRowsPerStrip[k_], out);
    }

    int k_;
    std::vector<bench::MemoryFile> files_;  // never resized once the TIFFs map them
    std::vector<TIFF*> tifs_;
};

using MakeDecoder = std::function<std::unique_ptr<Decoder>(const std::vector<const Subject*>&)>;

void interleaved(benchmark::State& state, const std::vector<const Subject*>* all, std::size_t i,
                 MakeDecoder make) {
    std::unique_ptr<Decoder> d = make(*all);
    bool ok = true;
    for (auto _ : state) {
        for (std::size_t j = 0; j < all->size(); ++j)
            if (j != i) ok &= d->decode(j);
        const auto start = std::chrono::steady_clock::now();
        ok &= d->decode(i);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        ok &= d->matches(i);
    }
    for (std::size_t j = 0; j < all->size(); ++j) ok &= d->matches(j);
    if (!ok) state.SkipWithError("decoded rows differ");
    setBytes(state, (*all)[i]->image);
}

// As many one-byte reads through the same host stream as a decode of the
// image makes stream calls, and nothing else: the part of a decode's time
// that the stream contract fixes.
void streamCallsAlone(benchmark::State& state, const Subject* s) {
    const std::uint64_t n = s->streamCalls;
    CallByCallStream stream(std::vector<unsigned char>(n, 0x5A));
    CQdBaseIO* io = &stream;
    benchmark::DoNotOptimize(io);  // keep the calls virtual, as the codec's are
    std::uint64_t sum = 0;
    for (auto _ : state) {
        stream.rewind();
        sum = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            unsigned char v = 0;
            sum += io->ReadBytes(&v, 1) + v;
        }
        benchmark::DoNotOptimize(sum);
    }
    if (sum != n * (1 + 0x5A)) state.SkipWithError("reads differ");
    state.counters["calls"] = double(n);
    setBytes(state, s->image);
}

void copyBytes(benchmark::State& state, const Image* image) {
    std::vector<unsigned char> out(imageBytes(*image));
    for (auto _ : state) {
        std::memcpy(out.data(), image->pixels.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != image->pixels) state.SkipWithError("copy differs");
    setBytes(state, *image);
}

void fillBytes(benchmark::State& state, const Image* image) {
    std::vector<unsigned char> out(imageBytes(*image));
    for (auto _ : state) {
        std::memset(out.data(), 0x5A, out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (std::count(out.begin(), out.end(), 0x5A) != std::ptrdiff_t(out.size()))
        state.SkipWithError("fill differs");
    setBytes(state, *image);
}

void convertRuns(benchmark::State& state, const Image* image, RunConversion convert) {
    std::vector<unsigned char> rows = image->pixels;  // the conversion clears row tails
    std::vector<int> runs(rowpackRunListSlots(image->width));
    for (auto _ : state) {
        convertRows(convert, *image, rows, runs);
        benchmark::DoNotOptimize(runs.data());
        benchmark::ClobberMemory();
    }
    // The last row's list against the table method's.
    std::vector<unsigned char> last(rows.end() - image->rowBytes, rows.end());
    std::vector<int> want(runs.size());
    tableRuns(last.data(), want.data(), int(image->width));
    if (listOf(runs) != listOf(want)) state.SkipWithError("run list differs");
    setBytes(state, *image);
}

// The way to run lists without the codec's own conversion: each row decoded
// as packed bits through the call-by-call stream, then the table method.
void decodeThenTable(benchmark::State& state, const Subject* s) {
    const Image& image = s->image;
    CallByCallStream stream(s->packed);
    std::vector<unsigned char> row(image.rowBytes);
    std::vector<int> runs(rowpackRunListSlots(image.width));
    bool ok = true;
    for (auto _ : state) {
        stream.rewind();
        CQdPackBits codec(&stream, 1);
        codec.SetBitlineOutput(1);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            codec.decompress(row.data(), image.width);
            tableRuns(row.data(), runs.data(), int(image.width));
        }
        ok &= codec.error() == 0;
        benchmark::DoNotOptimize(runs.data());
        benchmark::ClobberMemory();
    }
    std::vector<unsigned char> rows = image.pixels;
    std::vector<int> want(runs.size());
    tableRuns(rowOf(rows, image, image.height - 1), want.data(), int(image.width));
    if (!ok || listOf(runs) != listOf(want)) state.SkipWithError("run list differs");
    setBytes(state, image);
}

template <class Stream>
void decompressRuns(benchmark::State& state, const Subject* s) {
    Stream stream(s->packed.data(), s->packed.size());
    std::vector<int> runs(rowpackRunListSlots(s->image.width));
    bool ok = true;
    for (auto _ : state) {
        ok &= decodeRunRows(s->image, stream, runs, [](std::uint32_t) { return true; });
        benchmark::DoNotOptimize(runs.data());
        benchmark::ClobberMemory();
    }
    std::vector<unsigned char> rows = s->image.pixels;
    std::vector<int> want(runs.size());
    tableRuns(rowOf(rows, s->image, s->image.height - 1), want.data(), int(s->image.width));
    if (!ok || listOf(runs) != listOf(want)) state.SkipWithError("run list differs");
    setBytes(state, s->image);
}

// Targets per image: decode at 64 and at 1 row per strip, and encode, on the
// call-by-call path and on the buffered one (0: none).
// The headline: buffered decode in interleaved samples at 64 rows per strip,
// and at 1 row per strip through one stream and codec (setInput, reset), on
// the widest tier: the same targets for AVX2 (--tier=avx2) and AVX-512.
struct Targets {
    const char* image;
    double decode64, decode1, encode;
    double bufferedDecode64, bufferedDecode1, bufferedEncode;
    double interleaved64, interleaved1;
};
constexpr Targets kTargets[] = {
    {"photo_gray8", 0.75, 1.0, 1.5, 1.2, 1.5, 3.0, 2.0, 2.0},
    {"photo_rgb24", 0.75, 1.0, 5.0, 1.2, 1.5, 10.0, 1.6, 2.0},
    {"page_bilevel1", 0.75, 1.0, 1.5, 1.2, 1.5, 3.0, 2.2, 2.0},
    {"random_gray8", 0, 0, 5.0, 1.0, 0, 10.0, 1.4, 0},
    {"runs_gray8", 0.6, 0.6, 1.5, 1.5, 1.5, 1.5, 4.0, 0},
};

// ---- Registration. Each benchmark is registered once, as a record of its name
// and of what the table calls it; the table's rows refer to those records.

using bench::Comparison;
using rowpack::detail::tierName;

struct Bench {
    std::string name;
    std::string label;
    // The same benchmark under another label, for a row that says more.
    Bench as(std::string other) const { return {name, std::move(other)}; }
};

template <class... Args>
Bench add(std::string name, std::string label, Args&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kMicrosecond);
    return {std::move(name), std::move(label)};
}

// An interleaved benchmark of image i: it times its one decode itself.
Bench addInterleaved(std::string name, std::string label, const std::vector<const Subject*>* all,
                     std::size_t i, MakeDecoder make) {
    benchmark::RegisterBenchmark(name.c_str(), interleaved, all, i, std::move(make))
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    return {std::move(name), std::move(label)};
}

MakeDecoder ourDecoder(Tier tier, bool perStrip) {
    return [tier, perStrip](const std::vector<const Subject*>& a) {
        return std::unique_ptr<Decoder>(new OurDecoder(a, tier, perStrip));
    };
}

MakeDecoder plainLoopDecoder(bool perRow) {
    return [perRow](const std::vector<const Subject*>& a) {
        return std::unique_ptr<Decoder>(new PlainLoopDecoder(a, perRow));
    };
}

MakeDecoder libtiffDecoder(int k) {
    return [k](const std::vector<const Subject*>& a) {
        return std::unique_ptr<Decoder>(new TiffDecoder(a, k));
    };
}

// The table's rows of one image: benchmark `ours` beside benchmark `peer`.
struct ImageRows {
    std::vector<Comparison>& table;
    std::string image;
    void compare(const Bench& ours, const Bench& peer, double target = 0,
                 Comparison::Kind kind = Comparison::Speed) {
        table.push_back({kind, image, ours.label, ours.name, peer.name, peer.label, target});
    }
};

// The three conversions of a 1-bit image's rows to run lists.
struct Conversions {
    Bench library, table, bitloop;
};

Conversions addConversions(const Image* image) {
    const std::string n = image->name;
    return {add("runs/convert/" + n, "run-list conversion", convertRuns, image, libraryRuns),
            add("runs/table/" + n, "table method", convertRuns, image, tableRuns),
            add("runs/bitloop/" + n, "bit-by-bit loop", convertRuns, image, bitByBitRuns)};
}

// One operation (decode or encode) of an image on both our paths, and by
// libtiff at 64 and at 1 row per strip. The buffered path is the host's
// CQdMemoryStream, the call-by-call path a plain CQdBaseIO.
struct Operation {
    Bench calls, buffered, libtiff64, libtiff1;
};

using OurSide = void (*)(benchmark::State&, const Subject*, Tier);
using LibtiffSide = void (*)(benchmark::State&, const Subject*, int);

Operation addOperation(const std::string& op, const Subject* s, Tier best, OurSide callByCall,
                       OurSide buffered, LibtiffSide libtiff) {
    const std::string n = s->image.name;
    return {
        add(op + "/rowpack/" + n, op + ", call by call", callByCall, s, best),
        add(op + "/buffered/" + n, op + ", buffered (" + tierName(best) + ")", buffered, s, best),
        add(op + "/libtiff_64/" + n, "libtiff " + op + ", 64 rows/strip", libtiff, s, 1),
        add(op + "/libtiff_1/" + n, "libtiff " + op + ", 1 row/strip", libtiff, s, 0)};
}

// Registers the benchmarks of image i and adds its rows to the table. The
// buffered path's rows name the tier they ran; the unmarked ones run the
// widest, the last of `tiers`.
void addSubject(std::vector<Comparison>& table, const std::vector<const Subject*>* all,
                std::size_t i, const Targets& t, const std::vector<Tier>& tiers) {
    const Subject* s = (*all)[i];
    const std::string n = s->image.name;
    const Tier best = tiers.back();
    const std::string buffered = std::string("buffered (") + tierName(best) + ")";

    // The headline: interleaved samples, the widest tier (the library's
    // choice on this processor).
    const Bench mixed64 =
        addInterleaved("mixed/libtiff_64/" + n, "libtiff decode, 64 rows/strip, interleaved", all,
                       i, libtiffDecoder(1));
    const Bench mixed1 =
        addInterleaved("mixed/libtiff_1/" + n, "libtiff decode, 1 row/strip, interleaved", all, i,
                       libtiffDecoder(0));
    const Bench strips1 =
        addInterleaved("mixed/strips_1/" + n,
                       "decode, " + buffered + ", 1-row strips (setInput, reset), interleaved", all,
                       i, ourDecoder(best, true));
    const Bench plain64 =
        addInterleaved("mixed/plain_loop/" + n, "the plain loop, 64 rows/strip, interleaved", all,
                       i, plainLoopDecoder(false));
    const Bench plain1 =
        addInterleaved("mixed/plain_loop_1/" + n, "the plain loop, 1-row strips, interleaved", all,
                       i, plainLoopDecoder(true));
    const Bench fillMixed =
        addInterleaved("mixed/memset/" + n, "memset, interleaved", all, i,
                       [](const std::vector<const Subject*>& a) {
                           return std::unique_ptr<Decoder>(new MemsetDecoder(a));
                       });
    // Each tier, interleaved and back to back.
    struct TierBenches {
        Tier tier;
        Bench mixed, decode, encode;
    };
    std::vector<TierBenches> perTier;
    for (Tier tier : tiers) {
        const std::string tn = tierName(tier);
        const std::string path = "buffered (" + tn + ")";
        perTier.push_back(
            {tier,
             addInterleaved("mixed/buffered_" + tn + "/" + n, "decode, " + path + ", interleaved",
                            all, i, ourDecoder(tier, false)),
             add("decode/buffered_" + tn + "/" + n, "decode, " + path + ", back to back",
                 decodeRowpack<CQdMemoryStream>, s, tier),
             add("encode/buffered_" + tn + "/" + n, "encode, " + path,
                 encodeRowpack<CQdMemoryStream>, s, tier)});
    }
    const Operation decode = addOperation("decode", s, best, decodeRowpack<CallByCallStream>,
                                          decodeRowpack<CQdMemoryStream>, decodeLibtiff);
    const Operation encode = addOperation("encode", s, best, encodeRowpack<CallByCallStream>,
                                          encodeRowpack<CQdMemoryStream>, encodeLibtiff);
    const Bench copy = add("memcpy/" + n, "memcpy", copyBytes, &s->image);
    const Bench fill = add("memset/" + n, "memset", fillBytes, &s->image);
    const Bench calls =
        add("calls/rowpack/" + n, "decode's stream calls alone", streamCallsAlone, s);

    ImageRows rows{table, n};
    const Bench& headline = perTier.back().mixed;
    rows.compare(headline, mixed64, t.interleaved64);
    rows.compare(strips1, mixed1, t.interleaved1);
    rows.compare(headline, copy);
    rows.compare(headline, fillMixed);
    // No tier slower than the plain loop (the widest's is the target).
    rows.compare(headline, plain64, 1.0);
    rows.compare(strips1, plain1, 1.0);
    for (const TierBenches& b : perTier) {
        if (b.tier != best) {  // the widest's are the headline and the unmarked rows
            rows.compare(b.encode, encode.libtiff64);
            rows.compare(b.mixed, mixed64);
            rows.compare(b.mixed, plain64);
        }
        rows.compare(b.decode, decode.libtiff64.as(decode.libtiff64.label + ", back to back"));
    }
    // Each path against the same peers.
    const struct {
        const Bench& dec;
        const Bench& enc;
        double decode64, decode1, encode;
    } paths[] = {{decode.calls, encode.calls, t.decode64, t.decode1, t.encode},
                 {decode.buffered, encode.buffered, t.bufferedDecode64, t.bufferedDecode1,
                  t.bufferedEncode}};
    for (const auto& path : paths) {
        rows.compare(path.dec, decode.libtiff64, path.decode64);
        rows.compare(path.dec, decode.libtiff1, path.decode1);
        rows.compare(path.dec, copy);
        rows.compare(path.enc, encode.libtiff64, path.encode);
        rows.compare(path.enc, encode.libtiff1, path.encode);
    }
    rows.compare(decode.calls, fill);
    rows.compare(calls, decode.libtiff64);
    // How close the call-by-call path comes to the floor its calls set.
    rows.compare(decode.calls, calls.as("its stream calls alone"));
    rows.compare(encode.calls.as("packed size"), encode.libtiff64.as("libtiff's encoder"), 1.0,
                 Comparison::Size);

    if (s->image.depth != 1) return;
    const Bench runsWhole = add("runs/decompress/" + n, "run lists, whole decompress",
                                decompressRuns<CallByCallStream>, s);
    const Bench runsBuffered = add("runs/buffered/" + n, "run lists, buffered decompress",
                                   decompressRuns<CQdMemoryStream>, s);
    const Bench thenTable = add("runs/decode_then_table/" + n,
                                "packed decode, then the table method", decodeThenTable, s);
    const Conversions c = addConversions(&s->image);
    rows.compare(runsWhole, decode.libtiff64.as("libtiff decode (packed bits), 64 rows/strip"));
    rows.compare(runsBuffered, thenTable, 2.0);
    rows.compare(c.library, c.table, 1.5);
    rows.compare(c.library, c.bitloop, 12.0);
}

// The conversions alone on a bit pattern.
void addPattern(std::vector<Comparison>& table, const Image* pattern) {
    const Conversions c = addConversions(pattern);
    ImageRows rows{table, pattern->name};
    rows.compare(c.library, c.table, 1.0);
    rows.compare(c.library, c.bitloop);
}

// The tiers this build and processor run, narrowest to widest and up to
// `widest` if named; the baseline is always there. Empty if `widest` is not one of them.
std::vector<Tier> tiersUpTo(const std::string& widest) {
    std::vector<Tier> tiers;
    for (Tier t : rowpack::detail::kTiers) {
        if (rowpack::detail::tierAvailable(t)) tiers.push_back(t);
        if (widest == tierName(t)) break;
    }
    if (!widest.empty() && widest != tierName(tiers.back())) return {};
    return tiers;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = ROWPACK_BENCH_CORPUS;
    bool table = false;
    std::string widest;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--corpus=", 0) == 0)
            corpus = arg.substr(9);
        else if (arg == "--table")
            table = true;
        else if (arg.rfind("--tier=", 0) == 0)
            widest = arg.substr(7);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<std::unique_ptr<Subject>> subjects;
    for (const Targets& t : kTargets) {
        auto s = std::make_unique<Subject>();
        if (!loadImage(corpus, t.image, s->image)) {
            std::cerr << "cannot load " << corpus << "/" << t.image << ".{txt,raw}\n";
            return 1;
        }
        if (!prepare(*s)) return 1;
        subjects.push_back(std::move(s));
    }
    // The bit patterns take the width of the page, the corpus's 1-bit image.
    const auto page = std::find_if(subjects.begin(), subjects.end(),
                                   [](const auto& s) { return s->image.depth == 1; });
    if (page == subjects.end()) {
        std::cerr << "the corpus holds no 1-bit image\n";
        return 1;
    }
    const std::uint32_t pageWidth = (*page)->image.width;
    std::vector<Image> patterns;
    patterns.push_back(bitPattern("random_bits", pageWidth, 0));
    patterns.push_back(bitPattern("alternating_bits", pageWidth, 1));
    patterns.push_back(bitPattern("blank_rows", pageWidth, 2));
    patterns.push_back(bitPattern("full_rows", pageWidth, 3));
    for (const Image& p : patterns)
        if (!verifyConversions(p)) return 1;

    const std::vector<Tier> tiers = tiersUpTo(widest);
    if (tiers.empty()) {
        std::cerr << "--tier=" << widest << ": not a tier of this build and processor\n";
        return 1;
    }
    std::cerr << "tiers:";
    for (Tier t : tiers) std::cerr << ' ' << tierName(t);
    std::cerr << "; unmarked buffered rows run " << tierName(tiers.back()) << '\n';

    static std::vector<const Subject*> all;  // the interleaved benchmarks read it
    for (const auto& s : subjects) all.push_back(s.get());
    std::vector<Comparison> rows;
    for (std::size_t i = 0; i < subjects.size(); ++i) addSubject(rows, &all, i, kTargets[i], tiers);
    for (const Image& p : patterns) addPattern(rows, &p);

    if (!table) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    bench::TableReporter reporter(rows);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return !reporter.allMeasured() ? 3 : reporter.allMet() ? 0 : 2;
}
