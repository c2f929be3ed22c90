// SPDX-License-Identifier: MIT
// The split read, through the load that takes the parts and the thread
// count: tiny parts and many threads on small texts must give the table one
// Reader gives, for every text.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#if __GLIBC_PREREQ(2, 33)
#define TABREL_TEST_HAVE_MALLINFO2 1  // what malloc holds in use, in every arena
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_support.hpp"
#include "every_text.hpp"
#include "file.hpp"
#include "load.hpp"
#include "read_cases.hpp"
#include "source.hpp"
#include "support.hpp"
#include "tuning.hpp"

using test_support::randomText;
using test_support::readWhole;
using test_support::ScratchDir;
using test_support::ThreadsVariable;
using test_support::Variable;
using test_support::writeFile;

namespace {

Tabrel::StringTable readSplitWith(const tabrel_detail::Implementation& implementation, const std::string& text,
                                  char delimiter, const std::vector<std::size_t>& parts, std::size_t threads) {
    Tabrel::StringTable table;
    tabrel_detail::load(tabrel_detail::TextSource(text.data(), text.size()), tabrel_detail::Dialect{delimiter}, parts,
                        threads, implementation, table);
    return table;
}

Tabrel::StringTable readSplit(const std::string& text, char delimiter, const std::vector<std::size_t>& parts,
                              std::size_t threads) {
    return readSplitWith(tabrel_detail::chosenImplementation(), text, delimiter, parts, threads);
}

/// The split read of the file in `source`, in the given parts.
bool readFileSplit(const tabrel_detail::FileSource& source, char delimiter, const std::vector<std::size_t>& parts,
                   std::size_t threads, Tabrel::StringTable& table) {
    return tabrel_detail::load(source, tabrel_detail::Dialect{delimiter}, parts, threads,
                               tabrel_detail::chosenImplementation(), table);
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
    const std::size_t size = claimedSize.value_or(tabrel_detail::FileSource(file).size());
    Tabrel::StringTable table;
    if (!readFileSplit(tabrel_detail::FileSource(file, size), delimiter, tabrel_detail::partsOf(size, partSize),
                       threads, table)) {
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
            for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
                EXPECT_EQ(readSplitWith(*implementation, c.text, c.delimiter,
                                        tabrel_detail::partsOf(c.text.size(), partSize), threads),
                          c.expected)
                    << implementation->name;
            }
            EXPECT_EQ(readFileSplit(c.text, c.delimiter, partSize, threads), c.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitReading, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

class EveryShortTextSplit : public testing::TestWithParam<char> {};

TEST_P(EveryShortTextSplit, CutIntoTwoOrThreePartsAnywhere) {
    const char delimiter = GetParam();
    // Every text of up to seven bytes over the five symbols.
    test_support::forEveryText(test_support::alphabetFor(delimiter), 7, [&](const std::string& text) {
        const std::size_t length = text.size();
        const Tabrel::StringTable expected = readWhole(text, delimiter);
        for (std::size_t first = 1; first < length; ++first) {
            if (readSplit(text, delimiter, {0, first}, 1) != expected) {
                ADD_FAILURE() << "text \"" << text << "\", cut at " << first;
                return false;
            }
            for (std::size_t second = first + 1; second < length; ++second) {
                if (readSplit(text, delimiter, {0, first, second}, 1) != expected) {
                    ADD_FAILURE() << "text \"" << text << "\", cut at " << first << " and " << second;
                    return false;
                }
            }
        }
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Delimiters, EveryShortTextSplit, testing::Values(',', '\n', '"'));

TEST(SplitReading, LongRandomTextsOnManyThreads) {
    // Texts over many 64-byte blocks, dense in quotes and line feeds, cut in
    // parts that fall anywhere in a block, read by more threads than parts
    // or fewer.
    std::mt19937 random(20261221);
    const std::string_view alphabet = "ab,\"\"\n\rxyz  ";
    for (int round = 0; round < 300; ++round) {
        const std::size_t length = random() % 3000;
        const std::string text = randomText(random, length, round % 3 == 0 ? alphabet.substr(0, 6) : alphabet);
        const char delimiter = round % 5 == 0 ? '"' : ',';
        const Tabrel::StringTable expected = readWhole(text, delimiter);
        const std::size_t partSize = 1 + random() % 200;
        const std::size_t threads = 1 + random() % 16;
        for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
            ASSERT_EQ(
                readSplitWith(*implementation, text, delimiter, tabrel_detail::partsOf(text.size(), partSize), threads),
                expected)
                << implementation->name << ": text \"" << text << "\", parts of " << partSize << ", " << threads
                << " threads";
        }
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

// A read error gives false and leaves the table: from a directory, which is
// no regular file and so is read on one thread, and from a regular file
// whose reads fail (/proc/self/mem at address 0, given a size), which the
// split read itself reads. The reason is kept whichever thread's read
// failed, for the caller's errno.
TEST(SplitFileReading, AReadErrorGivesFalseAndLeavesTheTable) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string path;
        bool regular;
        int reason;
    };
    std::vector<Case> cases{{"a directory", dir.path(), false, EISDIR}};
#if defined(__linux__)
    cases.push_back({"/proc/self/mem", "/proc/self/mem", true, EIO});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabrel_detail::File file;
        ASSERT_TRUE(file.openForReading(c.path));  // opens; every read fails
        EXPECT_EQ(file.version().regular, c.regular);
        Tabrel::StringTable table{{"kept"}};
        EXPECT_FALSE(
            readFileSplit(tabrel_detail::FileSource(file, 100), ',', tabrel_detail::partsOf(100, 10), 4, table));
        EXPECT_EQ(table, Tabrel::StringTable{{"kept"}});
        EXPECT_EQ(file.error(), c.reason) << std::strerror(file.error());
    }
}

/// Rows of varying width with quoted line feeds, `bytes` long or a little
/// more.
std::string rowsOfAbout(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += std::to_string(i) + (i % 5 == 0 ? ",\"a\nb\"\"c\"" : ",xyz") + ",tail\n";
    }
    return text;
}

// A read of the second pass that fails while the file's size and times stay
// as they were: the segment it was for has no rows, so the load fails, on
// one thread and on four, rather than join the others without them. From
// the first read of a segment start (an offset that starts no part) on, the
// file's descriptor is the same file opened for writing only, whose reads
// fail (EBADF) and whose status is the file's own.
TEST(SplitFileReading, ASegmentsFailedReadGivesFalseThoughTheFileIsUnchanged) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX descriptors";
#else
    const std::string text = rowsOfAbout(std::size_t{1} << 20);
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    const std::size_t partSize = std::size_t{64} << 10;  // one read a part, and one a segment
    const std::vector<std::size_t> parts = tabrel_detail::partsOf(text.size(), partSize);
    const std::set<std::size_t> partStarts(parts.begin(), parts.end());
    for (const std::size_t threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const int writeOnly = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writeOnly, 0);
        const int readDescriptor = test_support::lowestFreeDescriptor();  // the one the File gets
        std::mutex mutex;
        bool swapped = false;
        const std::function<void(std::size_t)> beforeRead = [&](std::size_t offset) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!swapped && partStarts.count(offset) == 0) {
                swapped = ::dup2(writeOnly, readDescriptor) == readDescriptor;
            }
        };
        {
            tabrel_detail::File file;
            ASSERT_TRUE(file.openForReading(path));
            const tabrel_detail::FileSource source(file, &beforeRead);
            Tabrel::StringTable table{{"kept"}};
            EXPECT_FALSE(readFileSplit(source, ',', parts, threads, table));
            EXPECT_TRUE(swapped);
            EXPECT_FALSE(source.changed());
            EXPECT_EQ(table, Tabrel::StringTable{{"kept"}});
            EXPECT_EQ(file.error(), EBADF) << std::strerror(file.error());
        }
        ::close(writeOnly);
    }
