// SPDX-License-Identifier: MIT
// Tabrel::parse and Tabrel::parseFromFile against the byte-at-a-time model of
// the reading rules: every short text over the bytes that matter, random
// longer texts, and files whose special bytes straddle the loader's reads.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "every_text.hpp"
#include "read_cases.hpp"
#include "reference_reader.hpp"
#include "support.hpp"
#include "tabrel.hpp"

using namespace std::string_literals;

namespace {

/// The text with every byte outside printable ASCII written as \xHH.
std::string escaped(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

std::string describe(const std::string& text, char delimiter) {
    return "text \"" + escaped(text) + "\", delimiter \"" + escaped(std::string(1, delimiter)) + "\"";
}

// The model itself must give the hand-written expected tables.
TEST(ReferenceReader, AgreesWithTheTableOfReadingCases) {
    for (const ReadCase& c : readCases()) {
        EXPECT_EQ(reference::read(c.text, c.delimiter), c.expected) << c.name;
    }
}

class EveryShortText : public testing::TestWithParam<char> {};

TEST_P(EveryShortText, ParsesAsTheReferenceReads) {
    const char delimiter = GetParam();
    std::size_t count = 0;
    test_support::forEveryText(test_support::alphabetFor(delimiter), 7, [&](const std::string& text) {
        ++count;
        const Tabrel::StringTable expected = reference::read(text, delimiter);
        const Tabrel::StringTable actual = Tabrel::parse(text, delimiter);
        EXPECT_EQ(actual, expected) << describe(text, delimiter);
        return actual == expected;  // the first mismatch is enough
    });
    EXPECT_EQ(count, 97656u);  // 5^0 + 5^1 + ... + 5^7: every text was tried
}

INSTANTIATE_TEST_SUITE_P(Delimiters, EveryShortText, testing::Values(',', '\n', '"', '\r', '\0'),
                         [](const testing::TestParamInfo<char>& info) {
                             switch (info.param) {
                                 case ',':
                                     return "Comma"s;
                                 case '\n':
                                     return "LineFeed"s;
                                 case '"':
                                     return "DoubleQuote"s;
                                 case '\r':
                                     return "CarriageReturn"s;
                                 default:
                                     return "Nul"s;
                             }
                         });

/// A random text made of runs of plain bytes of any length (so that special
/// bytes land at every offset of any block a fast reader may scan) and of
/// bytes that matter, with now and then any byte value at all.
std::string randomText(std::mt19937& random, char delimiter, std::size_t pieces) {
    const char specials[] = {'"', '"', '\n', '\r', ','};
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
        switch (random() % 6) {
            case 0:
                text.append(random() % 70, 'x');
                break;
            case 1:
                text += delimiter;
                break;
            case 2:
                text += static_cast<char>(random() % 256);
                break;
            default:
                text += specials[random() % sizeof specials];
                break;
        }
    }
    return text;
}

TEST(RandomTexts, ParseAsTheReferenceReads) {
    std::mt19937 random(4242);
    for (int round = 0; round < 20000; ++round) {
        const char delimiter = round % 4 == 0 ? static_cast<char>(random() % 256) : ",\n\"\t;"[random() % 5];
        const std::string text = randomText(random, delimiter, random() % 40);
        ASSERT_EQ(Tabrel::parse(text, delimiter), reference::read(text, delimiter)) << describe(text, delimiter);
    }
}

// Each pattern is placed so that a multiple of 1 MiB, where a reader that
// loads in chunks of a power of two up to that size has a boundary, falls at
// each of its bytes in turn.
TEST(RandomTexts, FilesReadAsTheReferenceReadsAcrossReadBoundaries) {
    const std::vector<std::string> patterns{"\"a\"\"b\",c\n", "\"ab\"\"\"\n", "a,b\nc,\"", "\"\n\",\"\"\"\"\n",
                                            "x\"y\"z\r\n"};
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    std::string text;
    std::size_t slot = 1;
    for (const std::string& pattern : patterns) {
        for (std::size_t offset = 0; offset < pattern.size(); ++offset, ++slot) {
            const std::size_t start = slot * mebibyte - offset;
            // Short lines in the filler keep the table small.
            while (text.size() < start) {
                text += text.size() % 1000 == 999 ? '\n' : 'x';
            }
            text.resize(start, 'x');
            text += pattern;
        }
    }
    test_support::ScratchDir dir;
    const std::string path = dir.file("boundaries.csv");
    test_support::writeFile(path, text);
    Tabrel::StringTable table;
    ASSERT_TRUE(Tabrel::parseFromFile(path, table, ','));
    EXPECT_TRUE(table == reference::read(text, ',')) << "tables differ";  // too large to print
}

}  // namespace
