/*
 * Serves stream calls by copying through the host's windows, crossing from one window to the next
 * within a single call. Both directions use the same loop and report a short count when the hook
 * gives up.
 */
#include "codec/buffered_io.h"

#include <cstring>

bool CQdBufferedIO::refill() { return false; }
bool CQdBufferedIO::drain() { return false; }

// A refill() or drain() that returns true with an empty window only makes the
// loop ask again; the hook is what ends the stream.
unsigned int CQdBufferedIO::ReadBytes(void* buffer, unsigned int count) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        if (readNext == readEnd && !refill()) break;
        const std::size_t have = static_cast<std::size_t>(readEnd - readNext);
        // Compared as size_t before narrowing, so a window beyond 4 GiB is not truncated. A count
        // of 10 over windows of 4 and 8 bytes copies 4, then 6.
        const unsigned int n = have < count - done ? static_cast<unsigned int>(have) : count - done;
        if (n) std::memcpy(out + done, readNext, n);
        readNext += n;
        done += n;
    }
    return done;
}

unsigned int CQdBufferedIO::WriteBytes(const void* buffer, unsigned int count) {
    const unsigned char* in = static_cast<const unsigned char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        if (writeNext == writeEnd && !drain()) break;
        const std::size_t room = static_cast<std::size_t>(writeEnd - writeNext);
        const unsigned int n = room < count - done ? static_cast<unsigned int>(room) : count - done;
        // An empty window may have null pointers, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(writeNext, in + done, n);
        writeNext += n;
        done += n;
    }
    return done;
}
