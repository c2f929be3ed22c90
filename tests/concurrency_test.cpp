// SPDX-License-Identifier: MIT
// Many threads parse, load and write tables of their own at the same time;
// every result must equal the one a single thread got for the same input.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <functional>
#include <ios>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <locale.h>
#include <clocale>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "locale_support.hpp"
#include "support.hpp"
#include "tabrel.hpp"

using test_support::readFile;
using test_support::ScratchDir;
using test_support::SwappedBuffer;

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
    // Some texts span the loader's reads; most are short. About one byte in
    // five is one that matters to the reader.
    const std::size_t size = index % 4 == 0 ? (3u << 19) : 2000 + random() % 6000;
    work.text = test_support::randomText(random, size, "\"\n\r,;|abcdefghijklmnopqrstuvwxyz");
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

constexpr int localeWrites = 10000;

/// Writes the number 0.5 to <name>.csv in `dir` over and over in the calling
/// thread's locale; `value` is what std::to_string gives there. Returns the
/// writes whose file does not hold that text.
int mismatchesWritingInThisLocale(const ScratchDir& dir, const std::string& name, std::string& value) {
    Tabrel::NumberTable table{{0.5}};
    value = std::to_string(0.5);
    const std::string expected = (value.find(',') != std::string::npos ? '"' + value + '"' : value) + "\n";
    const std::string path = dir.file(name + ".csv");
    int mismatches = 0;
    for (int i = 0; i < localeWrites; ++i) {
        mismatches += !Tabrel::write(path, table, ",") || readFile(path) != expected;
    }
    return mismatches;
}

