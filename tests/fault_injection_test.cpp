// SPDX-License-Identifier: MIT
// Running out of memory at every allocation in turn: each operation is called
// with its first, second, third... allocation failing until it completes. At
// every step std::bad_alloc must reach the caller, no block may stay behind,
// and what the caller can see (its table, the file) must be in a state the
// operation promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fault_injection.hpp"
#include "locale_support.hpp"
#include "reference_reader.hpp"
#include "support.hpp"
#include "tabrel.hpp"

using test_support::readFile;
using test_support::ScratchDir;
using test_support::ThreadsVariable;
using test_support::writeFile;

namespace {

/// The allocations made in opening a file, before it is opened: on Windows
/// its path's UTF-16 form; none on POSIX, where the path is passed as it is.
#if defined(_WIN32)
constexpr std::size_t openingAllocations = 1;
#else
constexpr std::size_t openingAllocations = 0;
#endif

/// What a sweep fails, beside each allocation of the call in turn.
struct SweepOptions {
    /// Only the allocations of threads the call starts are counted and
    /// failed.
    bool onOtherThreads = false;
    /// Above 0, only about that many allocations are failed: the first third
    /// of them one after the other (where a call sets up and starts its
    /// threads), the rest spread evenly over the allocations the call makes.
    std::size_t points = 0;
    /// A call may also return after the failure (afterFailure then checks
    /// that it recovered).
    bool mayRecover = false;
};

/// Calls `call` with allocation 1, 2, 3... failing, until a call completes
/// without reaching the failing allocation; `afterFailure(n)` then checks
/// what allocation n's failure left behind. `prepare` runs before each call,
/// with no allocation failing. Returns the most allocations a completed call
/// made.
///
/// How the work falls among the threads changes from call to call: on a
/// busy machine, or on one core, the caller may do all of it before the
/// threads it started get to run. So with `onOtherThreads`, the sweep goes
/// on to the most allocations any completed call made on them, and an
/// allocation that a call did not reach is tried again, up to 20 calls.
std::size_t sweepAllocations(const std::function<void()>& prepare, const std::function<void()>& call,
                             const std::function<void(std::size_t)>& afterFailure, const SweepOptions& options = {}) {
    const bool onOtherThreads = options.onOtherThreads;
    const std::size_t points = options.points;
    const bool mayRecover = options.mayRecover;
    const std::size_t tries = onOtherThreads ? 20 : 1;
    // Unhindered (until the threads did allocate), so that anything the
    // standard library sets up on first use already exists; counted, for the
    // end of the sweep and the spread of a sample.
    std::size_t most = 0;
    for (std::size_t attempt = 0; attempt < tries && most == 0; ++attempt) {
        prepare();
        fault_injection::failAllocation(std::numeric_limits<std::size_t>::max(), onOtherThreads);
        call();
        most = fault_injection::allocationsSinceArmed();
        fault_injection::failAllocation(0);
    }
    const std::size_t head = points / 3;
    const std::size_t stride =
        points == 0 ? 1 : std::max<std::size_t>(1, (most - std::min(most, head)) / (points - head));
    std::size_t unreached = 0;  // calls in a row that completed without reaching allocation n
    for (std::size_t n = 1;;) {
        prepare();
        const std::size_t liveBefore = fault_injection::liveBlocks();
        bool threwBadAlloc = false;
        bool threwOther = false;
        fault_injection::failAllocation(n, onOtherThreads);
        try {
            call();
        } catch (const std::bad_alloc&) {
            threwBadAlloc = true;
        } catch (...) {
            threwOther = true;
        }
        const bool reached = fault_injection::failed();
        const std::size_t made = fault_injection::allocationsSinceArmed();
        fault_injection::failAllocation(0);

        EXPECT_FALSE(threwOther) << "allocation " << n << ": an exception other than std::bad_alloc";
        if (!reached) {
            EXPECT_FALSE(threwBadAlloc) << "std::bad_alloc without a failed allocation";
            most = std::max(most, made);
            if (!onOtherThreads || n > most) {
                return most;
            }
            if (++unreached < tries) {
                continue;  // its threads did less of the work than another call's
            }
        } else {
            EXPECT_TRUE(threwBadAlloc || mayRecover) << "allocation " << n << " failed, yet the call returned";
            if (threwBadAlloc) {
                EXPECT_EQ(fault_injection::liveBlocks(), liveBefore)
                    << "blocks left behind when allocation " << n << " failed";
            }
            afterFailure(n);
            if (testing::Test::HasFailure()) {
                return n;  // the first step that goes wrong tells enough
            }
        }
        unreached = 0;
        n += n <= head ? 1 : stride;
    }
}

/// Counts the allocations of one call that completes.
std::size_t allocationsOf(const std::function<void()>& call) {
    fault_injection::failAllocation(std::numeric_limits<std::size_t>::max());
    call();
    const std::size_t made = fault_injection::allocationsSinceArmed();
    fault_injection::failAllocation(0);
    return made;
}

const std::string smallText =
    "id,name,note\n"
    "1,\"Smith, John\",\"said \"\"hi\"\"\"\n"
    "2,plain,\"two\nlines\"\n"
    "3,,\r\n"
    "\n"
    "4,a\"b\"c,last\n"
    "5,\"unclosed";

/// A text of a few MiB in long fields, so that fields and quoted sections
/// span the loader's reads.
std::string largeText() {
    std::string text;
    for (int row = 0; row < 5; ++row) {
        text += std::string(400000, static_cast<char>('a' + row)) + ",\"" + std::string(300000, ',') + "\"\"" +
                std::string(200000, '\n') + "\"\n";
    }
    return text;
}

TEST(AllocationFailure, Parse) {
    for (const std::string& text : {smallText, largeText()}) {
        const Tabrel::StringTable expected = reference::read(text, ',');
        Tabrel::StringTable result;
        const std::size_t made =
            sweepAllocations([] {}, [&] { result = Tabrel::parse(text, ','); }, [](std::size_t) {});
        EXPECT_GT(made, 0u);
        EXPECT_TRUE(result == expected);
    }
}

/// A text of 16 MiB in few, long fields (few allocations to sweep), large
/// enough to be read on four threads, with quoted sections across the parts.
std::string textForFourThreads() {
    std::string text;
    for (int row = 0; text.size() < (std::size_t{16} << 20); ++row) {
        text += std::string(300000, static_cast<char>('a' + row % 26)) + ",\"" + std::string(200000, '\n') + "\"\"" +
                std::string(100000, ',') + "\"\n";
    }
    return text;
}

// Where starting a thread takes long (Windows under wine, seen taking longer
// than the caller needs for every job of a 16 MiB read), the threads a split
// read starts may find no job left, and so allocate nothing to sweep.
#if defined(_WIN32)
constexpr bool threadsMayStartLate = true;
#else
constexpr bool threadsMayStartLate = false;
#endif

#if defined(__SANITIZE_THREAD__)
#define TABREL_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TABREL_TEST_THREAD_SANITIZER 1
#endif
#endif

// Each step of the split read's sweep reads 16 MiB on four threads, several
// hundred steps in all: a few seconds in a plain or an AddressSanitizer
// build, minutes under ThreadSanitizer. There, where what is checked is how
// the threads meet a failure (a thread that cannot start, one whose
// allocation fails while the others run, the join), a sample of each sweep
// is failed: each of the first allocations (where the read sets up and
// starts its threads), then allocations spread over the rest. The plain and
// AddressSanitizer builds fail every one.
#if defined(TABREL_TEST_THREAD_SANITIZER)
constexpr std::size_t splitReadPoints = 24;
#else
constexpr std::size_t splitReadPoints = 0;  // every allocation
#endif

TEST(AllocationFailure, SplitRead) {
    // A failed allocation in the threaded attempt frees what it built and
    // leaves the load to the caller's thread alone, which reads the whole
    // table: with one allocation failing, every call returns it.
    const ThreadsVariable threads("4");
    const std::string text = textForFourThreads();
    const Tabrel::StringTable expected = reference::read(text, ',');
    const Tabrel::StringTable before{{"kept"}};
    ScratchDir dir;
    const std::string path = dir.file("in.csv");
    writeFile(path, text);
    // Every allocation of the call, then those of the threads it starts
    // alone (where the first sweep may reach few of them).
    for (const bool onOtherThreads : {false, true}) {
        SCOPED_TRACE(onOtherThreads ? "allocations on the threads started" : "every allocation");
        SweepOptions options;
        options.onOtherThreads = onOtherThreads;
        options.points = splitReadPoints;
        options.mayRecover = true;  // the caller's thread reads alone
        Tabrel::StringTable result = before;
        bool returned = false;
        const std::size_t made = sweepAllocations([&] { result = before; },
                                                  [&] {
                                                      returned = false;
                                                      result = Tabrel::parse(text, ',');
                                                      returned = true;
                                                  },
                                                  [&](std::size_t n) {
                                                      EXPECT_TRUE(returned) << "parse: allocation " << n << " failed";
                                                      EXPECT_TRUE(result == expected)
                                                          << "parse: allocation " << n << " failed";
                                                  },
                                                  options);
        if (!(onOtherThreads && threadsMayStartLate && made == 0)) {
            EXPECT_GT(made, 10u);  // the threads did allocate
        }
        EXPECT_TRUE(result == expected);

        Tabrel::StringTable table;
        bool loaded = false;
        sweepAllocations(
            [&] {
                table = before;
                loaded = false;
            },
            [&] { loaded = Tabrel::parseFromFile(path, table, ','); },
            [&](std::size_t n) {
                if (!onOtherThreads && n <= openingAllocations) {
                    // Before the file is opened: std::bad_alloc, the table
                    // as it was.
                    EXPECT_FALSE(loaded) << "parseFromFile: allocation " << n << " failed";
                    EXPECT_TRUE(table == before) << "parseFromFile: allocation " << n << " failed";
                    return;
                }
                EXPECT_TRUE(loaded) << "parseFromFile: allocation " << n << " failed";
                EXPECT_TRUE(table == expected) << "parseFromFile: allocation " << n << " failed";
            },
            options);
        EXPECT_TRUE(loaded);
        EXPECT_TRUE(table == expected);
    }
}

struct LoadCase {
    std::string name;
    std::string text;  // the file's contents; unused for a directory
    bool directory;    // the path names a directory: the read fails
    bool loads;        // the completed call returns true
};

TEST(AllocationFailure, ParseFromFile) {
    for (const LoadCase& c :
         {LoadCase{"small file", smallText, false, true}, LoadCase{"large file", largeText(), false, true},
          LoadCase{"empty file", "", false, true}, LoadCase{"directory", "", true, false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = c.directory ? dir.path() : dir.file("in.csv");
        if (!c.directory) {
            writeFile(path, c.text);
        }
        const Tabrel::StringTable before{{"kept", "as"}, {"it", "was"}};
        Tabrel::StringTable table;
        bool loaded = false;
        testing::internal::CaptureStderr();
        sweepAllocations([&] { table = before; }, [&] { loaded = Tabrel::parseFromFile(path, table, ','); },
                         [&](std::size_t n) { EXPECT_EQ(table, before) << "allocation " << n << " failed"; });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads);
        EXPECT_TRUE(table == (c.loads ? reference::read(c.text, ',') : before));
    }
}

/// The file contents after writing the first 0, 1, 2... rows of `table`:
/// what a write that fails part way may leave, since each row reaches the
/// system before the next is encoded.
template <typename Table>
std::set<std::string> rowPrefixes(const Table& table, const std::string& separator, const ScratchDir& dir) {
    std::set<std::string> prefixes;
    const std::string path = dir.file("prefix.csv");
    for (std::size_t rows = 0; rows <= table.size(); ++rows) {
        Table first(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(rows));
        EXPECT_TRUE(Tabrel::write(path, first, separator));
        prefixes.insert(readFile(path));
    }
    return prefixes;
}

TEST(AllocationFailure, WriteStrings) {
    ScratchDir dir;
    Tabrel::StringTable table = Tabrel::parse(smallText, ',');
    table.emplace_back();
    table.push_back({std::string(100, 'x'), "quote\"d", std::string(40, '|')});
    const Tabrel::StringTable before = table;
    const std::set<std::string> prefixes = rowPrefixes(table, ";", dir);
    const std::string path = dir.file("out.csv");
    bool written = false;
    sweepAllocations([] {}, [&] { written = Tabrel::write(path, table, ";"); },
                     [&](std::size_t n) {
                         EXPECT_EQ(prefixes.count(readFile(path)), 1u)
                             << "allocation " << n << " failed: the file holds part of a row";
                     });
    EXPECT_TRUE(written);
    EXPECT_EQ(readFile(path), *prefixes.rbegin());
    EXPECT_EQ(table, before);
}

TEST(AllocationFailure, WriteNumbers) {
    ScratchDir dir;
    // Values of many lengths, up to the longest, and an empty row.
    Tabrel::NumberTable table{{1e20, -123456789.125, 0.5}, {}, {1e300}, {-2e15, 3e15, 4e15, 5e15}};
    const Tabrel::NumberTable before = table;
    const std::set<std::string> prefixes = rowPrefixes(table, ",", dir);

    // A path that cannot be opened shows how many allocations rendering
    // takes: all of them happen before the file is opened. The diagnostic's
    // own (and the opening's) are those of an empty table of strings failing
    // the same way.
    testing::internal::CaptureStderr();
    const std::string unopenable = dir.file("missing/out.csv");
    Tabrel::StringTable noStrings;
    const std::size_t diagnostic = allocationsOf([&] { Tabrel::write(unopenable, noStrings, ","); });
    const std::size_t rendering = allocationsOf([&] { Tabrel::write(unopenable, table, ","); }) - diagnostic;
    testing::internal::GetCapturedStderr();
    ASSERT_GE(rendering, 1u);
    // And a write that opens the file allocates nothing more than rendering
    // and opening: no allocation can fail once the file is touched.
    const std::string path = dir.file("out.csv");
    EXPECT_EQ(allocationsOf([&] { Tabrel::write(path, table, ","); }), rendering + openingAllocations);

    const std::string old = "contents from before\n";
    bool written = false;
    sweepAllocations([&] { writeFile(path, old); }, [&] { written = Tabrel::write(path, table, ","); },
                     [&](std::size_t n) {
                         if (n <= rendering + openingAllocations) {
                             EXPECT_EQ(readFile(path), old)
                                 << "allocation " << n << " failed before the file was opened";
                         } else {
                             EXPECT_EQ(prefixes.count(readFile(path)), 1u)
                                 << "allocation " << n << " failed: the file holds part of a row";
                         }
                     });
    EXPECT_TRUE(written);
    EXPECT_EQ(readFile(path), *prefixes.rbegin());
    EXPECT_EQ(table, before);
}

// The file's size is counted, before its buffer is allocated, for the
// rounding mode the values are rendered in: where rounding up takes
// 9.9999993 to 10.000000, a digit more than to nearest, the buffer still
// holds the file, so rendering allocates no more than to nearest.
TEST(AllocationFailure, WriteNumbersSizesItsBufferForTheRoundingMode) {
    ScratchDir dir;
    const std::string path = dir.file("out.csv");
    Tabrel::NumberTable table(1);
    for (double power = 10; power < 1e9; power *= 10) {
        table[0].push_back(power - 7e-7);
        table[0].push_back(-(power - 7e-7));
    }
    const std::size_t toNearest = allocationsOf([&] { ASSERT_TRUE(Tabrel::write(path, table, ",")); });
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        const test_support::RoundingMode rounding(mode);
        EXPECT_EQ(allocationsOf([&] { ASSERT_TRUE(Tabrel::write(path, table, ",")); }), toNearest)
            << "rounding mode " << mode;
    }
}

TEST(AllocationFailure, WritersOnAFullDisk) {
    Tabrel::StringTable strings{{"a", std::string(5000, 'b')}, {"c"}};
    Tabrel::NumberTable numbers{{1e20, 2}, {3}};
    bool written = true;
    testing::internal::CaptureStderr();
    sweepAllocations([] {}, [&] { written = Tabrel::write("/dev/full", strings, ","); }, [](std::size_t) {});
    EXPECT_FALSE(written);
    written = true;
    sweepAllocations([] {}, [&] { written = Tabrel::write("/dev/full", numbers, ","); }, [](std::size_t) {});
    EXPECT_FALSE(written);
    testing::internal::GetCapturedStderr();
}

// New memory at the peak of one call, counted by the replaced operator new:
// the most bytes live at once during the call, less those live before it.
std::size_t peakNewBytesOf(const std::function<void()>& call) {
    const std::size_t before = fault_injection::currentLiveBytes();
    fault_injection::resetPeakBytes();
    call();
    return fault_injection::peakLiveBytes() - before;
}

constexpr std::size_t mib = std::size_t{1} << 20;

// A field of 64 MiB, written plain and wrapped: the writer's scratch holds
// the row's written form and little more, not room for the worst case.
TEST(MemoryAtThePeak, WritingOneBigFieldTakesAboutItsSize) {
    ScratchDir dir;
    const std::string path = dir.file("big.csv");
    std::string plain(64 * mib, 'x');
    std::string wrapped = plain;
    wrapped[wrapped.size() / 2] = '"';
    for (const std::string* field : {&plain, &wrapped}) {
        Tabrel::StringTable table{{*field}};
        bool written = false;
        const std::size_t peak = peakNewBytesOf([&] { written = Tabrel::write(path, table, ","); });
        EXPECT_TRUE(written);
        EXPECT_LE(peak, field->size() + field->size() / 16) << (field == &plain ? "plain" : "wrapped");
    }
}

// One field of 64 MiB, alone in the text and as the quoted middle field of a
// row, loaded from a file (read 1 MiB at a time, so the field spans reads)
// and parsed in memory (the reader is handed the text in one piece), on one
// thread and on two (no row ends before the text's last byte, so one
// segment's Reader reads the whole field): the field's scratch is sized from
// the text's size once the field is big, so the peak is the field plus a few
// MiB, not its old and new room at the last growth.
TEST(MemoryAtThePeak, LoadingOneBigFieldTakesAboutItsSize) {
    ScratchDir dir;
    const std::string path = dir.file("big.csv");
    const std::string field(64 * mib + 12345, 'y');
    for (const std::string& text : {field, "a,\"" + field + "\"\"\",b\n"}) {
        writeFile(path, text);
        const Tabrel::StringTable expected = reference::read(text, ',');
        for (const char* threads : {static_cast<const char*>(nullptr), "2"}) {
            const test_support::ThreadsVariable variable(threads);
            for (const bool fromFile : {true, false}) {
                SCOPED_TRACE(std::string(text.size() == field.size() ? "alone" : "quoted") +
                             (fromFile ? ", parseFromFile" : ", parse") + ", TABREL_THREADS " +
                             (threads != nullptr ? threads : "unset"));
                Tabrel::StringTable table;
                bool loaded = true;
                const std::size_t peak = peakNewBytesOf([&] {
                    if (fromFile) {
                        loaded = Tabrel::parseFromFile(path, table, ',');
                    } else {
                        table = Tabrel::parse(text, ',');
                    }
                });
                ASSERT_TRUE(loaded);
                ASSERT_TRUE(table == expected);
                EXPECT_LE(peak, field.size() + 16 * mib);
            }
        }
    }
}

// The numeric writer holds the file's bytes once, in one buffer, and
// nothing for each line: not a table of strings (about three times the
// file), nor where each line ends (8 bytes a line, most of a file of short
// rows). Many rows of ten values, one long row, rows of one value and of
// two, empty rows, and infinities and NaNs (each rendered to be counted);
// wrapped with a separator found in every value, and not.
TEST(MemoryAtThePeak, WritingNumbersTakesAboutTheFilesSize) {
    ScratchDir dir;
    const std::string path = dir.file("numbers.csv");
    struct Shape {
        std::size_t rows;
        std::size_t values;
    };
    double value = -12345.678;
    std::vector<Tabrel::NumberTable> tables;
    for (const Shape shape :
         {Shape{100000, 10}, Shape{1, 1000000}, Shape{300000, 1}, Shape{300000, 2}, Shape{200000, 0}}) {
        Tabrel::NumberTable table(shape.rows, std::vector<double>(shape.values));
        for (std::vector<double>& row : table) {
            for (double& v : row) {
                v = value;
                value = value * -1.37 + 0.5;
                if (std::fabs(value) > 1e7) {
                    value /= 1e6;
                }
            }
        }
        tables.push_back(std::move(table));
    }
    tables.push_back(Tabrel::NumberTable(1000, {INFINITY, -INFINITY, NAN}));
    for (Tabrel::NumberTable& table : tables) {
        for (const char* separator : {",", "."}) {
            SCOPED_TRACE(std::to_string(table.size()) + " rows of " + std::to_string(table[0].size()) + ", separator " +
                         separator);
            bool written = false;
            const std::size_t peak = peakNewBytesOf([&] { written = Tabrel::write(path, table, separator); });
            ASSERT_TRUE(written);
            const std::size_t size = readFile(path).size();
            EXPECT_LE(peak, size + size / 10 + mib) << "for a file of " << size << " bytes";
        }
    }
}

// A text shorter than a block gets its table as one built from boundaries
// known in advance: one row array, one array for each row and one for each
// field too long to be kept in its string's handle, each at its size.
TEST(ShortTexts, EachPartOfTheTableIsAllocatedOnceAtItsSize) {
    struct Case {
        std::string text;
        std::size_t allocations;
    };
    const Case cases[] = {
        {"", 0},
        {"ab,cd\n", 2},
        {"ab,cd", 2},                             // the last line ended by the end of the text
        {"a\nb,c\n\n", 4},                        // rows of three widths, one empty
        {"\"a,b\",c\n", 3},                       // quoted: the general path, which gives the next row a buffer
        {"x," + std::string(40, 'y') + "\n", 3},  // a long field
    };
    // The first call of a process also picks the instruction set once.
    Tabrel::parse("a\n", ',');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tabrel::StringTable table;
        EXPECT_EQ(allocationsOf([&] { table = Tabrel::parse(c.text, ','); }), c.allocations);
        EXPECT_EQ(table, reference::read(c.text, ','));
        EXPECT_EQ(table.capacity(), table.size());
        for (const auto& row : table) {
            EXPECT_EQ(row.capacity(), row.size());
        }
    }
}

// A big field followed by more rows: the room it was given for the rest of
// the text goes back when it ends, so the peak stays near the table's size
// rather than the table plus that room.
TEST(MemoryAtThePeak, ABigFieldGivesBackTheRoomForTheRestOfTheText) {
    ScratchDir dir;
    const std::string path = dir.file("big.csv");
    std::string text = std::string(6 * mib, 'y') + "\n";
    const std::string row = std::string(1000, 'r') + "\n";
    while (text.size() < 48 * mib) {
        text += row;
    }
    writeFile(path, text);
    Tabrel::StringTable table;
    const std::size_t before = fault_injection::currentLiveBytes();
    const std::size_t peak = peakNewBytesOf([&] { ASSERT_TRUE(Tabrel::parseFromFile(path, table, ',')); });
    const std::size_t tableBytes = fault_injection::currentLiveBytes() - before;
    ASSERT_TRUE(table == reference::read(text, ','));
    EXPECT_LE(peak, tableBytes + 16 * mib);
}

}  // namespace
