// SPDX-License-Identifier: MIT
// How texts are read: one table of cases, run through every way in.
#ifndef TABREL_TESTS_READ_CASES_HPP
#define TABREL_TESTS_READ_CASES_HPP

#include <ostream>
#include <string>
#include <vector>

#include "tabrel.hpp"

// Pairs small texts and their delimiters with the exact table that reading them must give. The
// reading tests run each entry through parsing from memory and loading from a file, and the
// byte-at-a-time model is held to the same entries. A changed expectation therefore changes the
// rule for all three at once.
struct ReadCase {
    // Becomes the suffix of a GoogleTest test name, so it must be unique and hold only letters,
    // digits and underscores.
    std::string name;
    std::string text;
    // May be a byte with a meaning of its own. A line feed is tested first, then the delimiter,
    // then the double quote, so with '"' as delimiter no section opens and "a,b" in quotes reads
    // as three fields: empty, a,b and empty.
    char delimiter;
    // An empty text gives no rows, whereas a lone line feed gives one row with one empty field.
    Tabrel::StringTable expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a failing
// parameter.
inline std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.name;
}

inline std::vector<ReadCase> readCases() {
    using namespace std::string_literals;
    // In LongFields the second field covers offsets 41 to 80, across a 64-byte boundary.
    const std::string longText(40, 'x');
    // Texts with a NUL need the s suffix, as a plain literal would end there. The literal in
    // HighByteDelimiter is split because b would otherwise extend the \xFF escape.
    return {
        {"TwoRows", "a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
        {"LastLineWithoutLineFeed", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
        {"SingleLineWithoutLineFeed", "a", ',', {{"a"}}},
        {"SingleLineWithLineFeed", "a\n", ',', {{"a"}}},
        {"EmptyText", "", ',', {}},
        {"EmptyLine", "\n", ',', {{""}}},
        {"TwoEmptyLines", "\n\n", ',', {{""}, {""}}},
        {"TrailingDelimiter", "a,\n", ',', {{"a", ""}}},
        {"OnlyDelimiters", ",,\n", ',', {{"", "", ""}}},
        {"RaggedRows", "a\nb,c\n", ',', {{"a"}, {"b", "c"}}},
        {"SpacesKept", "a , b\n", ',', {{"a ", " b"}}},
        {"QuotedDelimiter", "\"a,b\",c\n", ',', {{"a,b", "c"}}},
        {"DoubledQuote", "\"a\"\"b\"\n", ',', {{"a\"b"}}},
        {"QuotedLineFeed", "\"a\nb\"\n", ',', {{"a\nb"}}},
        {"QuoteInMiddleOfField", "ab\"c,d\"e\n", ',', {{"abc,de"}}},
        {"EmptyQuotedField", "\"\"\n", ',', {{""}}},
        {"OnlyADoubledQuote", "\"\"\"\"\n", ',', {{"\""}}},
        {"EmptySectionInUnquotedField", "a\"\"b\n", ',', {{"ab"}}},
        {"TwoSections", "\"a\"x\"b\"\n", ',', {{"axb"}}},
        {"DoubledQuoteBeforeClose", "\"a\"\"\"\n", ',', {{"a\""}}},
        {"DoubledQuoteAfterOpen", "\"\"\"a\"\n", ',', {{"\"a"}}},
        {"UnclosedSectionKeepsRestOfText", "x\na,\"b\nc\n", ',', {{"x"}, {"a", "b\nc\n"}}},
        {"SectionClosedByLastByte", "x\n\"y\"", ',', {{"x"}, {"y"}}},
        {"LoneQuote", "\"", ',', {{""}}},
        {"ReopenedSectionUnclosed", "a\"b\"c\"d\n", ',', {{"abcd\n"}}},
        // A double quote meant as text runs to the next one, lines away.
        {"StrayQuoteRunsToTheNextOne",
         "x,5\" tall\ny,6\nz,7\" wide\nw,8\n",
         ',',
         {{"x", "5 tall\ny,6\nz,7 wide"}, {"w", "8"}}},
        {"CarriageReturnKept", "a\r\n", ',', {{"a\r"}}},
        {"CarriageReturnAfterSection", "\"a\"\r\n", ',', {{"a\r"}}},
        {"CarriageReturnAloneIsNoLineEnd", "a\rb\r", ',', {{"a\rb\r"}}},
        {"ByteOrderMarkKept", "\xEF\xBB\xBFid,name\n", ',', {{"\xEF\xBB\xBFid", "name"}}},
        {"NulIsContent", "a\0b,c\n"s, ',', {{"a\0b"s, "c"}}},
        {"LongFields",
         longText + "," + longText + "\n\"" + longText + "\"\"" + longText + "\"\n",
         ',',
         {{longText, longText}, {longText + "\"" + longText}}},
        // Runs longer than the reader's 64-byte blocks before a double quote
        // and at the end of the text.
        {"QuoteAfterLongPlainRun", std::string(70, 'x') + "\"q\"\n", ',', {{std::string(70, 'x') + "q"}}},
        {"LongLastLineAfterRows", "a\n\"b\"\n" + std::string(70, 'B'), ',', {{"a"}, {"b"}, {std::string(70, 'B')}}},
        {"LineFeedDelimiter", "a,b\nc\n", '\n', {{"a,b"}, {"c"}}},
        {"LineFeedDelimiterQuoted", "\"a\nb\"\n", '\n', {{"a\nb"}}},
        {"QuoteDelimiter", "a\"b\n", '"', {{"a", "b"}}},
        {"QuoteDelimiterOpensNoSection", "\"a,b\"\n", '"', {{"", "a,b", ""}}},
        {"Semicolon", "a,b;c\n", ';', {{"a,b", "c"}}},
        {"Tab", "a\tb\n", '\t', {{"a", "b"}}},
        {"CarriageReturnDelimiter", "a,b\r\n", '\r', {{"a,b", ""}}},
        {"NulDelimiter", "a\0b\n"s, '\0', {{"a", "b"}}},
        {"HighByteDelimiter",
         "a\xFF"
         "b\xFE\n",
         '\xFF',
         {{"a", "b\xFE"}}},
    };
}

#endif  // TABREL_TESTS_READ_CASES_HPP