#endif
}

// Positions near the largest size_t (a file of 4 GiB or more on a 32-bit
// system): the parts stay below the size, none wraps round to the start.
TEST(SplitFileReading, PartsOfTheLargestSizesStayInOrder) {
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(tabrel_detail::partsOf(most - 1, most / 2 + 1), (std::vector<std::size_t>{0, most / 2 + 1}));
    EXPECT_EQ(tabrel_detail::partsOf(most, most - 1), (std::vector<std::size_t>{0, most - 1}));
    for (const std::size_t size : {most, most - 1, most / 3}) {
        const std::vector<std::size_t> parts = tabrel_detail::partsFor(size, 16);
        EXPECT_EQ(parts.size(), 16u) << size;
        EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end())) << size;
        EXPECT_LT(parts.back(), size);
    }
    EXPECT_EQ(tabrel_detail::partsFor(100, 3), (std::vector<std::size_t>{0, 34, 68}));
}

// A regular file whose size no size_t holds (a sparse file of 4 GiB and a
// byte, on a 32-bit system) is a read error, EOVERFLOW, not a read of part
// of it; so is a file that grows past that while it is read. Where a size_t
// holds every file size there is nothing to see.
TEST(SplitFileReading, AFileLargerThanASizeHoldsIsAFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX files";
#else
    if (sizeof(std::size_t) >= sizeof(std::uint64_t)) {
        GTEST_SKIP() << "a " << 8 * sizeof(std::size_t) << "-bit size_t holds every file's size";
    }
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    const auto beyond = static_cast<off_t>(static_cast<std::uint64_t>(most) + 2);
    ScratchDir dir;
    const std::string path = dir.file("sparse.csv");
    writeFile(path, "a,b\n");
    tabrel_detail::File grown;
    ASSERT_TRUE(grown.openForReading(path));
    const tabrel_detail::FileSource source(grown);  // a file of 4 bytes when it was asked
    ASSERT_EQ(::truncate(path.c_str(), beyond), 0) << std::strerror(errno);
    tabrel_detail::File large;
    ASSERT_TRUE(large.openForReading(path));
    const std::atomic<bool> never{false};
    std::size_t taken = 0;
    const auto take = [&](const char*, std::size_t size) { taken += size; };
    EXPECT_EQ(tabrel_detail::FileSource(large).read(0, most, never, take), tabrel_detail::Range::failed);
    EXPECT_EQ(large.error(), EOVERFLOW);
    EXPECT_EQ(source.read(most - 10, most, never, take), tabrel_detail::Range::failed);
    EXPECT_EQ(grown.error(), EOVERFLOW);
    EXPECT_EQ(taken, 0u);
#endif
}

