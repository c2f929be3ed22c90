// SPDX-License-Identifier: MIT
// The writing core against the reference writer, with every implementation
// the processor supports: bytes that need wrapping at every position of
// fields of every length around the vector widths, rows that outgrow the
// buffer, and random tables with separators of every length up to three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core_support.hpp"
#include "every_text.hpp"
#include "implementation.hpp"
#include "reference_writer.hpp"
#include "tabrel.hpp"

using namespace std::string_literals;
using tabrel_detail::Implementation;

namespace {

class Encoding : public testing::Test {
protected:
    /// Expects every implementation to write `table` as the reference does.
    void expectWrittenAsTheReference(const Tabrel::StringTable& table, const std::string& separator,
                                     const std::string& what) {
        const std::string expected = reference::written(table, separator);
        for (const Implementation* implementation : tabrel_detail::supportedImplementations()) {
            EXPECT_EQ(writer_.written(*implementation, table, separator), expected)
                << implementation->name << ", separator \"" << separator << "\", " << what;
        }
    }

private:
    test_support::CoreWriter writer_;
};

TEST_F(Encoding, WrapsExactlyTheFieldsThatNeedItWhereverTheByteFalls) {
    // Fields long enough to be checked a vector at a time, with one byte that
    // needs wrapping (or a harmless one) moved through every position of
    // every field; the rows around it must stay unwrapped.
    for (const std::string& separator : {","s, "\t"s, "|"s, ";"s, ""s, "::"s, "\0"s}) {
        for (const char special : {',', '|', '\r', '\n', '"', ';', ':', '\t', '\0', 'x'}) {
            const std::vector<std::string> base{"alpha", std::string(23, 'b'), "", "c", std::string(40, 'd')};
            for (std::size_t f = 0; f < base.size(); ++f) {
                for (std::size_t at = 0; at <= base[f].size(); ++at) {
                    std::vector<std::string> row = base;
                    row[f].insert(at, 1, special);
                    expectWrittenAsTheReference({base, row, base}, separator,
                                                "byte " + std::to_string(special) + " in field " + std::to_string(f) +
                                                    " at " + std::to_string(at));
                    ASSERT_FALSE(HasFailure());
                }
            }
        }
    }
}

TEST_F(Encoding, FindsALongSeparatorWhereverItFalls) {
    // A separator of several bytes, whole or cut short, at every position of
    // fields around the vector widths; its first byte alone is harmless.
    for (const std::string& separator : {"::"s, "ab"s, "xyz"s}) {
        for (std::size_t size = 1; size <= 70; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string whole(size, 'q');
                whole.replace(at, separator.size(), separator);
                whole.resize(size);
                std::string start(size, 'q');
                start[at] = separator[0];
                expectWrittenAsTheReference({{whole, start}}, separator,
                                            "size " + std::to_string(size) + ", at " + std::to_string(at));
                ASSERT_FALSE(HasFailure());
            }
        }
    }
}

TEST_F(Encoding, WrapsTheOneFieldHoldingTheSeparatorInAVeryLongRow) {
    for (const std::size_t at : {0u, 1500u, 2999u}) {
        std::vector<std::string> row(3000, "ab");
        row[at] = "a,b";
        expectWrittenAsTheReference({row}, ",", "field " + std::to_string(at));
    }
}

TEST_F(Encoding, DoublesEveryQuoteOfFieldsOfAnyLength) {
    // Lengths around the vector widths, with the quotes alone, in pairs, a
    // whole field of them, and behind a comma that settles the wrapping first.
    for (std::size_t size = 1; size <= 70; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            std::vector<std::string> fields(4, std::string(size, 'q'));
            fields[0][at] = '"';
            fields[1][at] = '"';
            fields[1][size - 1 - at] = '"';
            fields[2].assign(size, '"');
            fields[3][at] = ',';
            fields[3][(at + 7) % size] = '"';
            for (const std::string& separator : {","s, ";"s, "::"s}) {
                expectWrittenAsTheReference({fields}, separator,
                                            "size " + std::to_string(size) + ", at " + std::to_string(at));
            }
            ASSERT_FALSE(HasFailure());
        }
    }
}

TEST_F(Encoding, ShortFieldsStoredApartFromTheirHandles) {
    // Short strings whose bytes live in a larger allocation of their own:
    // only their bytes are written, whatever lies after them.
    Tabrel::StringTable table(2);
    for (const char* text : {"a", "bc\"", "defgh", "", "x,y", "0123456789abcde"}) {
        std::string field(200, '|');
        field.assign(text);
        table[0].push_back(field);  // a copy, stored in its handle when short
        table[1].push_back(std::move(field));
    }
    for (const std::string& separator : {","s, "\t"s, "::"s}) {
        expectWrittenAsTheReference(table, separator, "short fields");
    }
}

