/*
 * Builds JSON text by appending to a string and writes finished lines straight to a descriptor.
 * Each typed add() turns its value into JSON text and hands it to put(), which places the comma
 * and the key; the brackets are added only by str(), so an object can be extended after it has
 * been printed. Keys and string values pass through jsonString(), whereas addRaw() text goes in
 * unchecked.
 */
#include "io/json.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/errors.h"

namespace rowpack_tool {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 if it is not
// one (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, so they fall through to
    // the 0 below.
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // be a surrogate (ED A0 80 is U+D800).
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        // Likewise F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within
        // U+10FFFF.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the later bytes are looked at, as the text may end in mid-sequence.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) {
            const std::size_t n = utf8Length(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
                // Steps one byte only, so the next is judged afresh: E2 82 41 yields two U+FFFD
                // and then "A".
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
            // `i` has already moved past the sequence, so the increment below must be skipped.
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

JsonObject& JsonObject::put(const char* key, const std::string& json) {
    // An empty body means this is the first member. Repeated keys are not detected; both would be
    // written.
    if (!body_.empty()) body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    body_ += json;
    return *this;
}

JsonObject& JsonObject::add(const char* key, const std::string& value) {
    return put(key, jsonString(value));
}
// Without this overload a string literal would pick the bool one, a standard conversion being
// preferred to building a std::string.
JsonObject& JsonObject::add(const char* key, const char* value) {
    return put(key, jsonString(value));
}
JsonObject& JsonObject::add(const char* key, std::int64_t value) {
    return put(key, std::to_string(value));
}
JsonObject& JsonObject::add(const char* key, std::uint64_t value) {
    return put(key, std::to_string(value));
}
JsonObject& JsonObject::add(const char* key, bool value) {
    return put(key, value ? "true" : "false");
}
JsonObject& JsonObject::addNull(const char* key) { return put(key, "null"); }
JsonObject& JsonObject::addRaw(const char* key, const std::string& json) { return put(key, json); }

JsonObject& JsonObject::add(const char* key, double value) {
    // JSON has no notation for NaN or the infinities.
    if (!std::isfinite(value)) return addNull(key);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return put(key, buf);
}

JsonArray& JsonArray::addRaw(const std::string& json) {
    if (!body_.empty()) body_ += ',';
    body_ += json;
    return *this;
}

void writeLine(std::FILE* stream, const std::string& line, const char* name) {
    // write() bypasses the stream's buffer, so text already buffered has to go out first to keep
    // its place.
    if (std::fflush(stream) != 0) throw Failure(name, std::strerror(errno));
    const std::string text = line + "\n";
    const int fd = fileno(stream);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too; otherwise the loop could spin without progress.
        if (n <= 0) throw Failure(name, n < 0 ? std::strerror(errno) : "nothing written");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace rowpack_tool
