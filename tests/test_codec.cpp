// The codec base class: info text, stream helpers and their sticky errors,
// options, copies, and the binary layout a host links against.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "codec_access.h"
#include "fake_stream.h"

namespace {

std::u16string info(CCompressionClass& codec, unsigned int size, size_t bufferUnits = 32) {
    std::vector<unsigned short> buf(bufferUnits, 0xAAAA);
    codec.GetInfo(buf.data(), size);
    std::u16string s;
    for (unsigned short u : buf) s.push_back(static_cast<char16_t>(u));
    return s;
}

// Buffer contents after GetInfo: `written` units, then 0, then untouched fill.
std::u16string expected(const std::u16string& written, size_t bufferUnits = 32) {
    std::u16string s = written;
    s.push_back(0);
    s.resize(bufferUnits, 0xAAAA);
    return s;
}

TEST(Codec, GetInfoCapacityRule) {
    CCompressionClass base(nullptr, 8);
    CQdPackBits pack(nullptr, 8);
    struct Case {
        CCompressionClass* codec;
        unsigned int size;
        std::u16string written;
    } cases[] = {
        {&base, 1, u""},
        {&base, 10, u"No info a"},
        {&base, 17, u"No info availabl"},
        {&base, 18, u"No info available"},
        {&base, 30, u"No info available"},
        {&pack, 5, u"Pack"},
        {&pack, 9, u"PackBits"},
        {&pack, 30, u"PackBits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(info(*c.codec, c.size), expected(c.written));
    }
    // Size 0 writes nothing at all.
    EXPECT_EQ(info(base, 0), std::u16string(32, 0xAAAA));
    EXPECT_EQ(info(pack, 0), std::u16string(32, 0xAAAA));
}

TEST(Codec, ConstructorInitialisesFields) {
    FakeStream s;
    Base c(&s, 24);
    EXPECT_EQ(c.io, &s);
    EXPECT_EQ(c.reserved1, 0);
    EXPECT_EQ(c.reverseBits, 0);
    EXPECT_EQ(c.predictor, 0);
    EXPECT_EQ(c.reserved2, 1);
    EXPECT_EQ(c.bitsPerPixel, 24u);
    EXPECT_EQ(c.bitlineOutput, 0);
    EXPECT_EQ(c.error(), 0u);
    // The unsigned long depth is kept as a 32-bit value: whole where long is
    // 32 bits, its low half where long is 64.
    Base full(&s, 0xFFFFFFFFul);
    EXPECT_EQ(full.bitsPerPixel, 0xFFFFFFFFu);
    if (sizeof(unsigned long) > 4) {
        Base wide(&s, static_cast<unsigned long>(0x100000008ull));
        EXPECT_EQ(wide.bitsPerPixel, 8u);
    }
}

TEST(Codec, BaseVirtualsDoNothing) {
    FakeStream s({1, 2, 3});
    CCompressionClass c(&s, 8);
    unsigned char row[4] = {9, 9, 9, 9};
    EXPECT_EQ(c.decompress(row, 4), 0);
    EXPECT_EQ(c.compress(row, 4), 0);
    c.reset();
    EXPECT_EQ(c.flush(), 0);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(row[0], 9);
    test();  // exported, does nothing
}

TEST(Codec, OptionsAreStored) {
    Base c(nullptr, 1);
    c.SetBitlineOutput(7);
    EXPECT_EQ(c.GetTargetDataFormat(), 7);
    c.UsePredictor(0xC3);
    EXPECT_EQ(c.predictor, 0xC3);
    c.ReverseBits();
    c.ReverseBits();
    EXPECT_EQ(c.reverseBits, 1);
    // Only an assignment sets it back.
    Base fresh(nullptr, 1);
    c = fresh;
    EXPECT_EQ(c.reverseBits, 0);
}

TEST(Codec, HelpersRecordShortfallsStickily) {
    FakeStream s({0x11, 0x22, 0x33, 0x44});
    CCompressionClass c(&s, 8);
    EXPECT_EQ(c.getByte(), 0x11);
    unsigned char buf[8] = {};
    EXPECT_EQ(c.Read(buf, 2), 2u);
    EXPECT_EQ(c.error(), 0u);
    EXPECT_EQ(c.Read(buf, 4), 1u);  // only one byte left
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(c.error(), CCompressionClass::kReadShortfall);
    c.putByte(1);  // a good write does not clear the code
    EXPECT_EQ(c.error(), 5u);
    s.faults[s.calls.size()] = {Fault::Short, 0};
    c.Write(buf, 3);  // the last shortfall wins
    EXPECT_EQ(c.error(), CCompressionClass::kWriteShortfall);
    c.getByte();  // dry stream: error 5 again
    EXPECT_EQ(c.error(), 5u);
    s.faults[s.calls.size()] = {Fault::Short, 0};
    c.putByte(2);
    EXPECT_EQ(c.error(), 19u);
    c.reset();
    EXPECT_EQ(c.error(), 19u);
    // Exactly one stream call per helper call, with the count asked.
    std::vector<StreamCall> want = {{false, 1, 1}, {false, 2, 2}, {false, 4, 1}, {true, 1, 1},
                                    {true, 3, 0},  {false, 1, 0}, {true, 1, 0}};
    EXPECT_EQ(s.calls, want);
}

TEST(Codec, ClaimOfMoreThanAskedIsAShortfall) {
    FakeStream s({0x42, 0x43, 0x44});
    CCompressionClass c(&s, 8);
    s.faults[0] = {Fault::Claim, 3};
    EXPECT_EQ(c.getByte(), 0x42);  // the byte it did deliver
    EXPECT_EQ(c.error(), 5u);

    FakeStream r({1, 2, 3});
    CCompressionClass d(&r, 8);
    r.faults[0] = {Fault::Claim, 1};
    unsigned char buf[3];
    EXPECT_EQ(d.Read(buf, 2), 3u);  // returned unchanged
    EXPECT_EQ(d.error(), 5u);

    FakeStream w;
    CCompressionClass e(&w, 8);
    w.faults[0] = {Fault::Claim, 5};
    e.Write(buf, 2);
    EXPECT_EQ(e.error(), 19u);
}

TEST(Codec, DryGetByteYieldsTheNoDataByte) {
    static_assert(CCompressionClass::kNoDataByte <= 0x7F, "must be a literal header");
    static_assert(
        CCompressionClass::kReadShortfall == 5 && CCompressionClass::kWriteShortfall == 19,
        "the error codes hosts test for");
    FakeStream s;
    CCompressionClass c(&s, 8);
    EXPECT_EQ(c.getByte(), CCompressionClass::kNoDataByte);
    EXPECT_EQ(c.error(), 5u);
}

TEST(Codec, CopyAndAssignmentTakeEveryField) {
    FakeStream s1, s2;
    Base a(&s1, 4);
    a.ReverseBits();
    a.UsePredictor(2);
    a.SetBitlineOutput(3);
    a.getByte();  // error 5
    Base b(a);
    EXPECT_EQ(b.io, &s1);
    EXPECT_EQ(b.bitsPerPixel, 4u);
    EXPECT_EQ(b.reverseBits, 1);
    EXPECT_EQ(b.predictor, 2);
    EXPECT_EQ(b.bitlineOutput, 3);
    EXPECT_EQ(b.error(), 5u);
    Base c(&s2, 8);
    Base& ref = (c = a);
    EXPECT_EQ(&ref, &c);
    EXPECT_EQ(c.io, &s1);
    EXPECT_EQ(c.error(), 5u);
    EXPECT_EQ(c.bitsPerPixel, 4u);
}

#if !defined(_MSC_VER)
// Itanium C++ ABI: a pointer to a virtual member function holds the slot's
// byte offset in the vtable and a flag saying it is virtual. Generic variant:
// the flag is the low bit of the pointer word, which holds 1 + offset. ARM
// variant (ARM, AArch64, MIPS, WebAssembly, where code may sit at odd
// addresses): the pointer word holds the offset and the flag is the low bit of
// the adjustment word, which holds 2 x adjustment + 1. With single
// inheritance the adjustment is 0, so an odd adjustment word means ARM.
template <typename F>
long slotOf(F member) {
    struct {
        std::ptrdiff_t ptr, adj;
    } raw;
    static_assert(sizeof(member) == sizeof(raw), "Itanium member pointer expected");
    std::memcpy(&raw, &member, sizeof raw);
    const auto word = static_cast<std::ptrdiff_t>(sizeof(void*));
    std::ptrdiff_t offset = raw.ptr;
    if (raw.adj != 1) {
        EXPECT_EQ(raw.adj, 0);
        EXPECT_EQ(raw.ptr % word, 1) << "not virtual";
        offset = raw.ptr - 1;
    }
    EXPECT_EQ(offset % word, 0);
    return static_cast<long>(offset / word);
}
#endif

struct StreamWithExtra : FakeStream {
    virtual int extra() { return 0; }
};
struct CodecWithExtra : CQdPackBits {
    using CQdPackBits::CQdPackBits;
    virtual int extra() { return 0; }
};

TEST(Abi, VirtualSlots) {
#if defined(_MSC_VER)
    GTEST_SKIP() << "MSVC member pointers to virtuals are thunks, not slot numbers";
#else
    EXPECT_EQ(slotOf(&CQdBaseIO::ReadBytes), 2);
    EXPECT_EQ(slotOf(&CQdBaseIO::WriteBytes), 3);
    EXPECT_EQ(slotOf(&StreamWithExtra::extra), 4);  // the destructor took 0 and 1

    EXPECT_EQ(slotOf(&CCompressionClass::GetInfo), 0);
    EXPECT_EQ(slotOf(&CCompressionClass::decompress), 1);
    EXPECT_EQ(slotOf(&CCompressionClass::compress), 2);
    EXPECT_EQ(slotOf(&CCompressionClass::reset), 3);
    EXPECT_EQ(slotOf(&CCompressionClass::flush), 4);
    EXPECT_EQ(slotOf(&CQdPackBits::GetInfo), 0);
    EXPECT_EQ(slotOf(&CQdPackBits::decompress), 1);
    EXPECT_EQ(slotOf(&CQdPackBits::compress), 2);
    EXPECT_EQ(slotOf(&CQdPackBits::reset), 3);
    EXPECT_EQ(slotOf(&CodecWithExtra::extra), 7);  // the destructor took 5 and 6
#endif
}

TEST(Abi, LibraryVtableMatchesTheHeader) {
    // Call the vtable the library built, by slot number, bypassing the header.
    FakeStream s;
    CQdPackBits codec(&s, 8);
    void** vtable = *reinterpret_cast<void***>(&codec);
    using GetInfoFn = void (*)(CCompressionClass*, unsigned short*, unsigned int);
    using FlushFn = int (*)(CCompressionClass*);
    unsigned short buf[9] = {};
    reinterpret_cast<GetInfoFn>(vtable[0])(&codec, buf, 9);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf)), u"PackBits");
    EXPECT_EQ(reinterpret_cast<FlushFn>(vtable[4])(&codec), 0);
}

