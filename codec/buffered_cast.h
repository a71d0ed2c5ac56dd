// Internal: recognising a CQdBufferedIO behind a CQdBaseIO pointer, once per
// row call. Not installed.
//
// CQdBufferedIO::ReadBytes is final, so a stream is a CQdBufferedIO exactly
// when the ReadBytes entry of its vtable is that function. Comparing the entry
// needs no run-time type information (a host built with -fno-rtti has none)
// and cannot take a plain CQdBaseIO for a buffered one: no other class can
// hold this function there. The check rests on the Itanium C++ ABI's layout
// (an object starts with a plain pointer to its vtable, whose entries are
// plain function addresses), and on the function having one address,
// whichever module emitted the vtable:
//   - ELF: the library binds its own functions locally (-Bsymbolic-functions)
//     except this one, and refers to it through its symbol even in the file
//     that defines it (CMakeLists.txt), so the library's vtables and the
//     compare below hold the address the dynamic linker chose, as the host's
//     do: a non-PIE host's PLT entry where it has one, the library's own
//     otherwise. A static executable has only one.
//   - Windows: a host of the DLL holds, in the vtables it emits, the import
//     thunk its linker added; on x86-64 the thunk is followed (see below).
// Tested (tests/hosts: PIE, non-PIE, -fno-rtti, static and shared-library
// hosts): x86-64 Linux with GCC and Clang, aarch64, s390x and i386 Linux
// with GCC, and x86-64 Windows with MinGW GCC, a host of the DLL.
// Served call by call, the same bytes slower: MSVC (another C++ ABI), the
// DLL's hosts on Windows on ARM and 32-bit Windows (their import thunks are
// not followed), and pointer-authenticated targets (arm64e, or Clang's
// -fptrauth-calls), whose vtable pointers and entries are signed, so that
// reading them unauthenticated yields no plain address to compare. A
// dynamic_cast would need the host's type information and crashes on a host
// built without it.

#ifndef ROWPACK_CODEC_BUFFERED_CAST_H
#define ROWPACK_CODEC_BUFFERED_CAST_H

#include <cstdint>
#include <cstring>

#include "codec/buffered_io.h"

// ROWPACK_VTABLE_CHECK: the compare below is made (else every stream is
// served call by call).
#if defined(__has_feature)
#if __has_feature(ptrauth_calls) || __has_feature(ptrauth_intrinsics)
#define ROWPACK_POINTER_AUTH 1
#endif
#endif
#if defined(__arm64e__) || defined(__PTRAUTH__) || defined(__PTRAUTH_INTRINSICS__)
#define ROWPACK_POINTER_AUTH 1
#endif
#if defined(__GXX_ABI_VERSION) && !defined(ROWPACK_POINTER_AUTH)
#define ROWPACK_VTABLE_CHECK 1
#endif

namespace rowpack {
namespace detail {

#if defined(ROWPACK_VTABLE_CHECK)
// The entry of ReadBytes in the vtable of the object at `p` (the Itanium C++
// ABI: an object starts with its vtable pointer; entries 0 and 1 are the
// destructors, as compression_class.h says).
inline const void* readBytesSlot(const void* p) {
    const void* const* vtable;
    std::memcpy(&vtable, p, sizeof vtable);
    return vtable[2];
}

#if defined(_WIN32) && defined(__x86_64__)
// Where an import thunk at `entry` jumps to, or null if `entry` is not one.
// The thunk is `jmp *disp32(%rip)`: FF 25, a displacement from the end of the
// instruction to the import address slot, which holds the DLL's function.
// It reads code bytes only as far as the instruction is known to reach (any
// instruction that starts FF has a second byte), and the slot only when the
// instruction is that jump, which runs on every call through `entry`: so it
// touches no memory that such a call would not. A host of the DLL pays these
// few loads at each row call with a stream the first compare did not
// recognise: its own CQdBufferedIO, or a plain CQdBaseIO.
inline const void* importThunkTarget(const void* entry) {
    const unsigned char* code = static_cast<const unsigned char*>(entry);
    if (code[0] != 0xFF || code[1] != 0x25) return nullptr;
    std::int32_t displacement;
    std::memcpy(&displacement, code + 2, sizeof displacement);
    const void* target;
    std::memcpy(&target, code + 6 + displacement, sizeof target);
    return target;
}
#endif
#endif

// `io` as a CQdBufferedIO, or null if it is some other stream (or null).
inline CQdBufferedIO* asBuffered(CQdBaseIO* io) {
#if defined(ROWPACK_VTABLE_CHECK)
    if (!io) return nullptr;
    const CQdBufferedIO probe;
    const void* own = readBytesSlot(&probe);
    const void* entry = readBytesSlot(io);
    if (entry == own) return static_cast<CQdBufferedIO*>(io);
#if defined(_WIN32) && defined(__x86_64__)
    if (importThunkTarget(entry) == own) return static_cast<CQdBufferedIO*>(io);
#endif
    return nullptr;
#else
    (void)io;
    return nullptr;
#endif
}

}  // namespace detail
}  // namespace rowpack

#endif  // ROWPACK_CODEC_BUFFERED_CAST_H