// Two threads, each with a numeric locale of its own, one with a decimal
// comma and one with a decimal point, write numbers over and over: every file
// must hold its own thread's std::to_string text, never the other thread's
// decimal point.
#if defined(_WIN32)
// On Windows a thread gets a locale of its own from the C runtime with
// _configthreadlocale, and setlocale then sets that one.
TEST(Concurrency, EachThreadWritesWithItsOwnNumericLocale) {
    ScratchDir dir;
    const auto writeInLocale = [&dir](const char* locale, const std::string& name, std::string& value, int& mismatches,
                                      bool& set) {
        // msvcrt.dll takes de_DE where the universal C runtime takes de-DE;
        // wine's msvcrt.dll has no locale per thread (-1).
        set = ::_configthreadlocale(_ENABLE_PER_THREAD_LOCALE) != -1 &&
              (std::setlocale(LC_NUMERIC, locale) != nullptr ||
               (std::string(locale) == "de-DE" && std::setlocale(LC_NUMERIC, "de_DE") != nullptr));
        if (set) {
            mismatches = mismatchesWritingInThisLocale(dir, name, value);
        }
    };
    std::string commaValue;
    std::string pointValue;
    int commaMismatches = 0;
    int pointMismatches = 0;
    bool commaSet = false;
    bool pointSet = false;
    std::thread commaThread(writeInLocale, "de-DE", "comma", std::ref(commaValue), std::ref(commaMismatches),
                            std::ref(commaSet));
    std::thread pointThread(writeInLocale, "C", "point", std::ref(pointValue), std::ref(pointMismatches),
                            std::ref(pointSet));
    commaThread.join();
    pointThread.join();
    if (!commaSet || !pointSet) {
        GTEST_SKIP() << "this C runtime gives no thread a locale of its own, or has no German locale";
    }
#else
TEST(Concurrency, EachThreadWritesWithItsOwnNumericLocale) {
    // The C locale is made before LOCPATH is set, and the decimal-comma one
    // copied from the global locale, so that no locale is looked up along a
    // path (glibc's newlocale leaks the path it builds).
    const locale_t point = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(point, static_cast<locale_t>(nullptr));
    const test_support::NumericLocale german("de_DE");  // compiles the locale when missing
    if (!german.active()) {
        ::freelocale(point);
        GTEST_SKIP() << "no decimal-comma locale can be made on this machine";
    }
    const locale_t comma = ::duplocale(LC_GLOBAL_LOCALE);
    ASSERT_NE(comma, static_cast<locale_t>(nullptr));
    ScratchDir dir;
    const auto writeInLocale = [&dir](locale_t locale, const std::string& name, std::string& value, int& mismatches) {
        ::uselocale(locale);
        mismatches = mismatchesWritingInThisLocale(dir, name, value);
        ::uselocale(LC_GLOBAL_LOCALE);
    };
    std::string commaValue;
    std::string pointValue;
    int commaMismatches = 0;
    int pointMismatches = 0;
    std::thread commaThread(writeInLocale, comma, "comma", std::ref(commaValue), std::ref(commaMismatches));
    std::thread pointThread(writeInLocale, point, "point", std::ref(pointValue), std::ref(pointMismatches));
    commaThread.join();
    pointThread.join();
    ::freelocale(comma);
    ::freelocale(point);
#endif
    ASSERT_EQ(commaValue, "0,500000");
    ASSERT_EQ(pointValue, "0.500000");
    EXPECT_EQ(commaMismatches, 0) << "of " << localeWrites << " files written with a decimal comma";
    EXPECT_EQ(pointMismatches, 0) << "of " << localeWrites << " files written with a decimal point";
}

// Many threads fail at once, each with a line on the one std::cerr, with and
// without exceptions turned on for it: no data race on the stream (under
// ThreadSanitizer), nothing thrown, each line whole, and the stream's mask
// and state afterwards those the caller set. std::cerr writes to a buffer of
// the test's own, which takes one piece at a time under a lock (as the
// standard error's stdio buffer does), so that a sanitizer's report still
// reaches the terminal.
TEST(Concurrency, FailuresAtOnceLeaveStandardErrorAsTheCallerSetIt) {
    struct LockedBuffer : std::streambuf {
        std::streamsize xsputn(const char* data, std::streamsize size) override {
            const std::lock_guard<std::mutex> lock(mutex);
            text.append(data, static_cast<std::size_t>(size));
            return size;
        }
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                const char byte = traits_type::to_char_type(c);
                xsputn(&byte, 1);
            }
            return traits_type::not_eof(c);
        }
        std::mutex mutex;
        std::string text;
    };
    constexpr std::size_t threadCount = 16;
    constexpr int rounds = 25;
    ScratchDir dir;
    const std::string missing = dir.file("missing.csv");
    const std::string unwritable = dir.file("nowhere/out.csv");
    const std::string readLine = "Unable to open file: " + missing + " for reading.";
    const std::string writeLine = "Unable to open file: " + unwritable + " for writing.";
    for (const std::ios_base::iostate mask :
         {std::ios_base::goodbit, std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit}) {
        SCOPED_TRACE(mask == std::ios_base::goodbit ? "no exceptions" : "exceptions on");
        LockedBuffer buffer;
        const SwappedBuffer swapped(std::cerr, &buffer);
        std::cerr.exceptions(mask);
        std::vector<int> wrong(threadCount, 0);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < threadCount; ++i) {
            threads.emplace_back([&, i] {
                Tabrel::StringTable table{{"kept"}};
                for (int round = 0; round < rounds; ++round) {
                    try {
                        wrong[i] += Tabrel::parseFromFile(missing, table, ',');
                        wrong[i] += Tabrel::write(unwritable, table, ",");
                    } catch (...) {
                        ++wrong[i];
                    }
                }
                wrong[i] += table != Tabrel::StringTable{{"kept"}};
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const std::ios_base::iostate maskAfter = std::cerr.exceptions();
        const std::ios_base::iostate stateAfter = std::cerr.rdstate();
        const std::string& captured = buffer.text;
        EXPECT_EQ(maskAfter, mask);
        EXPECT_EQ(stateAfter, std::ios_base::goodbit);
        for (std::size_t i = 0; i < threadCount; ++i) {
            EXPECT_EQ(wrong[i], 0) << "thread " << i << ": a call succeeded, threw or changed the table";
        }
        std::size_t reads = 0;
        std::size_t writes = 0;
        std::istringstream lines(captured);
        for (std::string line; std::getline(lines, line);) {
            reads += line == readLine;
            writes += line == writeLine;
        }
        EXPECT_EQ(reads, threadCount * rounds);
        EXPECT_EQ(writes, threadCount * rounds);
        EXPECT_EQ(captured.size(), threadCount * rounds * (readLine.size() + writeLine.size() + 2));
    }
}

// The same with a plain std::stringbuf in std::cerr, as docs/failures.md
// tells callers to capture the diagnostics: a stream buffer that takes no
// lock of its own, which the library's lines must reach one at a time.
// Every line arrives whole, once (writing to the buffer from several
// threads at once crashes, or loses and repeats lines).
TEST(Concurrency, FailuresAtOnceIntoABufferWithoutALock) {
    constexpr std::size_t threadCount = 8;
    constexpr int rounds = 4000;
    ScratchDir dir;
    const std::string missing = dir.file("missing.csv");
    const std::string line = "Unable to open file: " + missing + " for reading.";
    std::stringbuf buffer;
    const SwappedBuffer swapped(std::cerr, &buffer);
    std::vector<int> wrong(threadCount, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            Tabrel::StringTable table;
            for (int round = 0; round < rounds; ++round) {
                wrong[i] += Tabrel::parseFromFile(missing, table, ',');
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < threadCount; ++i) {
        EXPECT_EQ(wrong[i], 0) << "thread " << i;
    }
    const std::string captured = buffer.str();
    std::size_t whole = 0;
    std::size_t other = 0;
    std::istringstream lines(captured);
    for (std::string read; std::getline(lines, read);) {
        (read == line ? whole : other) += 1;
    }
    EXPECT_EQ(whole, threadCount * rounds);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(captured.size(), threadCount * rounds * (line.size() + 1));
}

#if !defined(_WIN32)
/// Forks a child that makes one failing parseFromFile of `missing`, with a
/// buffer of its own in std::cerr, and exits with 0 when the call gave
/// false, ENOENT and its line. A child still running after 10 seconds is
/// ended by SIGALRM.
pid_t forkFailingChild(const std::string& missing) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::alarm(10);
    std::stringbuf own;
    const SwappedBuffer swapped(std::cerr, &own);
    Tabrel::StringTable table;
    errno = 0;
    const bool result = Tabrel::parseFromFile(missing, table, ',');
    const bool right = !result && errno == ENOENT && own.str() == "Unable to open file: " + missing + " for reading.\n";
    std::_Exit(right ? 0 : 1);
}

/// Waits for the child `pid`; empty when it exited with 0, else how it ended.
std::string howItEnded(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return "not waited for";
    }
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGALRM ? "hung" : "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return WEXITSTATUS(status) == 0 ? "" : "a wrong result";
}
#endif