/// The split read of the file at `path`, with `beforeRead` called before
/// each read of it (with the file descriptor of the test's own, open for
/// writing, and the offset read next).
Tabrel::StringTable readChangingFile(const std::string& path, std::size_t partSize, std::size_t threads,
                                     const std::function<void(std::size_t)>& beforeRead) {
    tabrel_detail::File file;
    EXPECT_TRUE(file.openForReading(path));
    const tabrel_detail::FileSource source(file, &beforeRead);
    Tabrel::StringTable table;
    EXPECT_TRUE(readFileSplit(source, ',', tabrel_detail::partsOf(source.size(), partSize), threads, table));
    return table;
}

// A file that changes between the two passes over it: its row starts were
// found in bytes that are no longer there. On one thread the passes run in
// order, so each change falls at a known read. Whatever the change, the
// table is one that a one-thread read could give: here the file as it ends.
TEST(SplitFileReading, AFileThatChangesWhileItIsReadGivesATableOfOneRead) {
    const std::string text = rowsOfAbout(std::size_t{3} << 20);
    const std::size_t partSize = std::size_t{256} << 10;  // one read a part
    const std::size_t parts = (text.size() + partSize - 1) / partSize;
    std::string other = text;  // the same size, the rows shifted by a byte
    other.insert(0, "\"");
    other.pop_back();
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    struct Case {
        const char* name;
        // Called before read number `read` (from 1), first with the offset
        // of the second pass's first read; gives what the file holds at the
        // end.
        std::function<const std::string*(int read, std::size_t offset)> change;
    };
    bool cut = false;
    bool restorePending = false;
    const Case cases[] = {
        // Cut to half at the second pass's first read, written back whole
        // at the read after the first that meets the early end: a part
        // would end early while later parts read all their bytes.
        {"cut and written back",
         [&](int read, std::size_t offset) {
             if (restorePending) {
                 writeFile(path, text);
                 restorePending = false;
             } else if (read == static_cast<int>(parts) + 1) {
                 std::error_code error;
                 std::filesystem::resize_file(path, text.size() / 2, error);
                 EXPECT_FALSE(error) << error.message();
                 cut = true;
             } else if (cut && offset >= text.size() / 2) {
                 cut = false;
                 restorePending = true;
             }
             return &text;
         }},
        // Rewritten at the same size, the rows shifted, at the second pass's
        // first read. The modification time is set apart as well (a day
        // back), as a rewrite in the same tick of a coarse clock would not.
        {"rewritten at the same size",
         [&](int read, std::size_t) {
             if (read == static_cast<int>(parts) + 1) {
                 const auto written = std::filesystem::last_write_time(path);
                 writeFile(path, other);
                 std::error_code error;
                 std::filesystem::last_write_time(path, written - std::chrono::hours(24), error);
                 EXPECT_FALSE(error) << error.message();
             }
             return &other;
         }},
        // The same with the modification time put back as it was, as cp -p,
        // rsync -t and tar -x do: the change time still moves. The rewrite
        // waits out a tick of a coarse clock, in which the change time of a
        // file written just before would not move.
        {"rewritten at the same size, the modification time put back",
         [&](int read, std::size_t) {
             if (read == static_cast<int>(parts) + 1) {
                 const auto written = std::filesystem::last_write_time(path);
                 std::this_thread::sleep_for(std::chrono::milliseconds(30));
                 writeFile(path, other);
                 std::error_code error;
                 std::filesystem::last_write_time(path, written, error);
                 EXPECT_FALSE(error) << error.message();
                 EXPECT_TRUE(std::filesystem::last_write_time(path) == written);
             }
             return &other;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, text);
        int reads = 0;
        const std::string* final = &text;
        const Tabrel::StringTable table =
            readChangingFile(path, partSize, 1, [&](std::size_t offset) { final = c.change(++reads, offset); });
        EXPECT_GT(reads, static_cast<int>(parts) + 1);
        EXPECT_TRUE(table == readWhole(*final, ',')) << table.size() << " rows";
    }
}

// The same with the threads racing a writer that cuts the file and writes
// it back, again and again: every table must be a prefix of the rows, as
// one thread reading the file sees it (its last row may be cut short).
TEST(SplitFileReading, AFileRewrittenDuringThreadedReadsNeverLosesMiddleRows) {
    const std::string text = rowsOfAbout(std::size_t{2} << 20);
    const Tabrel::StringTable expected = readWhole(text, ',');
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            // Cut to nothing, then written back 256 KiB at a time, each
            // piece flushed to the file before the next.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            ASSERT_TRUE(out);
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t n = std::min<std::size_t>(text.size() - at, 256 << 10);
                ASSERT_TRUE(out.write(text.data() + at, static_cast<std::streamsize>(n)).flush());
                at += n;
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int load = 0; load < 400 && std::chrono::steady_clock::now() < until; ++load) {
        const Tabrel::StringTable table = readChangingFile(path, 128 << 10, 8, [](std::size_t) {});
        ASSERT_LE(table.size(), expected.size()) << "load " << load;
        for (std::size_t row = 0; row + 1 < table.size(); ++row) {
            ASSERT_EQ(table[row], expected[row]) << "load " << load << ", row " << row << " of " << table.size();
        }
    }
    done = true;
    writer.join();
}

