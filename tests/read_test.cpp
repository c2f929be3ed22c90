// SPDX-License-Identifier: MIT
// Tabrel::parse and Tabrel::parseFromFile through the shared library.
#include <gtest/gtest.h>

#include <string>

#include "read_cases.hpp"
#include "support.hpp"
#include "tabrel.hpp"

using namespace std::string_literals;
using test_support::ScratchDir;
using test_support::writeFile;

namespace {

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, ParseGivesTheExpectedTable) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(Tabrel::parse(c.text, c.delimiter), c.expected);
}

TEST_P(Reading, ParseFromFileGivesTheSameTableAsParse) {
    const ReadCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, c.text);
    Tabrel::StringTable table{{"left", "over"}, {"rows"}};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Tabrel::parseFromFile(path, table, c.delimiter));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(table, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reading, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(Parse, EveryByteIsAValidDelimiter) {
    for (int d = 0; d < 256; ++d) {
        const char delimiter = static_cast<char>(d);
        if (delimiter == '\n' || delimiter == '"') {
            continue;  // these have their own cases: they take precedence differently
        }
        const std::string x(1, delimiter == 'x' ? 'q' : 'x');
        const std::string text = x + delimiter + "\"" + x + delimiter + x + "\"\n";
        const Tabrel::StringTable expected{{x, x + delimiter + x}};
        EXPECT_EQ(Tabrel::parse(text, delimiter), expected) << "delimiter " << d;
    }
}

TEST(ParseFromFile, LargeFileReadsAsParseReadsIt) {
    // Several megabytes, so that fields, quoted sections and doubled quotes
    // fall across the loader's read boundaries.
    std::string text;
    for (int i = 0; text.size() < (5u << 20); ++i) {
        text += std::to_string(i) + ",\"quoted " + std::string(static_cast<std::size_t>(i % 97), 'q') +
                "\"\" ,\nline\",plain" + std::string(static_cast<std::size_t>(i % 13), 'p') + "\n";
    }
    text += "last,\"unclosed";
    ScratchDir dir;
    const std::string path = dir.file("large.csv");
    writeFile(path, text);
    Tabrel::StringTable table;
    ASSERT_TRUE(Tabrel::parseFromFile(path, table, ','));
    EXPECT_EQ(table, Tabrel::parse(text, ','));
}

TEST(ParseFromFile, SecondLoadReplacesTheFirst) {
    ScratchDir dir;
    writeFile(dir.file("one.csv"), "a\nb\nc\n");
    writeFile(dir.file("two.csv"), "d\n");
    Tabrel::StringTable table;
    ASSERT_TRUE(Tabrel::parseFromFile(dir.file("one.csv"), table, ','));
    ASSERT_TRUE(Tabrel::parseFromFile(dir.file("two.csv"), table, ','));
    EXPECT_EQ(table, (Tabrel::StringTable{{"d"}}));
}

struct LoadFailure {
    std::string name;
    std::string path;  // relative to a scratch directory holding "dir/" and "file.csv"
    std::string diagnostic;
};

class ParseFromFileFailure : public testing::TestWithParam<LoadFailure> {};

TEST_P(ParseFromFileFailure, ReportsAndLeavesTheTableUntouched) {
    const LoadFailure& f = GetParam();
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("dir"));
    writeFile(dir.file("file.csv"), "new,rows\n");
    const std::string path = f.path.empty() ? "" : dir.path() + "/" + f.path;

    const Tabrel::StringTable before{{"kept", "as"}, {"it", "was"}};
    Tabrel::StringTable table = before;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Tabrel::parseFromFile(path, table, ','));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), f.diagnostic.substr(0, f.diagnostic.find('@')) + path +
                                                          f.diagnostic.substr(f.diagnostic.find('@') + 1) + "\n");
    EXPECT_EQ(table, before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ParseFromFileFailure,
    testing::Values(LoadFailure{"MissingFile", "missing.csv", "Unable to open file: @ for reading."},
                    LoadFailure{"MissingDirectory", "nowhere/file.csv", "Unable to open file: @ for reading."},
                    LoadFailure{"EmptyPath", "", "Unable to open file: @ for reading."},
                    // The part before the NUL names a readable file; it must not be opened.
                    LoadFailure{"NulInPath", "file.csv\0.bak"s, "Unable to open file: @ for reading."},
                    LoadFailure{"Directory", "dir", "Unable to read file: @"}),
    [](const testing::TestParamInfo<LoadFailure>& info) { return info.param.name; });

}  // namespace
