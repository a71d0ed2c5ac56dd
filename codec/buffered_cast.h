// Internal: recognising a CQdBufferedIO behind a CQdBaseIO pointer, once per
// row call. Not installed.

#ifndef ROWPACK_CODEC_BUFFERED_CAST_H
#define ROWPACK_CODEC_BUFFERED_CAST_H

#include <cstring>

#include "codec/buffered_io.h"

namespace rowpack {
namespace detail {

#if defined(__GXX_ABI_VERSION)
// The entry of ReadBytes in the vtable of the object at `p` (the Itanium C++
// ABI: an object starts with its vtable pointer; entries 0 and 1 are the
// destructors, as compression_class.h says).
inline const void* readBytesSlot(const void* p) {
    const void* const* vtable;
    std::memcpy(&vtable, p, sizeof vtable);
    return vtable[2];
}
#endif

// `io` as a CQdBufferedIO, or null if it is some other stream (or null).
// CQdBufferedIO::ReadBytes is final, so a stream is one exactly when its
// ReadBytes entry is that function: the entry of a probe of the class. This
// costs a few loads, where a dynamic_cast walks the type's bases comparing
// names on every row, and needs no run-time type information from the host.
// A host whose entry holds another address for the same function (a non-PIE
// executable's canonical PLT entry) is served call by call: slower, the same.
inline CQdBufferedIO* asBuffered(CQdBaseIO* io) {
#if defined(__GXX_ABI_VERSION)
    if (!io) return nullptr;
    const CQdBufferedIO probe;
    return readBytesSlot(io) == readBytesSlot(&probe) ? static_cast<CQdBufferedIO*>(io) : nullptr;
#else
    return dynamic_cast<CQdBufferedIO*>(io);
#endif
}

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_CODEC_BUFFERED_CAST_H
