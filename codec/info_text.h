// Internal: the info-text copy shared by every codec's GetInfo. Not installed.

#ifndef ROWPACK_CODEC_INFO_TEXT_H
#define ROWPACK_CODEC_INFO_TEXT_H

namespace rowpack {
namespace detail {

// Copies `length` code units of `text` into a buffer of `size` units, the
// terminator included: min(size - 1, length) units, then a 0.
inline void copyInfo(const unsigned short* text, unsigned int length, unsigned short* buffer,
                     unsigned int size) {
    if (size == 0) return;
    unsigned int n = size - 1 < length ? size - 1 : length;
    for (unsigned int i = 0; i < n; ++i) buffer[i] = text[i];
    buffer[n] = 0;
}

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_CODEC_INFO_TEXT_H