// A child of fork has only the thread that forked, not one that was writing
// a failure's line at that moment: the child's own failures still give
// their line and return, whether that thread was blocked in the middle of
// its line (a full standard-error pipe) or failing in a loop when the child
// was forked at a random moment.
TEST(Concurrency, AForkedChildReportsWhileAnotherThreadWritesALine) {
#if defined(_WIN32)
    GTEST_SKIP() << "no fork on Windows";
#else
    // std::cerr's buffer in the parent: a write takes a moment, as on a
    // slow pipe, and waits while `blocked` holds, as on a full one.
    struct Waiting : std::streambuf {
        std::streamsize xsputn(const char*, std::streamsize size) override {
            writing = true;
            do {
                ::usleep(50);
            } while (blocked);
            return size;
        }
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::atomic<bool> writing{false};
        std::atomic<bool> blocked{false};
    };
    ScratchDir dir;
    const std::string missing = dir.file("missing.csv");
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "a thread blocked in its line" : "a thread failing in a loop");
        Waiting buffer;
        buffer.blocked = blocked;
        const SwappedBuffer swapped(std::cerr, &buffer);
        std::atomic<bool> stop{false};
        std::thread failing([&] {
            Tabrel::StringTable table;
            do {
                Tabrel::parseFromFile(missing, table, ',');
            } while (!blocked && !stop);
        });
        while (!buffer.writing) {
            std::this_thread::yield();
        }
        std::mt19937 random(7);
        std::vector<pid_t> children;
        for (int i = 0; i < (blocked ? 5 : 100); ++i) {
            ::usleep(static_cast<useconds_t>(random() % 300));
            children.push_back(forkFailingChild(missing));
        }
        int hung = 0;
        int wrong = 0;
        for (const pid_t child : children) {
            const std::string ended = child < 0 ? "not forked" : howItEnded(child);
            hung += ended == "hung";
            wrong += !ended.empty() && ended != "hung";
        }
        EXPECT_EQ(hung, 0) << "of " << children.size() << " children";
        EXPECT_EQ(wrong, 0) << "of " << children.size() << " children";
        buffer.blocked = false;
        stop = true;
        failing.join();
    }
#endif
}

}  // namespace
