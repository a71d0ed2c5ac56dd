// rowpack info --json of one file (TIFF, PNM or PNG), as the tool describes
// it. Whatever the input, nothing escapes but the description: its object is
// one line of valid JSON naming the file and its type; a failure is said in
// it as the tool's own one-line message, never as an internal fault; each
// page's health has one of the statuses the manual lists, with no more rows
// intact or kept in part than the page has; and the exit status is one that
// info gives, in step with what the pages say.

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "fuzz/fuzz_support.h"
#include "io/input_file.h"

namespace {

// A JSON value, as far as the checks need it.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    const Value* get(const std::string& key) const {
        const auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
};

// A strict parser of one JSON value (RFC 8259): any fault is a failed check.
class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    Value document() {
        Value v = value();
        FUZZ_CHECK(at_ == s_.size());
        return v;
    }

private:
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    void expect(char c) {
        FUZZ_CHECK(peek() == c);
        ++at_;
    }
    void word(const char* w) {
        for (; *w; ++w) expect(*w);
    }

    Value value() {
        Value v;
        const char c = peek();
        if (c == '{') {
            v.kind = Value::Kind::Object;
            ++at_;
            if (peek() == '}') return ++at_, v;
            for (;;) {
                std::string key = string();
                expect(':');
                FUZZ_CHECK(v.members.count(key) == 0);
                v.members[key] = value();
                if (peek() == '}') return ++at_, v;
                expect(',');
            }
        }
        if (c == '[') {
            v.kind = Value::Kind::Array;
            ++at_;
            if (peek() == ']') return ++at_, v;
            for (;;) {
                v.items.push_back(value());
                if (peek() == ']') return ++at_, v;
                expect(',');
            }
        }
        if (c == '"') {
            v.kind = Value::Kind::String;
            v.text = string();
            return v;
        }
        if (c == 'n') return word("null"), v;
        if (c == 't' || c == 'f') {
            v.kind = Value::Kind::Bool;
            word(c == 't' ? "true" : "false");
            return v;
        }
        v.kind = Value::Kind::Number;
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        FUZZ_CHECK(peek() >= '0' && peek() <= '9');
        if (peek() == '0') ++at_;
        while (peek() >= '0' && peek() <= '9') ++at_;
        if (peek() == '.') {
            ++at_;
            FUZZ_CHECK(peek() >= '0' && peek() <= '9');
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            FUZZ_CHECK(peek() >= '0' && peek() <= '9');
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        v.number = std::stod(s_.substr(start, at_ - start));
        return v;
    }

    // A string literal; escapes kept as they are (the checks compare ASCII).
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            FUZZ_CHECK(at_ < s_.size());
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            FUZZ_CHECK(c >= 0x20);
            if (c == '"') return out;
            if (c == '\\') {
                const char e = peek();
                ++at_;
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++at_)
                        FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(peek())));
                } else {
                    FUZZ_CHECK(std::string("\"\\/bfnrt").find(e) != std::string::npos);
                }
                continue;
            }
            out += static_cast<char>(c);
        }
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

bool isString(const Value* v) { return v && v->kind == Value::Kind::String; }
bool isCount(const Value* v) { return v && v->kind == Value::Kind::Number && v->number >= 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int status = -1;
    const std::string line = rowpack_tool::describeJson(
        rowpack_tool::InputFile::fromMemory(data, size, "input"), status);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    const Value file = Parser(line).document();
    FUZZ_CHECK(file.kind == Value::Kind::Object);
    FUZZ_CHECK(isString(file.get("file")) && file.get("file")->text == "input");
    const Value* type = file.get("type");
    FUZZ_CHECK(isString(type) && (type->text == "tiff" || type->text == "pnm" ||
                                  type->text == "png" || type->text == "unknown"));
    FUZZ_CHECK(status == 0 || status == 2 || status == 3 || status == rowpack_tool::kExitUnchecked);
    // A failure is the tool's own message about the file.
    if (const Value* error = file.get("error")) {
        FUZZ_CHECK(isString(error) && error->text.rfind("input: ", 0) == 0);
        FUZZ_CHECK(status == 2);
    }
    const Value* pages = file.get("pages");
    FUZZ_CHECK(pages && pages->kind == Value::Kind::Array);
    bool damaged = false, overLimit = false, unreadable = false;
    for (std::size_t k = 0; k < pages->items.size(); ++k) {
        const Value& page = pages->items[k];
        FUZZ_CHECK(page.kind == Value::Kind::Object);
        FUZZ_CHECK(isCount(page.get("page")) && page.get("page")->number == double(k));
        const Value* health = page.get("health");
        FUZZ_CHECK(health && health->kind == Value::Kind::Object);
        const Value* s = health->get("status");
        FUZZ_CHECK(isString(s));
        const std::string& said = s->text;
        FUZZ_CHECK(said == "ok" || said == "damaged" || said == "unchecked" ||
                   said == "over_limit" || said == "unreadable");
        damaged = damaged || said == "damaged";
        overLimit = overLimit || said == "over_limit";
        unreadable = unreadable || said == "unreadable";
        if (said == "ok" || said == "damaged") {
            const Value *rows = health->get("rows"), *intact = health->get("rowsIntact");
            FUZZ_CHECK(isCount(rows) && isCount(intact) && intact->number <= rows->number);
            if (const Value* partly = health->get("rowsPartly"))
                FUZZ_CHECK(isCount(partly) && intact->number + partly->number <= rows->number);
            // TIFF pages list their damage (PNM and PNG pages have none).
            if (const Value* damage = health->get("damage")) {
                FUZZ_CHECK(damage->kind == Value::Kind::Array);
                for (const Value& d : damage->items)
                    FUZZ_CHECK(isString(&d) &&
                               (d.text.rfind("page ", 0) == 0 || d.text.rfind("and ", 0) == 0));
            }
            if (said == "ok") FUZZ_CHECK(intact->number == rows->number);
        }
    }
    // The exit status follows the pages: unreadable over a stopped check
    // over damage.
    if (unreadable) FUZZ_CHECK(status == 2);
    if (overLimit) FUZZ_CHECK(status == 2 || status == rowpack_tool::kExitUnchecked);
    if (damaged) FUZZ_CHECK(status != 0);
    if (status == 3) FUZZ_CHECK(damaged);
    return 0;
}
