/*
 * Gives the base codec its do-nothing row calls and the stream access that codecs share. The four
 * byte and block calls hand the borrowed stream and errorCode to the inline helpers, which write
 * errorCode only on a shortfall, so a later good call leaves an earlier error standing. The option
 * setters only store their values.
 */
#include "codec/compression_class.h"

#include "codec/info_text.h"
#include "codec/stream_ops.h"
#include "rowpack/version.h"

namespace {
// Holds no terminator, since copyInfo appends the 0 itself. A buffer of 5 units receives "No i"
// and then 0.
const unsigned short kBaseInfo[] = {'N', 'o', ' ', 'i', 'n', 'f', 'o', ' ', 'a',
                                    'v', 'a', 'i', 'l', 'a', 'b', 'l', 'e'};
}  // namespace

CCompressionClass::CCompressionClass(CQdBaseIO* stream, unsigned long depth)
    : io(stream),
      reserved0(0),
      reserved1(0),
      reverseBits(0),
      predictor(0),
      reserved2(1),
      bitsPerPixel(static_cast<std::uint32_t>(depth)),
      bitlineOutput(0),
      errorCode(0) {}

// Memberwise copying leaves both codecs advancing the same stream, while each records later errors
// in its own errorCode.
CCompressionClass::CCompressionClass(const CCompressionClass&) = default;
CCompressionClass& CCompressionClass::operator=(const CCompressionClass&) = default;
CCompressionClass::~CCompressionClass() = default;

void CCompressionClass::GetInfo(unsigned short* buffer, unsigned int size) {
    // Dividing by the element size passes 17 code units, not the array's size in bytes.
    rowpack::detail::copyInfo(kBaseInfo, sizeof kBaseInfo / sizeof kBaseInfo[0], buffer, size);
}

int CCompressionClass::decompress(void*, unsigned int) { return 0; }
int CCompressionClass::compress(void*, unsigned int) { return 0; }
void CCompressionClass::reset() {}
int CCompressionClass::flush() { return 0; }

unsigned int CCompressionClass::error() { return errorCode; }

// A stream result of 0 yields kNoDataByte even if the stream changed the byte.
unsigned char CCompressionClass::getByte() { return rowpack::detail::readByte(io, errorCode); }

void CCompressionClass::putByte(unsigned char value) {
    rowpack::detail::writeByte(io, errorCode, value);
}

unsigned int CCompressionClass::Read(void* buffer, unsigned int count) {
    return rowpack::detail::readBlock(io, errorCode, buffer, count);
}

void CCompressionClass::Write(void* buffer, unsigned int count) {
    rowpack::detail::writeBlock(io, errorCode, buffer, count);
}

void CCompressionClass::ReverseBits() { reverseBits = 1; }
void CCompressionClass::UsePredictor(unsigned char value) { predictor = value; }
void CCompressionClass::SetBitlineOutput(int value) { bitlineOutput = value; }
int CCompressionClass::GetTargetDataFormat() { return bitlineOutput; }

const char* CCompressionClass::Version() { return ROWPACK_VERSION_STRING; }
unsigned int CCompressionClass::VersionNumber() { return ROWPACK_VERSION; }

void test() {}
