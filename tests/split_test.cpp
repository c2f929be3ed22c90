// SPDX-License-Identifier: MIT
// The split read, through its internal entries, which take the parts and
// the thread count: tiny parts and many threads on small texts must give the
// table one Reader gives, for every text.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file.hpp"
#include "read_cases.hpp"
#include "reader.hpp"
#include "split.hpp"
#include "support.hpp"

using test_support::ScratchDir;
using test_support::ThreadsVariable;
using test_support::writeFile;

namespace {

Tabrel::StringTable readWhole(const std::string& text, char delimiter) {
    tabrel_detail::Reader reader(delimiter);
    reader.feed(text.data(), text.size());
    return reader.finish();
}

Tabrel::StringTable readSplit(const std::string& text, char delimiter, const std::vector<std::size_t>& parts,
                              std::size_t threads) {
    return tabrel_detail::parseSplit(text.data(), text.size(), delimiter, parts, threads);
}

/// The split read of `text` written to a file; `claimedSize` stands for the
/// size the file had when it was asked, if not its real one.
std::optional<Tabrel::StringTable> readFileSplit(const std::string& text, char delimiter, std::size_t partSize,
                                                 std::size_t threads, std::optional<std::size_t> claimedSize = {}) {
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    tabrel_detail::File file;
    if (!file.openForReading(path)) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const std::size_t size = claimedSize.value_or(file.size());
    Tabrel::StringTable table;
    if (!tabrel_detail::parseFileSplit(tabrel_detail::FileSource(file, size), delimiter,
                                       tabrel_detail::partsOf(size, partSize), threads, table)) {
        return {};
    }
    return table;
}

class SplitReading : public testing::TestWithParam<ReadCase> {};

TEST_P(SplitReading, AnyPartsAndThreadsGiveTheTable) {
    const ReadCase& c = GetParam();
    for (const std::size_t partSize : {1, 2, 3, 7, 64}) {
        for (const std::size_t threads : {1, 3, 8}) {
            SCOPED_TRACE("parts of " + std::to_string(partSize) + ", " + std::to_string(threads) + " threads");
            EXPECT_EQ(readSplit(c.text, c.delimiter, tabrel_detail::partsOf(c.text.size(), partSize), threads),
                      c.expected);
            EXPECT_EQ(readFileSplit(c.text, c.delimiter, partSize, threads), c.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitReading, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

class EveryShortTextSplit : public testing::TestWithParam<char> {};

TEST_P(EveryShortTextSplit, CutIntoTwoOrThreePartsAnywhere) {
    const char delimiter = GetParam();
    std::vector<char> alphabet{'a', delimiter};
    for (const char c : {'"', '\n', '\r', ','}) {
        if (alphabet.size() < 5 && c != delimiter) {
            alphabet.push_back(c);
        }
    }
    // Every text of up to seven bytes over the five symbols.
    for (std::size_t length = 0; length <= 7; ++length) {
        std::size_t total = 1;
        for (std::size_t i = 0; i < length; ++i) {
            total *= alphabet.size();
        }
        for (std::size_t n = 0; n < total; ++n) {
            std::string text(length, ' ');
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= alphabet.size()) {
                text[i] = alphabet[rest % alphabet.size()];
            }
            const Tabrel::StringTable expected = readWhole(text, delimiter);
            for (std::size_t first = 1; first < length; ++first) {
                ASSERT_EQ(readSplit(text, delimiter, {0, first}, 1), expected)
                    << "text of " << length << " bytes, number " << n << ", cut at " << first;
                for (std::size_t second = first + 1; second < length; ++second) {
                    ASSERT_EQ(readSplit(text, delimiter, {0, first, second}, 1), expected)
                        << "text of " << length << " bytes, number " << n << ", cut at " << first << " and " << second;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Delimiters, EveryShortTextSplit, testing::Values(',', '\n', '"'));

TEST(SplitReading, LongRandomTextsOnManyThreads) {
    // Texts over many 64-byte blocks, dense in quotes and line feeds, cut in
    // parts that fall anywhere in a block, read by more threads than parts
    // or fewer.
    std::mt19937 random(20261221);
    const char alphabet[] = {'a', 'b', ',', '"', '"', '\n', '\r', 'x', 'y', 'z', ' ', ' '};
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 3000, ' ');
        for (char& c : text) {
            c = alphabet[random() % (round % 3 == 0 ? 6 : sizeof alphabet)];
        }
        const char delimiter = round % 5 == 0 ? '"' : ',';
        const Tabrel::StringTable expected = readWhole(text, delimiter);
        const std::size_t partSize = 1 + random() % 200;
        const std::size_t threads = 1 + random() % 16;
        ASSERT_EQ(readSplit(text, delimiter, tabrel_detail::partsOf(text.size(), partSize), threads), expected)
            << "text \"" << text << "\", parts of " << partSize << ", " << threads << " threads";
    }
}

TEST(SplitFileReading, AFileThatShrankOrGrewSinceItsSizeReadsAsItIsNow) {
    // The parts are cut from the size the file had; the last segment reads
    // on to the end of the file, and parts past the end read nothing.
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += std::to_string(i) + ",\"q\n" + std::to_string(i * 3) + "\"\"\",x\n";
    }
    const Tabrel::StringTable expected = readWhole(text, ',');
    for (const std::size_t claimed :
         {std::size_t{0}, text.size() / 3, text.size() - 1, text.size() + 1, text.size() * 2}) {
        EXPECT_EQ(readFileSplit(text, ',', 97, 4, claimed), expected) << "claimed size " << claimed;
    }
}

TEST(SplitFileReading, AReadErrorGivesFalseAndLeavesTheTable) {
    ScratchDir dir;
    tabrel_detail::File directory;
    ASSERT_TRUE(directory.openForReading(dir.path()));  // opens; every read fails
    Tabrel::StringTable table{{"kept"}};
    EXPECT_FALSE(tabrel_detail::parseFileSplit(tabrel_detail::FileSource(directory, 100), ',',
                                               tabrel_detail::partsOf(100, 10), 4, table));
    EXPECT_EQ(table, Tabrel::StringTable{{"kept"}});
}

TEST(Threads, WhatTheVariableAllows) {
    struct Case {
        const char* value;
        std::size_t threads;
    };
    for (const Case& c : {Case{nullptr, 1}, Case{"", 1}, Case{"1", 1}, Case{"4", 4}, Case{"0", 12}, Case{"00", 12},
                          Case{"-2", 1}, Case{"x", 1}, Case{"4x", 1}, Case{" 4", 1}, Case{"+4", 1},
                          Case{"99999", 99999}, Case{"999999999999999999999999", std::size_t(-1)}}) {
        EXPECT_EQ(tabrel_detail::threadsAllowed(c.value, 12), c.threads) << (c.value ? c.value : "unset");
    }
}

TEST(Threads, ReadAtEachCallAndBoundByTheSize) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const auto cpus = static_cast<std::size_t>(CPU_COUNT(&set));
    const std::size_t large = 64 * tabrel_detail::minBytesPerThread;
    struct Case {
        const char* value;
        std::size_t bytes;
        std::size_t threads;
    };
    for (const Case& c : {Case{nullptr, large, 1}, Case{"", large, 1}, Case{"1", large, 1}, Case{"4", large, 4},
                          Case{"0", large, std::min<std::size_t>(cpus, 64)}, Case{"-2", large, 1}, Case{"x", large, 1},
                          Case{"99999", large, 64}, Case{"4", tabrel_detail::minBytesToSplit - 1, 1},
                          Case{"99", tabrel_detail::minBytesToSplit,
                               tabrel_detail::minBytesToSplit / tabrel_detail::minBytesPerThread}}) {
        const ThreadsVariable variable(c.value);
        EXPECT_EQ(tabrel_detail::threadsFor(c.bytes), c.threads)
            << (c.value ? c.value : "unset") << ", " << c.bytes << " bytes";
    }
}

}  // namespace
