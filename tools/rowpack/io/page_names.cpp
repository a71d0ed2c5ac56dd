/*
 * Parses page-number patterns in output names with one walker, which hands literal characters and
 * number fields to callbacks. One caller counts the fields and the other builds the name, so both
 * accept the same syntax and throw the same BadInput on a stray %.
 */
#include "io/page_names.h"

#include "io/errors.h"

namespace rowpack_tool {

namespace {

// Walks `pattern`, calling `text` for literal characters and `number` with
// the field width for each page number. Throws BadInput on a stray %.
template <typename Text, typename Number>
void walk(const std::string& pattern, Text text, Number number) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            text(pattern[i]);
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            text('%');
            ++i;
        } else if (i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            number(0);
            ++i;
        } else if (i + 3 < pattern.size() && pattern[i + 1] == '0' && pattern[i + 2] >= '1' &&
                   pattern[i + 2] <= '9' && pattern[i + 3] == 'd') {
            // For "%03d" the width is 3 and i moves on to the d; the loop's own increment then
            // steps past it.
            number(pattern[i + 2] - '0');
            i += 3;
        } else {
            throw BadInput(pattern, "a % in an output name must be %d, %0Nd (N from 1 to 9) or %%");
        }
    }
}

}  // namespace

bool isPagePattern(const std::string& pattern) {
    int numbers = 0;
    walk(
        pattern, [](char) {}, [&](int) { ++numbers; });
    if (numbers > 1) throw BadInput(pattern, "an output name may hold only one page number (%d)");
    return numbers == 1;
}

std::string pageName(const std::string& pattern, std::uint32_t page) {
    std::string out;
    walk(
        pattern, [&](char c) { out += c; },
        [&](int width) {
            const std::string digits = std::to_string(page);
            // Padding fills but never cuts: width 3 turns page 7 into 007 and leaves 1234 whole,
            // and width 0 adds nothing.
            if (digits.size() < std::size_t(width)) out.append(width - digits.size(), '0');
            out += digits;
        });
    return out;
}

}  // namespace rowpack_tool