/// The ids of this process's threads alive now (none where the system
/// does not list them in /proc).
std::set<long> threadIds() {
    std::set<long> ids;
#if defined(__linux__)
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ids.insert(std::strtol(entry->d_name, nullptr, 10));
            }
        }
        ::closedir(tasks);
    }
#endif
    return ids;
}

// A split read starts its threads once for all its steps: at most
// threads - 1 of them in a call, whatever the steps. Every read of the file,
// on any of them, notes the threads alive at that moment.
TEST(SplitFileReading, ThreadsAreStartedOncePerCall) {
#if !defined(__linux__)
    GTEST_SKIP() << "the threads alive are counted in /proc/self/task, which only Linux has";
#endif
    const std::string text = rowsOfAbout(std::size_t{2} << 20);
    const Tabrel::StringTable expected = readWhole(text, ',');
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    // A thread started first, so that whatever the runtime starts beside
    // the first thread (ThreadSanitizer's own) is alive before the count.
    std::thread([] {}).join();
    for (const std::size_t threads : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::set<long> before = threadIds();
        std::mutex mutex;
        std::set<long> started;
        const Tabrel::StringTable table = readChangingFile(path, 64 << 10, threads, [&](std::size_t) {
            const std::lock_guard<std::mutex> lock(mutex);
            for (const long id : threadIds()) {
                if (before.count(id) == 0) {
                    started.insert(id);
                }
            }
        });
        EXPECT_TRUE(table == expected);
        EXPECT_GE(started.size(), 1u);  // the notes do see threads
        EXPECT_LE(started.size(), threads - 1);
    }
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
    const std::size_t large = 64 * tabrel_detail::minBytesPerThread;
    struct Case {
        const char* value;
        std::size_t bytes;
        std::size_t threads;
    };
    for (const Case& c :
         {Case{nullptr, large, 1}, Case{"", large, 1}, Case{"1", large, 1}, Case{"4", large, 4}, Case{"-2", large, 1},
          Case{"x", large, 1}, Case{"99999", large, 64}, Case{"4", tabrel_detail::minBytesToSplit - 1, 1},
          Case{"99", tabrel_detail::minBytesToSplit,
               tabrel_detail::minBytesToSplit / tabrel_detail::minBytesPerThread}}) {
        const ThreadsVariable variable(c.value);
        EXPECT_EQ(tabrel_detail::threadsFor(c.bytes), c.threads)
            << (c.value ? c.value : "unset") << ", " << c.bytes << " bytes";
    }
}

