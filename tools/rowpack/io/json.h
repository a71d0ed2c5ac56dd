// io: one JSON object written as one line, for the tool's machine-readable
// output (`--json`: JSON Lines, one object per input). It may use only the
// standard library and the system.
//
// Keys are appended in call order; strings are escaped as JSON requires. The
// tool's strings are file names and messages, bytes that may not be UTF-8:
// well-formed UTF-8 is kept, every byte of an ill-formed sequence becomes
// U+FFFD, so that each line is valid JSON for any input name.

#ifndef ROWPACK_TOOL_JSON_H
#define ROWPACK_TOOL_JSON_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace rowpack_tool {

// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

class JsonObject {
public:
    JsonObject& add(const char* key, const std::string& value);
    JsonObject& add(const char* key, const char* value);
    JsonObject& add(const char* key, std::int64_t value);
    JsonObject& add(const char* key, std::uint64_t value);
    JsonObject& add(const char* key, int value) {
        return add(key, static_cast<std::int64_t>(value));
    }
    JsonObject& add(const char* key, unsigned value) {
        return add(key, static_cast<std::uint64_t>(value));
    }
    JsonObject& add(
        const char* key,
        double value);  // written with up to 6 significant decimals; NaN and infinities as null
    JsonObject& add(const char* key, bool value);
    JsonObject& addNull(const char* key);
    // `json` must already be a JSON value (an object, an array, a number...).
    JsonObject& addRaw(const char* key, const std::string& json);

    // The object so far, braces included, with no newline.
    std::string str() const { return "{" + body_ + "}"; }

private:
    JsonObject& put(const char* key, const std::string& json);
    std::string body_;
};

// A JSON array of already-written values, in the order appended.
class JsonArray {
public:
    JsonArray& addRaw(const std::string& json);
    JsonArray& add(const std::string& value) { return addRaw(jsonString(value)); }
    std::string str() const { return "[" + body_ + "]"; }
    bool empty() const { return body_.empty(); }

private:
    std::string body_;
};

// Writes `line` and a newline to `stream` in one write() (more only where
// the system takes less: a full disk, a signal), after what the stream
// holds, so that the lines of processes sharing one output file never
// interleave. Throws Failure naming `name` when the write fails.
void writeLine(std::FILE* stream, const std::string& line, const char* name = "standard output");

}  // namespace rowpack_tool

#endif  // ROWPACK_TOOL_JSON_H
