// SPDX-License-Identifier: MIT
// Many threads parse, load and write tables of their own at the same time;
// every result must equal the one a single thread got for the same input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "tabrel.hpp"

using test_support::readFile;
using test_support::ScratchDir;

namespace {

/// One thread's inputs and what a single thread got from them.
struct Work {
    std::string text;
    char delimiter = ',';
    Tabrel::NumberTable numbers;
    std::string stringsPath;
    std::string numbersPath;

    Tabrel::StringTable parsed;
    std::string writtenStrings;
    std::string writtenNumbers;
};

Work makeWork(std::mt19937& random, const ScratchDir& dir, std::size_t index) {
    Work work;
    const char specials[] = {'"', '\n', '\r', ',', ';', '|', 'x', 'y'};
    // Some texts span the loader's reads; most are short.
    const std::size_t size = index % 4 == 0 ? (3u << 19) : 2000 + random() % 6000;
    work.text.resize(size);
    for (char& c : work.text) {
        c = random() % 4 == 0 ? specials[random() % sizeof specials] : static_cast<char>('a' + random() % 26);
    }
    work.delimiter = index % 2 == 0 ? ',' : ';';
    work.numbers.resize(1 + random() % 20);
    for (auto& row : work.numbers) {
        row.resize(random() % 8);
        for (double& value : row) {
            value = std::ldexp(static_cast<double>(random()), -static_cast<int>(random() % 40)) *
                    (random() % 2 == 0 ? 1 : -1);
        }
    }
    work.stringsPath = dir.file("strings-" + std::to_string(index) + ".csv");
    work.numbersPath = dir.file("numbers-" + std::to_string(index) + ".csv");
    return work;
}

/// One pass over a thread's work; returns the number of results that differ
/// from the single-threaded ones.
int runOnce(Work& work) {
    int mismatches = 0;
    Tabrel::StringTable parsed = Tabrel::parse(work.text, work.delimiter);
    mismatches += parsed != work.parsed;
    mismatches += !Tabrel::write(work.stringsPath, parsed, std::string(1, work.delimiter));
    mismatches += readFile(work.stringsPath) != work.writtenStrings;
    Tabrel::StringTable loaded{{"stale"}};
    mismatches += !Tabrel::parseFromFile(work.stringsPath, loaded, work.delimiter);
    // What was written reads back as it was parsed (no row of the parsed
    // table is empty, so no row changes shape).
    mismatches += loaded != work.parsed;
    mismatches += !Tabrel::write(work.numbersPath, work.numbers, std::string(1, work.delimiter));
    mismatches += readFile(work.numbersPath) != work.writtenNumbers;
    return mismatches;
}

TEST(Concurrency, ThreadsGetTheSingleThreadedResults) {
    constexpr std::size_t threadCount = 8;
    constexpr int rounds = 12;
    ScratchDir dir;
    std::mt19937 random(99);
    std::vector<Work> works;
    for (std::size_t i = 0; i < threadCount; ++i) {
        works.push_back(makeWork(random, dir, i));
    }
    // The single-threaded results, one thread after the other.
    for (Work& work : works) {
        work.parsed = Tabrel::parse(work.text, work.delimiter);
        ASSERT_TRUE(Tabrel::write(work.stringsPath, work.parsed, std::string(1, work.delimiter)));
        work.writtenStrings = readFile(work.stringsPath);
        ASSERT_TRUE(Tabrel::write(work.numbersPath, work.numbers, std::string(1, work.delimiter)));
        work.writtenNumbers = readFile(work.numbersPath);
        ASSERT_EQ(runOnce(work), 0);
    }

    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads.emplace_back([&works, &mismatches, i] {
            for (int round = 0; round < rounds; ++round) {
                mismatches[i] += runOnce(works[i]);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < threadCount; ++i) {
        EXPECT_EQ(mismatches[i], 0) << "thread " << i;
    }
}

}  // namespace