// TABREL_THREADS=0 reads on as many threads as the process may use CPUs: a
// process pinned to two of them gets two, however many the machine has. On
// Linux the mask is the calling thread's, so a child process is pinned; on
// Windows the process's mask is set and put back.
TEST(Threads, ZeroGivesTheCpusOfAProcessPinnedToTwo) {
    const std::size_t large = 64 * tabrel_detail::minBytesPerThread;
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &two);
        }
    }
    if (CPU_COUNT(&two) < 2) {
        GTEST_SKIP() << "the process may run on one CPU only";
    }
    const auto child = [&] {
        if (::sched_setaffinity(0, sizeof two, &two) != 0) {
            ::_exit(2);
        }
        const ThreadsVariable variable("0");
        ::_exit(tabrel_detail::threadsFor(large) == 2 ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "") << "1: not two threads, 2: the child could not be pinned";
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
    if (::GetActiveProcessorGroupCount() != 1) {
        GTEST_SKIP() << "on several processor groups every active processor counts, whatever the mask";
    }
    DWORD_PTR two = 0;
    int picked = 0;
    for (unsigned bit = 0; bit < sizeof process * 8 && picked < 2; ++bit) {
        const DWORD_PTR cpu = DWORD_PTR{1} << bit;
        if ((process & cpu) != 0) {
            two |= cpu;
            ++picked;
        }
    }
    if (picked < 2) {
        GTEST_SKIP() << "the process may run on one CPU only";
    }
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), two));
    std::size_t threads = 0;
    {
        const ThreadsVariable variable("0");
        threads = tabrel_detail::threadsFor(large);
    }
    ::SetProcessAffinityMask(::GetCurrentProcess(), process);
    EXPECT_EQ(threads, 2u);
