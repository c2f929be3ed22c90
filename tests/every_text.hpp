// SPDX-License-Identifier: MIT
// The enumerator of short texts that the exhaustive tests share.
#ifndef TABREL_TESTS_EVERY_TEXT_HPP
#define TABREL_TESTS_EVERY_TEXT_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

/// Five symbols: a plain byte, the delimiter, double quote, line feed and
/// carriage return. Where the delimiter is one of the others, a comma takes
/// its place, so that there are still five distinct bytes.
inline std::vector<char> alphabetFor(char delimiter) {
    std::vector<char> alphabet{'a', delimiter};
    for (const char c : {'"', '\n', '\r', ','}) {
        if (alphabet.size() < 5 && c != delimiter) {
            alphabet.push_back(c);
        }
    }
    return alphabet;
}

/// Calls `check` with every text of at most `maxLength` bytes over
/// `alphabet`, shortest first, until it returns false.
template <typename Check>
void forEveryText(const std::vector<char>& alphabet, std::size_t maxLength, Check check) {
    std::vector<std::size_t> digits;
    std::string text;
    for (std::size_t length = 0; length <= maxLength; ++length) {
        digits.assign(length, 0);
        text.assign(length, alphabet[0]);
        for (;;) {
            if (!check(text)) {
                return;
            }
            std::size_t i = 0;
            while (i < length && ++digits[i] == alphabet.size()) {
                digits[i] = 0;
                text[i] = alphabet[0];
                ++i;
            }
            if (i == length) {
                break;
            }
            text[i] = alphabet[digits[i]];
        }
    }
}

}  // namespace test_support

#endif  // TABREL_TESTS_EVERY_TEXT_HPP
