// SPDX-License-Identifier: MIT
// The reading core fed in pieces against the byte-at-a-time model: every
// short text, cut at every position and fed one byte at a time.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "reader.hpp"
#include "reference_reader.hpp"

namespace {

/// Feeds each piece from a copy of its own, so that nothing can point into
/// an earlier piece.
Tabrel::StringTable readPieces(const std::string& text, char delimiter, const std::vector<std::size_t>& cuts) {
    tabrel_detail::Reader reader(delimiter);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        const std::string piece = text.substr(at, cut - at);
        reader.feed(piece.data(), piece.size());
        at = cut;
    }
    const std::string rest = text.substr(at);
    reader.feed(rest.data(), rest.size());
    return reader.finish();
}

class EveryShortTextInPieces : public testing::TestWithParam<char> {};

TEST_P(EveryShortTextInPieces, ReadsAsTheReferenceReads) {
    const char delimiter = GetParam();
    std::vector<char> alphabet{'a', delimiter};
    for (const char c : {'"', '\n', '\r', ','}) {
        if (alphabet.size() < 5 && c != delimiter) {
            alphabet.push_back(c);
        }
    }
    // Every text of up to six bytes over the five symbols.
    for (std::size_t length = 0; length <= 6; ++length) {
        std::size_t total = 1;
        for (std::size_t i = 0; i < length; ++i) {
            total *= alphabet.size();
        }
        for (std::size_t n = 0; n < total; ++n) {
            std::string text(length, ' ');
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
                text[i] = alphabet[rest % alphabet.size()];
            }
            const Tabrel::StringTable expected = reference::read(text, delimiter);
            std::vector<std::size_t> everyByte;
            for (std::size_t cut = 0; cut <= length; ++cut) {
                // Two pieces cut here, the first or the second possibly empty.
                ASSERT_EQ(readPieces(text, delimiter, {cut}), expected)
                    << "text of " << length << " bytes, number " << n << ", cut at " << cut;
                everyByte.push_back(cut);
            }
            ASSERT_EQ(readPieces(text, delimiter, everyByte), expected)
                << "text of " << length << " bytes, number " << n << ", one byte at a time";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Delimiters, EveryShortTextInPieces, testing::Values(',', '\n', '"'));

}  // namespace