#else
    (void)large;
    GTEST_SKIP() << "no affinity call that every POSIX system has: the library counts the CPUs online";
#endif
}

#if defined(__linux__) && defined(__GLIBC__)
/// The most bytes made read-write in one of glibc's non-main arena heaps,
/// from /proc/self/maps: each heap is a 64 MiB reservation aligned to its
/// size, made read-write from its start as the heap grows, and kept so when
/// it shrinks. That mark is what the heap growth raises.
std::size_t largestArenaHeap() {
    constexpr std::size_t heapReservation = std::size_t{64} << 20;
    struct Mapping {
        std::size_t start;
        std::size_t end;
        std::string perms;
        bool anonymous;
    };
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        Mapping m{};
        char perms[5] = {};
        unsigned long long start = 0;
        unsigned long long end = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %*s %*s %llu %n", &start, &end, perms, &inode, &pathAt) < 4) {
            continue;
        }
        m.start = static_cast<std::size_t>(start);
        m.end = static_cast<std::size_t>(end);
        m.perms = perms;
        m.anonymous = inode == 0 && line.find_first_not_of(' ', static_cast<std::size_t>(pathAt)) == std::string::npos;
        mappings.push_back(m);
    }
    std::size_t largest = 0;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        if (m.perms != "rw-p" || !m.anonymous || m.start % heapReservation != 0) {
            continue;
        }
        const bool whole = m.end - m.start == heapReservation;
        const bool restReserved = i + 1 < mappings.size() && mappings[i + 1].start == m.end &&
                                  mappings[i + 1].perms == "---p" && mappings[i + 1].end == m.start + heapReservation;
        if (whole || restReserved) {
            largest = std::max(largest, m.end - m.start);
        }
    }
    return largest;
}
#endif

// What the heap growth's switch does: where it is on, a helper thread of a
// split read grows its arena's heap before it reads its segment; where it
// is off, by TABREL_GROW_HEAP=0 or because malloc is not glibc's own with
// nothing that writes freed blocks (switches()), the heap holds the rows
// alone. Run in a process of its own (tests/CMakeLists.txt), where no other
// test's threads have grown the arenas the helpers take: a text of 32 MiB
// on two threads, in lines of one 1 MiB field, which malloc maps apart from
// the heaps, so that the rows leave them nearly empty.
TEST(Tuning, AHelperGrowsItsHeapOnlyWhereTheSwitchIsOn) {
    if (std::getenv("TABREL_TEST_HEAP_GROWTH") == nullptr) {
        GTEST_SKIP() << "run in a process of its own, with TABREL_TEST_HEAP_GROWTH set (tests/CMakeLists.txt)";
    }
#if defined(__linux__) && defined(__GLIBC__)
    constexpr std::size_t mib = std::size_t{1} << 20;
    std::string text;
    text.reserve(32 * mib);  // never grown: a freed mapping would raise malloc's threshold for mapping a block
    while (text.size() < 32 * mib) {
        text.append(mib - 1, 'f').push_back('\n');
    }
    const auto readOnTwoThreads = [&] {
        Tabrel::StringTable table;
        ASSERT_TRUE(tabrel_detail::load(tabrel_detail::TextSource(text.data(), text.size()),
                                        tabrel_detail::Dialect{','}, {0, text.size() / 2}, 2,
                                        tabrel_detail::chosenImplementation(), table));
        ASSERT_EQ(table.size(), 32u);
    };
    {
        const Variable off("TABREL_GROW_HEAP", "0");
        ASSERT_FALSE(tabrel_detail::tuning::switches().growHeap);
        readOnTwoThreads();
        EXPECT_LT(largestArenaHeap(), 16 * mib) << "grown with TABREL_GROW_HEAP=0";
    }
    const bool on = tabrel_detail::tuning::switches().growHeap;
    if (std::getenv("TABREL_TEST_OTHER_ALLOCATOR") != nullptr) {
        EXPECT_FALSE(on) << "on under another allocator, where the growth would cost memory";
    }
    // A helper that found no segment left (the caller read both) grew
    // nothing: a few reads, each with a new helper.
    for (int attempt = 0; attempt < 5 && (largestArenaHeap() < 32 * mib) == on; ++attempt) {
        readOnTwoThreads();
    }
    EXPECT_EQ(largestArenaHeap() >= 32 * mib, on)
        << "the switch is " << (on ? "on" : "off") << ", the largest heap " << largestArenaHeap() / mib << " MiB";
#else
    GTEST_SKIP() << "glibc's arenas on Linux only";
#endif
}