// The layout rule, for 32-bit and 64-bit pointers alike: each field, in
// declaration order, at the first offset past the one before that is a
// multiple of its width (its natural alignment), CCompressionClass's first
// right after the vtable pointer and CQdPackBits's right after its base; each
// class's size rounded up to a multiple of the pointer size.
TEST(Abi, FieldOrderAndWidths) {
    Pack p(nullptr, 8);
    struct Field {
        const char* name;
        const void* address;
        std::size_t width;
    };
    const Field base[] = {
        {"io", &p.io, sizeof p.io},
        {"reserved0", &p.reserved0, sizeof p.reserved0},
        {"reserved1", &p.reserved1, sizeof p.reserved1},
        {"reverseBits", &p.reverseBits, sizeof p.reverseBits},
        {"predictor", &p.predictor, sizeof p.predictor},
        {"reserved2", &p.reserved2, sizeof p.reserved2},
        {"bitsPerPixel", &p.bitsPerPixel, sizeof p.bitsPerPixel},
        {"bitlineOutput", &p.bitlineOutput, sizeof p.bitlineOutput},
        {"errorCode", &p.errorCode, sizeof p.errorCode},
    };
    const Field derived[] = {
        {"scratch", &p.scratch, sizeof p.scratch},
        {"scratchSize", &p.scratchSize, sizeof p.scratchSize},
        {"pendingCount", &p.pendingCount, sizeof p.pendingCount},
        {"repeatValue", &p.repeatValue, sizeof p.repeatValue},
    };
    const std::size_t pointer = sizeof(void*);
    auto roundUp = [](std::size_t n, std::size_t to) { return (n + to - 1) / to * to; };
    // Checks each field's offset from the object's start and returns where the
    // last one ends.
    auto check = [&](const auto& fields, std::size_t offset) {
        for (const Field& f : fields) {
            offset = roundUp(offset, f.width);
            EXPECT_EQ(static_cast<const char*>(f.address) - reinterpret_cast<const char*>(&p),
                      static_cast<std::ptrdiff_t>(offset))
                << f.name;
            offset += f.width;
        }
        return offset;
    };
    EXPECT_EQ(sizeof(CCompressionClass), roundUp(check(base, pointer), pointer));
    EXPECT_EQ(sizeof(CQdPackBits), roundUp(check(derived, sizeof(CCompressionClass)), pointer));

    static_assert(std::is_same<decltype(Pack::io), CQdBaseIO*>::value, "");
    static_assert(std::is_same<decltype(Pack::reserved0), std::uint8_t>::value, "");
    static_assert(std::is_same<decltype(Pack::reserved1), std::int32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::reverseBits), std::int32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::predictor), std::uint8_t>::value, "");
    static_assert(std::is_same<decltype(Pack::reserved2), std::int32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::bitsPerPixel), std::uint32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::bitlineOutput), std::int32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::errorCode), std::uint32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::scratch), unsigned char*>::value, "");
    static_assert(std::is_same<decltype(Pack::scratchSize), std::uint32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::pendingCount), std::int32_t>::value, "");
    static_assert(std::is_same<decltype(Pack::repeatValue), std::uint8_t>::value, "");
}

}  // namespace