TEST_F(Encoding, RowsThatNeedWrappingAmongRowsThatDoNot) {
    const std::vector<std::string> plain{"alpha", "beta", std::string(30, 'g')};
    const std::vector<std::string> wrapped{"al,pha", "beta", std::string(30, '"')};
    for (const std::string& pattern : {"pwpwp"s, "wwwwwwwwwwwwwwwwwwwwpwwwwwwwwwwwwpppppppppppppwwww"s,
                                       "ppppppppppppppppppppppppwppppppppp"s, "wppppppppppppppppppppw"s}) {
        Tabrel::StringTable table;
        for (const char kind : pattern) {
            table.push_back(kind == 'p' ? plain : wrapped);
        }
        expectWrittenAsTheReference(table, ",", pattern);
    }
}

TEST_F(Encoding, RowsLongerThanAnyBufferSoFar) {
    // Long and short fields mixed, plain and wrapped, so that rows outgrow
    // the encoder's buffer before, inside and after their long fields.
    std::mt19937 random(11);
    Tabrel::StringTable table;
    for (std::size_t width : {1u, 3u, 40u, 7u, 300u, 2u, 1000u, 5u}) {
        std::vector<std::string> row(width);
        for (std::string& field : row) {
            field.assign(random() % 4 == 0 ? 700 + random() % 9000 : random() % 16, 'x');
            if (!field.empty() && random() % 3 == 0) {
                field[random() % field.size()] = random() % 2 == 0 ? '"' : ',';
            }
        }
        table.push_back(std::move(row));
    }
    expectWrittenAsTheReference(table, ",", "long rows");
    // The same rows shortest first, so that each one outgrows the buffer,
    // and with a long separator.
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return reference::written({a}, ",").size() < reference::written({b}, ",").size();
    });
    expectWrittenAsTheReference(table, "::", "long rows, shortest first");
}

TEST_F(Encoding, RandomTablesWithSeparatorsOfEveryLength) {
    std::mt19937 random(1717);
    const std::string bytes = ",|\r\n\"\t;ab\0\xFF"s;
    const auto randomString = [&](std::size_t maxLength) {
        const std::size_t length = random() % (maxLength + 1);
        return test_support::randomText(random, length, bytes);
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string separator = randomString(3);
        Tabrel::StringTable table(random() % 4);
        for (auto& row : table) {
            row.resize(random() % 4);
            for (std::string& field : row) {
                field = randomString(round % 2 == 0 ? 6 : 70);
            }
        }
        expectWrittenAsTheReference(table, separator, "round " + std::to_string(round));
        ASSERT_FALSE(HasFailure());
    }
}

// Every field of up to five bytes over the bytes that matter (the reader's
// own two, the comma, vertical bar and carriage return that other readers
// need, the separator's bytes and a plain one), written in rows of two with
// every implementation: a field is wrapped exactly when it holds one of
// those five bytes or the separator, and, with a one-byte separator other
// than line feed and double quote, every row reads back as written. The
// rule comes from the test model of the writer (reference_writer.hpp), not
// from the library's list; mustWrap, the alphabet's special bytes, says it
// once more so that the sweep covers each of them.
TEST(EveryShortField, IsWrappedExactlyWhenItMustBeAndReadsBack) {
    const std::string readersOwn = "\n\"";
    const std::string othersNeed = ",|\r";
    const std::string mustWrap = readersOwn + othersNeed;
    test_support::CoreWriter writer;
    for (const std::string& separator : {";"s, ","s, "|"s, "\t"s, "\r"s, "\0"s, "\n"s, "\""s, ""s, "::"s, "a;"s}) {
        std::string alphabet = mustWrap + "a";
        for (const char c : separator) {
            if (alphabet.find(c) == std::string::npos) {
                alphabet += c;
            }
        }
        Tabrel::StringTable table;
        std::string expected;
        test_support::forEveryText(std::vector<char>(alphabet.begin(), alphabet.end()), 5,
                                   [&](const std::string& field) {
                                       const std::string encoded = reference::encodeField(field, separator);
                                       expected += encoded + separator + encoded + '\n';
                                       table.push_back({field, field});
                                       return true;
                                   });
        const bool readsBack = separator.size() == 1 && separator[0] != '\n' && separator[0] != '"';
        for (const Implementation* implementation : tabrel_detail::supportedImplementations()) {
            SCOPED_TRACE(std::string(implementation->name) + ", separator \"" + separator + "\"");
            const std::string written = writer.written(*implementation, table, separator);
            if (written != expected) {
                const auto at = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
                const auto rowStart = expected.rfind('\n', static_cast<std::size_t>(at.second - expected.begin()));
                ADD_FAILURE() << "first difference in the expected row \""
                              << expected.substr(rowStart == std::string::npos ? 0 : rowStart + 1, 40) << "\"";
                continue;
            }
            if (readsBack) {
                EXPECT_TRUE(Tabrel::parse(written, separator[0]) == table);
            }
        }
    }
}

}  // namespace
