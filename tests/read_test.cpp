// SPDX-License-Identifier: MIT
// Tabrel::parse and Tabrel::parseFromFile through the shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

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

// A text whose first 64 KiB are empty lines, so that the rows per byte there
// promise a row for every byte, and the rest lines of 1,000 bytes.
std::string emptyLinesThenLongLines(std::size_t longLines) {
    std::string text(65536, '\n');
    const std::string line = std::string(999, 'z') + "\n";
    text.reserve(text.size() + longLines * line.size());
    for (std::size_t i = 0; i < longLines; ++i) {
        text += line;
    }
    return text;
}

// The table keeps no more room for rows than about twice the rows it holds.
TEST(RowArray, StaysWithinTwiceTheRows) {
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    std::string even;
    for (int i = 0; even.size() < (3u << 20); ++i) {
        even += std::to_string(i) + ",x\n";
    }
    for (const std::string& text : {emptyLinesThenLongLines(3000), even}) {
        const auto rows = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        const Tabrel::StringTable parsed = Tabrel::parse(text, ',');
        ASSERT_EQ(parsed.size(), rows);
        EXPECT_LE(parsed.capacity(), 2 * rows + 16) << "parse";
        writeFile(path, text);
        Tabrel::StringTable loaded;
        ASSERT_TRUE(Tabrel::parseFromFile(path, loaded, ','));
        ASSERT_EQ(loaded.size(), rows);
        EXPECT_LE(loaded.capacity(), 2 * rows + 16) << "parseFromFile";
    }
}

// A text of 48 MB whose first 64 KiB project 54 million rows (1.3 GB of row
// array) loads in a process allowed 512 MiB more address space than it has.
TEST(RowArray, EmptyLinesFirstLoadUnderAnAddressSpaceLimit) {
#if defined(TABREL_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit allows";
#elif defined(_WIN32)
    GTEST_SKIP() << "needs fork and RLIMIT_AS, which Windows does not have";
#else
    const std::string text = emptyLinesThenLongLines(48000);
    const auto rows = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    const auto child = [&] {
        // Exit codes: 0 loaded, 1 std::bad_alloc, 2 wrong table, 3 no limit set.
        if (!test_support::limitAddressSpace(std::size_t{512} << 20)) {
            ::_exit(3);
        }
        try {
            if (Tabrel::parse(text, ',').size() != rows) {
                ::_exit(2);
            }
            Tabrel::StringTable loaded;
            if (!Tabrel::parseFromFile(path, loaded, ',') || loaded.size() != rows) {
                ::_exit(2);
            }
        } catch (const std::bad_alloc&) {
            ::_exit(1);
        }
        ::_exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "")
        << "1: std::bad_alloc, 2: wrong table, 3: no limit could be set";
#endif
}

struct LoadFailure {
    std::string name;
    std::string path;        // relative to a scratch directory holding "dir/" and "file.csv"
    std::string diagnostic;  // the line on std::cerr; "@" stands for the path
    int reason;              // errno after the call
};

std::ostream& operator<<(std::ostream& out, const LoadFailure& f) {
    return out << f.name;
}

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
    errno = 0;
    EXPECT_FALSE(Tabrel::parseFromFile(path, table, ','));
    const int reason = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), test_support::expandAt(f.diagnostic, path) + "\n");
    EXPECT_EQ(reason, f.reason) << "errno " << reason << ": " << std::strerror(reason);
    EXPECT_EQ(table, before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ParseFromFileFailure,
    testing::Values(LoadFailure{"MissingFile", "missing.csv", "Unable to open file: @ for reading.", ENOENT},
                    LoadFailure{"MissingDirectory", "nowhere/file.csv", "Unable to open file: @ for reading.", ENOENT},
                    LoadFailure{"EmptyPath", "", "Unable to open file: @ for reading.", ENOENT},
                    // The part before the NUL names a readable file; it must not be opened.
                    LoadFailure{"NulInPath", "file.csv\0.bak"s, "Unable to open file: @ for reading.", EINVAL},
                    LoadFailure{"Directory", "dir", "Unable to read file: @", EISDIR}),
    [](const testing::TestParamInfo<LoadFailure>& info) { return info.param.name; });

// A file its owner may not read gives EACCES (root reads it all the same).
TEST(ParseFromFileFailure, PermissionDeniedGivesEacces) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permissions";
#else
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may read any file";
    }
    ScratchDir dir;
    const std::string path = dir.file("secret.csv");
    writeFile(path, "a\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    Tabrel::StringTable table{{"kept"}};
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_FALSE(Tabrel::parseFromFile(path, table, ','));
    const int reason = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open file: " + path + " for reading.\n");
    EXPECT_EQ(reason, EACCES) << std::strerror(reason);
#endif
}

}  // namespace
