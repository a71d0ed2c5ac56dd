// The codec base class: info text, stream helpers and their sticky errors,
// options, copies, and the binary layout a host links against.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "fake_stream.h"
#include <rowpack/packbits/packbits.h>

namespace {

// Exposes the protected fields for inspection.
struct Base : CCompressionClass {
    using CCompressionClass::CCompressionClass;
    using CCompressionClass::bitlineOutput;
    using CCompressionClass::bitsPerPixel;
    using CCompressionClass::errorCode;
    using CCompressionClass::io;
    using CCompressionClass::predictor;
    using CCompressionClass::reserved0;
    using CCompressionClass::reserved1;
    using CCompressionClass::reserved2;
    using CCompressionClass::reverseBits;
};

struct Pack : CQdPackBits {
    using CQdPackBits::CQdPackBits;
    using CQdPackBits::bitlineOutput;
    using CQdPackBits::bitsPerPixel;
    using CQdPackBits::errorCode;
    using CQdPackBits::io;
    using CQdPackBits::predictor;
    using CQdPackBits::reserved0;
    using CQdPackBits::reserved1;
    using CQdPackBits::reserved2;
    using CQdPackBits::reverseBits;
    using CQdPackBits::pendingCount;
    using CQdPackBits::repeatValue;
    using CQdPackBits::scratch;
    using CQdPackBits::scratchSize;
};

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
    // The unsigned long depth is kept as a 32-bit value.
    Base wide(&s, 0x100000008ul);
    EXPECT_EQ(wide.bitsPerPixel, 8u);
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
    EXPECT_EQ(c.error(), 5u);
    c.putByte(1);  // a good write does not clear the code
    EXPECT_EQ(c.error(), 5u);
    s.faults[s.calls.size()] = {Fault::Short, 0};
    c.Write(buf, 3);  // the last shortfall wins
    EXPECT_EQ(c.error(), 19u);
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

// Itanium C++ ABI: a pointer to a virtual member function holds
// 1 + the slot's byte offset in the vtable.
template <typename F>
long slotOf(F member) {
    struct {
        std::ptrdiff_t ptr, adj;
    } raw;
    static_assert(sizeof(member) == sizeof(raw), "Itanium member pointer expected");
    std::memcpy(&raw, &member, sizeof raw);
    EXPECT_EQ(raw.ptr % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not virtual";
    return static_cast<long>((raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct StreamWithExtra : FakeStream {
    virtual int extra() { return 0; }
};
struct CodecWithExtra : CQdPackBits {
    using CQdPackBits::CQdPackBits;
    virtual int extra() { return 0; }
};

TEST(Abi, VirtualSlots) {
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

TEST(Abi, FieldOrderAndWidths) {
    // Expected offsets on LP64, in declaration order after the vtable pointer.
    Pack p(nullptr, 8);
    auto at = [&](const void* field) {
        return static_cast<const char*>(field) - reinterpret_cast<const char*>(&p);
    };
    EXPECT_EQ(at(&p.io), 8);
    EXPECT_EQ(at(&p.reserved0), 16);
    EXPECT_EQ(at(&p.reserved1), 20);
    EXPECT_EQ(at(&p.reverseBits), 24);
    EXPECT_EQ(at(&p.predictor), 28);
    EXPECT_EQ(at(&p.reserved2), 32);
    EXPECT_EQ(at(&p.bitsPerPixel), 36);
    EXPECT_EQ(at(&p.bitlineOutput), 40);
    EXPECT_EQ(at(&p.errorCode), 44);
    EXPECT_EQ(at(&p.scratch), 48);
    EXPECT_EQ(at(&p.scratchSize), 56);
    EXPECT_EQ(at(&p.pendingCount), 60);
    EXPECT_EQ(at(&p.repeatValue), 64);
    EXPECT_EQ(sizeof(CCompressionClass), 48u);
    EXPECT_EQ(sizeof(CQdPackBits), 72u);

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
