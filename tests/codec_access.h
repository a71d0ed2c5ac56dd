// The codecs with their protected members made public, for the tests, fuzz
// targets and benchmark that inspect a codec's fields or call its internal
// steps. Neither adds a member.

#ifndef ROWPACK_TESTS_CODEC_ACCESS_H
#define ROWPACK_TESTS_CODEC_ACCESS_H

#include <rowpack/packbits/packbits.h>

struct Base : CCompressionClass {
    using CCompressionClass::bitlineOutput;
    using CCompressionClass::bitsPerPixel;
    using CCompressionClass::CCompressionClass;
    using CCompressionClass::errorCode;
    using CCompressionClass::io;
    using CCompressionClass::predictor;
    using CCompressionClass::reserved0;
    using CCompressionClass::reserved1;
    using CCompressionClass::reserved2;
    using CCompressionClass::reverseBits;
};

struct Pack : CQdPackBits {
    using CQdPackBits::bitlineOutput;
    using CQdPackBits::bitsPerPixel;
    using CQdPackBits::CQdPackBits;
    using CQdPackBits::decode;
    using CQdPackBits::encode;
    using CQdPackBits::errorCode;
    using CQdPackBits::io;
    using CQdPackBits::PackedBitsToRuns;
    using CQdPackBits::pendingCount;
    using CQdPackBits::predictor;
    using CQdPackBits::repeatValue;
    using CQdPackBits::reserved0;
    using CQdPackBits::reserved1;
    using CQdPackBits::reserved2;
    using CQdPackBits::reverseBits;
    using CQdPackBits::scratch;
    using CQdPackBits::scratchSize;
};

#endif  // ROWPACK_TESTS_CODEC_ACCESS_H