// The heap growth leaves the heap grown, not its blocks taken: what the
// calling thread's arena holds in use after it is what it held before.
TEST(Tuning, TheHeapGrowthGivesItsBlocksBack) {
    std::size_t inUseBefore = 0;
    std::size_t inUseAfter = 0;
    std::thread([&] {
#if defined(TABREL_TEST_HAVE_MALLINFO2)
        inUseBefore = ::mallinfo2().uordblks;
#endif
        tabrel_detail::tuning::growThisThreadsHeap(std::size_t{4} << 20);
#if defined(TABREL_TEST_HAVE_MALLINFO2)
        inUseAfter = ::mallinfo2().uordblks;
#endif
    }).join();
#if defined(TABREL_TEST_SANITIZED) || !defined(TABREL_TEST_HAVE_MALLINFO2)
    GTEST_SKIP() << "glibc's malloc counts what is in use (a sanitizer's leak check sees the rest)";
#endif
    EXPECT_LT(inUseAfter, inUseBefore + (std::size_t{1} << 20))
        << "in use before " << inUseBefore << ", after " << inUseAfter;
}

// A threaded load reads its segments on from the row start of each part
// (here the first line feed at or past the part's start: the text holds no
// quote): more than one segment, each read from its own start.
TEST(SplitFileReading, AThreadedLoadReadsEachPartsSegment) {
    std::string text;
    for (int i = 0; text.size() < tabrel_detail::minBytesToSplit; ++i) {
        text += std::to_string(i) + ",xyz,tail\n";
    }
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    const ThreadsVariable variable("4");
    const std::size_t threads = tabrel_detail::threadsFor(text.size());
    ASSERT_EQ(threads, 4u);
    std::mutex mutex;
    std::set<std::size_t> offsets;
    const std::function<void(std::size_t)> beforeRead = [&](std::size_t offset) {
        const std::lock_guard<std::mutex> lock(mutex);
        offsets.insert(offset);
    };
    tabrel_detail::File file;
    ASSERT_TRUE(file.openForReading(path));
    const tabrel_detail::FileSource source(file, &beforeRead);
    Tabrel::StringTable table;
    ASSERT_TRUE(tabrel_detail::load(source, tabrel_detail::Dialect{','}, table));
    EXPECT_TRUE(table == readWhole(text, ','));
    const std::vector<std::size_t> parts = tabrel_detail::partsFor(text.size(), threads);
    ASSERT_EQ(parts.size(), threads);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t rowStart = text.find('\n', parts[i]) + 1;
        EXPECT_EQ(offsets.count(rowStart), 1u) << "no read from the row start " << rowStart << " of part " << i;
    }
}

}  // namespace
