// SPDX-License-Identifier: MIT
// The two Tabrel::write overloads through the shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "locale_support.hpp"
#include "support.hpp"
#include "tabrel.hpp"

using namespace std::string_literals;
using test_support::readFile;
using test_support::ScratchDir;
using test_support::SwappedBuffer;

namespace {

/// The bytes Tabrel::write puts in a file for `table`, of either kind (a
/// braced list, which deduces no type, is a StringTable).
template <typename Table = Tabrel::StringTable>
std::string written(Table table, const std::string& separator) {
    ScratchDir dir;
    const std::string path = dir.file("out.csv");
    EXPECT_TRUE(Tabrel::write(path, table, separator));
    return readFile(path);
}

struct FieldCase {
    std::string field;
    std::string separator;
    std::string bytes;  // the field's written form
};

// Test names show the field and separator, bytes other than letters and
// digits as _hh.
std::ostream& operator<<(std::ostream& out, const FieldCase& c) {
    const auto shown = [&out](const std::string& bytes) {
        for (const char b : bytes) {
            if (std::isalnum(static_cast<unsigned char>(b)) != 0) {
                out << b;
            } else {
                out << '_' << "0123456789abcdef"[(b >> 4) & 0xF] << "0123456789abcdef"[b & 0xF];
            }
        }
    };
    out << "field_";
    shown(c.field);
    out << "_sep_";
    shown(c.separator);
    return out;
}

class FieldEncoding : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldEncoding, WritesTheFieldSoThatItReadsBack) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(written({{c.field}}, c.separator), c.bytes + "\n");
    if (c.separator.size() == 1 && c.separator != "\n" && c.separator != "\"") {
        EXPECT_EQ(Tabrel::parse(c.bytes + "\n", c.separator[0]), (Tabrel::StringTable{{c.field}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldEncoding,
                         testing::Values(FieldCase{"abc", ",", "abc"}, FieldCase{"", ",", ""},
                                         FieldCase{"a,b", ",", "\"a,b\""}, FieldCase{"a|b", ",", "\"a|b\""},
                                         FieldCase{"a\rb", ",", "\"a\rb\""}, FieldCase{"a\nb", ",", "\"a\nb\""},
                                         // Double quotes are doubled inside a wrapped field, never replaced.
                                         FieldCase{"\"", ",", "\"\"\"\""}, FieldCase{"a\"b", ",", "\"a\"\"b\""},
                                         FieldCase{"a\"b\"c", ",", "\"a\"\"b\"\"c\""},
                                         FieldCase{"\"x\"", ",", "\"\"\"x\"\"\""},
                                         FieldCase{"x,\"y\"", ",", "\"x,\"\"y\"\"\""},
                                         // A field holding the separator is wrapped, whatever the separator.
                                         FieldCase{"a\tb", "\t", "\"a\tb\""}, FieldCase{"a;b", ";", "\"a;b\""},
                                         FieldCase{"a;b", ",", "a;b"}, FieldCase{"a,b", "\t", "\"a,b\""},
                                         FieldCase{"a::b", "::", "\"a::b\""}, FieldCase{"a:b", "::", "a:b"},
                                         FieldCase{"xa", "ab", "xa"}, FieldCase{"xab", "ab", "\"xab\""},
                                         FieldCase{"ab", "", "ab"}, FieldCase{"a\0b\xFF"s, ",", "a\0b\xFF"s},
                                         FieldCase{"a\0b"s, "\0"s, "\"a\0b\""s}));

TEST(WriteStrings, WholeTables) {
    EXPECT_EQ(written({{"a", "b"}, {}, {"c"}}, ","), "a,b\n\nc\n");
    EXPECT_EQ(written({{"", ""}}, ","), ",\n");
    EXPECT_EQ(written({{""}, {}}, ","), "\n\n");
    EXPECT_EQ(written({{"a", "b"}}, ""), "ab\n");
    EXPECT_EQ(written({{"a", "b"}}, ", "), "a, b\n");
    EXPECT_EQ(written({{"1"}, {"2", "3", "4"}, {"5", "6"}}, ";"), "1\n2;3;4\n5;6\n");
    EXPECT_EQ(written({}, ","), "");
}

TEST(WriteStrings, TruncatesAnExistingFileAndLeavesTheTableAsItWas) {
    ScratchDir dir;
    const std::string path = dir.file("out.csv");
    test_support::writeFile(path, "old contents that are longer than the new ones\n");
    Tabrel::StringTable table{{"a\"b", "c,d"}};
    const Tabrel::StringTable before = table;
    ASSERT_TRUE(Tabrel::write(path, table, ","));
    EXPECT_EQ(readFile(path), "\"a\"\"b\",\"c,d\"\n");
    EXPECT_EQ(table, before);
}

// A row whose written size does not fit a std::size_t (on a 32-bit system:
// 4,097 fields joined by a separator of 1 MiB) is memory that cannot be had,
// not a wrapped count that allocates too little and is written past.
TEST(WriteStrings, ARowTooLongToCountIsOutOfMemory) {
    if (sizeof(std::size_t) > 4) {
        GTEST_SKIP() << "a 64-bit size holds any row's written size";
    }
    ScratchDir dir;
    Tabrel::StringTable table{std::vector<std::string>(4097, "a")};
    EXPECT_THROW(Tabrel::write(dir.file("out.csv"), table, std::string(std::size_t{1} << 20, ';')), std::bad_alloc);
}

TEST(WriteNumbers, RendersAsToStringDoes) {
    const double largest = std::numeric_limits<double>::max();
    const std::string largestText = std::to_string(largest);
    ASSERT_EQ(largestText.size(), 316u);
    EXPECT_EQ(written(Tabrel::NumberTable{{0.0, -0.0, 0.5, -2, 1.0 / 3, 2.0 / 3}}, ","),
              "0.000000,-0.000000,0.500000,-2.000000,0.333333,0.666667\n");
    EXPECT_EQ(written(Tabrel::NumberTable{{1234.5678, 1e-7, -1e-7, 1e20}}, ","),
              "1234.567800,0.000000,-0.000000,100000000000000000000.000000\n");
    EXPECT_EQ(written(Tabrel::NumberTable{{largest, -largest}}, ","), largestText + ",-" + largestText + "\n");
    EXPECT_EQ(written(Tabrel::NumberTable{{INFINITY, -INFINITY, NAN}}, ","),
              std::to_string(INFINITY) + "," + std::to_string(-INFINITY) + "," + std::to_string(NAN) + "\n");
}

TEST(WriteNumbers, WholeTables) {
    EXPECT_EQ(written(Tabrel::NumberTable{{1, 2.5}, {}, {-0.25}}, ","), "1.000000,2.500000\n\n-0.250000\n");
    EXPECT_EQ(written(Tabrel::NumberTable{}, ","), "");
    EXPECT_EQ(written(Tabrel::NumberTable{{1, 2.5}}, "; "), "1.000000; 2.500000\n");
    EXPECT_EQ(written(Tabrel::NumberTable{{1, 2.5}}, ""), "1.0000002.500000\n");
    // The separator occurs in every rendered number, so each is wrapped.
    EXPECT_EQ(written(Tabrel::NumberTable{{1, 2.5}}, "."), "\"1.000000\".\"2.500000\"\n");
}

// std::to_string is printf's %f, which rounds in the calling thread's
// rounding mode: so is the writer's text, in every mode.
TEST(WriteNumbers, RendersAsToStringDoesInEveryRoundingMode) {
    // Values of many magnitudes, the sixth decimal rounded either way, and
    // some just below a power of ten, which rounding up takes to one more
    // digit: made before the mode changes, at run time.
    std::mt19937_64 random(7);
    Tabrel::NumberTable table;
    double power = 1;
    for (int row = 0; row < 300; ++row) {
        std::vector<double> values;
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t bits = random();
            const double magnitude = std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(bits % 64));
            values.push_back(bits % 3 == 0 ? -magnitude : magnitude);
        }
        power = row % 20 == 0 ? 10 : power * 10;
        values.push_back(power - 7e-7);
        values.push_back(-(power - 7e-7));
        table.push_back(values);
    }
    const auto toStringText = [&table] {
        std::string text;
        for (const std::vector<double>& values : table) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                text += (i == 0 ? "" : ",") + std::to_string(values[i]);
            }
            text += "\n";
        }
        return text;
    };
    const std::string toNearest = toStringText();
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE("rounding mode " + std::to_string(mode));
        const test_support::RoundingMode rounding(mode);
        const std::string expected = toStringText();
#if !defined(_WIN32)
        // Windows' C runtime rounds printf's digits to nearest in every mode,
        // and so std::to_string and the writer; elsewhere the modes differ.
        ASSERT_NE(expected, toNearest) << "printf does not round in this mode";
#endif
        EXPECT_TRUE(written(table, ",") == expected);
    }
}

// Every one-byte separator the reader takes: a value's text that holds it
// is wrapped, whether it is a digit, the minus sign, the decimal point or a
// letter of an infinity's or a NaN's spelling, so each value reads back as
// its text.
TEST(WriteNumbers, ReadsBackAsItsTextsWithEveryOneByteSeparator) {
    const std::vector<double> values{9.5, 1, 19, -0.25, 1e20, 1234567.890123, 0.0, INFINITY, -INFINITY, NAN};
    std::vector<std::string> texts;
    for (const double value : values) {
        texts.push_back(std::to_string(value));
    }
    for (int byte = 0; byte <= UCHAR_MAX; ++byte) {
        const char separator = static_cast<char>(byte);
        if (separator == '\n' || separator == '"') {
            continue;
        }
        EXPECT_EQ(Tabrel::parse(written(Tabrel::NumberTable{values}, std::string(1, separator)), separator),
                  Tabrel::StringTable{texts})
            << "separator " << byte;
    }
}

TEST(WriteNumbers, UsesTheDecimalPointOfTheNumericLocale) {
    const test_support::NumericLocale locale("de_DE");
    if (!locale.active()) {
        GTEST_SKIP() << "no decimal-comma locale can be made on this machine";
    }
    EXPECT_EQ(written(Tabrel::NumberTable{{0.5, 1}}, ";"), "\"0,500000\";\"1,000000\"\n");
    EXPECT_EQ(written(Tabrel::NumberTable{{-1e20}}, ";"), "\"-100000000000000000000,000000\"\n");
}

// Failures: what the caller sees on std::cerr and as the result.
struct WriteFailure {
    std::string name;
    std::string path;          // "@" stands for a scratch directory
    std::string diagnostic;    // the line on std::cerr; "@" stands for the path
    std::string mustNotExist;  // relative to the scratch directory; empty for none
    int reason;                // errno after the call
};

std::ostream& operator<<(std::ostream& out, const WriteFailure& f) {
    return out << f.name;
}

class WriteFailures : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, BothWritersReportAndReturnFalse) {
    const WriteFailure& f = GetParam();
    ScratchDir dir;
    const std::string path = test_support::expandAt(f.path, dir.path());
    Tabrel::StringTable strings{{"a", "b"}, {"c"}};
    Tabrel::NumberTable numbers{{1, 2}, {3}};
    for (const bool numeric : {false, true}) {
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_FALSE(numeric ? Tabrel::write(path, numbers, ",") : Tabrel::write(path, strings, ","));
        const int reason = errno;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), test_support::expandAt(f.diagnostic, path) + "\n");
        EXPECT_EQ(reason, f.reason) << "errno " << reason << ": " << std::strerror(reason);
        if (!f.mustNotExist.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(f.mustNotExist)));
        }
    }
}

std::vector<WriteFailure> writeFailures() {
    std::vector<WriteFailure> failures{
        WriteFailure{"MissingDirectory", "@/nowhere/out.csv", "Unable to open file: @ for writing.", "nowhere", ENOENT},
        WriteFailure{"EmptyPath", "", "Unable to open file: @ for writing.", "", ENOENT},
        // Writing to the part before the NUL would create "out.csv".
        WriteFailure{"NulInPath", "@/out.csv\0.tmp"s, "Unable to open file: @ for writing.", "out.csv", EINVAL},
        WriteFailure{"PathIsADirectory", "@", "Unable to open file: @ for writing.", "", EISDIR}};
#if !defined(_WIN32)  // Windows has no device that is always full
    // The write fails with ENOSPC; cutting the device back to the rows
    // before then fails too (EINVAL), and must not replace the reason.
    failures.push_back(WriteFailure{"FullDisk", "/dev/full", "Unable to write file: @", "", ENOSPC});
#endif
    return failures;
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteFailures, testing::ValuesIn(writeFailures()),
                         [](const testing::TestParamInfo<WriteFailure>& info) { return info.param.name; });

// A write that fails part way through a row, here at a file-size limit (the
// signal it raises ignored, so that write(2) reports EFBIG): the file is cut
// back to the rows before, so that it reads back as exactly the first rows;
// whole rows, not lines, where the separator holds a line feed.
TEST(WriteFailureMidRow, LeavesOnlyWholeRows) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and RLIMIT_FSIZE, which Windows does not have";
#else
    ScratchDir dir;
    Tabrel::StringTable strings;
    Tabrel::NumberTable numbers;
    for (int i = 0; i < 1000; ++i) {
        strings.push_back({std::to_string(i), std::string(80, 'm'), "last,field"});
        numbers.push_back({i * 0.5, 1e20, -1.0 / 3});
    }
    struct Case {
        bool numeric;
        std::string separator;
    };
    for (const Case& c : {Case{false, ","}, Case{true, ","}, Case{true, ";\n"}}) {
        const bool numeric = c.numeric;
        const std::string& separator = c.separator;
        SCOPED_TRACE((numeric ? "numbers, separator " : "strings, separator ") + separator);
        const std::string path = dir.file("out.csv");
        const std::string fullPath = dir.file("full.csv");
        ASSERT_TRUE(numeric ? Tabrel::write(fullPath, numbers, separator)
                            : Tabrel::write(fullPath, strings, separator));
        const std::string full = readFile(fullPath);
        const std::string errors = dir.file("stderr.txt");
        const auto child = [&] {
            // Exit codes: 0 the write returned false with errno EFBIG, 1 it
            // returned true, 2 the limit or the diagnostic's file could not
            // be set up, 3 errno held another reason.
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const rlimit size{10000, 10000};  // not a multiple of any row's length
            if (err < 0 || ::dup2(err, 2) < 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
                ::setrlimit(RLIMIT_FSIZE, &size) != 0) {
                ::_exit(2);
            }
            const bool written =
                numeric ? Tabrel::write(path, numbers, separator) : Tabrel::write(path, strings, separator);
            ::_exit(written ? 1 : errno == EFBIG ? 0 : 3);
        };
        ASSERT_EXIT(child(), testing::ExitedWithCode(0), "")
            << "1: the write succeeded, 2: no limit could be set, 3: errno was not EFBIG";
        EXPECT_EQ(readFile(errors), "Unable to write file: " + path + "\n");
        const std::string left = readFile(path);
        EXPECT_GT(left.size(), 9000u);
        ASSERT_LE(left.size(), 10000u);
        EXPECT_EQ(left, full.substr(0, left.size()));
        EXPECT_EQ(left.back(), '\n') << "the file ends inside a row";
        const std::size_t linesPerRow = separator == "," ? 1 : 3;
        EXPECT_EQ(static_cast<std::size_t>(std::count(left.begin(), left.end(), '\n')) % linesPerRow, 0u)
            << "the file ends inside a row";
    }
#endif
}

// The diagnostic goes to std::cerr's buffer as one line, then the buffer is
// flushed; whatever the buffer does, with exceptions turned on for a bad
// stream, the failing call just returns false, and the stream's exception
// mask and state afterwards are those the caller left (a line that cannot be
// written is lost, it does not mark the caller's stream).
TEST(Diagnostics, OneFlushedLineAndTheStreamLeftAsTheCallerSetIt) {
    enum class Fault { none, refuses, throws };
    struct Buffer : std::streambuf {
        explicit Buffer(Fault fault) : fault(fault) {}
        int_type overflow(int_type c) override {
            if (fault == Fault::throws) {
                throw std::runtime_error("broken buffer");
            }
            if (fault == Fault::refuses || traits_type::eq_int_type(c, traits_type::eof())) {
                return traits_type::eof();
            }
            text += traits_type::to_char_type(c);
            return c;
        }
        int sync() override {
            text += "<sync>";
            return 0;
        }
        Fault fault;
        std::string text;
    };
    ScratchDir dir;
    const std::string path = dir.file("missing/out.csv");
    Tabrel::StringTable table{{"a"}};
    for (const Fault fault : {Fault::none, Fault::refuses, Fault::throws}) {
        SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)));
        Buffer buffer(fault);
        const SwappedBuffer swapped(std::cerr, &buffer);
        const std::ios_base::iostate mask = std::ios_base::badbit | std::ios_base::failbit;
        std::cerr.exceptions(mask);
        bool result = true;
        bool threw = false;
        try {
            result = Tabrel::write(path, table, ",");
        } catch (...) {
            threw = true;
        }
        const std::ios_base::iostate maskAfter = std::cerr.exceptions();
        const std::ios_base::iostate stateAfter = std::cerr.rdstate();
        EXPECT_FALSE(threw);
        EXPECT_FALSE(result);
        EXPECT_EQ(maskAfter, mask);
        EXPECT_EQ(stateAfter, std::ios_base::goodbit);
        if (fault == Fault::none) {
            EXPECT_EQ(buffer.text, "Unable to open file: " + path + " for writing.\n<sync>");
        }
    }
}

// errno after a failure is the system's reason, whatever writing the
// diagnostic does to it: here every call into std::cerr's buffer, and into
// the buffer of the stream tied to it, sets errno to EPIPE, as a closed pipe
// would.
TEST(Diagnostics, LeaveTheFailuresReasonInErrno) {
    struct Buffer : std::streambuf {
        int_type overflow(int_type c) override {
            errno = EPIPE;
            return c;
        }
        std::streamsize xsputn(const char*, std::streamsize n) override {
            errno = EPIPE;
            return n;
        }
        int sync() override {
            errno = EPIPE;
            return 0;
        }
    };
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("dir"));
    Tabrel::StringTable table{{"a"}};
    Tabrel::StringTable read;
    struct Case {
        const char* name;
        std::function<bool()> call;
        int reason;
    };
    std::vector<Case> cases{
        {"read, missing file", [&] { return Tabrel::parseFromFile(dir.file("missing.csv"), read, ','); }, ENOENT},
        {"read, directory", [&] { return Tabrel::parseFromFile(dir.file("dir"), read, ','); }, EISDIR},
        {"write, missing directory", [&] { return Tabrel::write(dir.file("nowhere/out.csv"), table, ","); }, ENOENT}};
#if !defined(_WIN32)
    cases.push_back({"write, full device", [&] { return Tabrel::write("/dev/full", table, ","); }, ENOSPC});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer;
        std::ostream tied(&buffer);
        const SwappedBuffer swapped(std::cerr, &buffer);
        std::ostream* const originalTie = std::cerr.tie(&tied);
        errno = 0;
        const bool result = c.call();
        const int reason = errno;
        std::cerr.tie(originalTie);
        EXPECT_FALSE(result);
        EXPECT_EQ(reason, c.reason) << "errno " << reason << ": " << std::strerror(reason);
    }
}

// The diagnostic touches no stream buffer but std::cerr's: the stream tied
// to std::cerr (std::cout by default) may be written meanwhile by another
// thread of the caller's, so it is not flushed. And writing the line leaves
// errno as the failure set it, even where std::cerr's buffer sets it (as a
// failing write(2) under it would).
TEST(Diagnostics, OnlyStandardErrorsBufferIsTouchedAndErrnoIsKept) {
    struct Trap : std::streambuf {
        int_type overflow(int_type c) override {
            ++calls;
            return c;
        }
        std::streamsize xsputn(const char*, std::streamsize size) override {
            ++calls;
            return size;
        }
        int sync() override {
            ++calls;
            return 0;
        }
        int calls = 0;
    };
    struct SettingErrno : std::streambuf {
        int_type overflow(int_type c) override {
            errno = EBADF;
            return c;
        }
        int sync() override {
            errno = EIO;
            return 0;
        }
    };
    ScratchDir dir;
    const std::string missing = dir.file("missing/file.csv");
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    Tabrel::StringTable table{{"a"}};
    const Case calls[] = {
        {"parseFromFile", [&] { return Tabrel::parseFromFile(missing, table, ','); }},
        {"write", [&] { return Tabrel::write(missing, table, ","); }},
    };
    for (const bool ownTiedStream : {false, true}) {
        for (const Case& c : calls) {
            SCOPED_TRACE(std::string(c.name) + (ownTiedStream ? ", a tied stream of the caller's" : ", std::cout"));
            Trap trap;
            std::ostream tied(&trap);
            SettingErrno errorBuffer;
            std::ostream* const originalTie = std::cerr.tie(ownTiedStream ? &tied : std::cerr.tie());
            const SwappedBuffer out(std::cout, ownTiedStream ? std::cout.rdbuf() : &trap);
            // errno as the failure leaves it, with a buffer that leaves it
            // alone, then with one that sets it.
            std::stringbuf quiet;
            bool quietResult = true;
            int failureError = 0;
            {
                const SwappedBuffer swapped(std::cerr, &quiet);
                errno = 0;
                quietResult = c.call();
                failureError = errno;
            }
            bool result = true;
            int error = 0;
            {
                const SwappedBuffer swapped(std::cerr, &errorBuffer);
                errno = 0;
                result = c.call();
                error = errno;
            }
            std::cerr.tie(originalTie);
            EXPECT_FALSE(quietResult);
            EXPECT_FALSE(result);
            EXPECT_EQ(trap.calls, 0) << "the tied stream's buffer was used";
            EXPECT_EQ(error, failureError) << std::strerror(error) << ", not " << std::strerror(failureError);
        }
    }
}

/// Runs `call` on a thread of its own. One that has not returned after 20
/// seconds is deadlocked: that is said, and the process ends (the thread
/// cannot be stopped, and it uses what is on the test's stack).
void returnsWithin20Seconds(const std::string& what, const std::function<void()>& call) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&] {
        call();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "%s: deadlocked\n", what.c_str());
        std::_Exit(1);
    }
    thread.join();
}

// A buffer in std::cerr whose own code calls the library, as a buffer that
// saves what it captured with Tabrel::write at sync() (or at every
// overflow()), to a full disk: the save fails while the library hands the
// buffer a line. The failing call made inside the buffer returns false with
// its own errno and writes no line; the outer call returns false with its
// errno and its line. And a buffer may wait for another thread whose calls
// succeed, which take no lock.
TEST(Diagnostics, ABufferWhoseOwnCodeCallsTheLibraryIsNoDeadlock) {
    struct Saving : std::streambuf {
        Saving(std::function<bool()> save, bool atSync) : save(std::move(save)), atSync(atSync) {}
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                text += traits_type::to_char_type(c);
            }
            if (!atSync) {
                record();
            }
            return traits_type::not_eof(c);
        }
        int sync() override {
            if (atSync) {
                record();
            }
            return 0;
        }
        void record() {
            errno = 0;
            succeeded += save();
            errors.push_back(errno);
        }
        std::function<bool()> save;
        bool atSync;
        std::string text;
        int succeeded = 0;
        std::vector<int> errors;
    };
    ScratchDir dir;
    const std::string missing = dir.file("missing.csv");
    const std::string line = "Unable to open file: " + missing + " for reading.\n";
    Tabrel::StringTable strings{{"a", "b"}};
    Tabrel::NumberTable numbers{{1.5}};
    Tabrel::StringTable read;
    struct Save {
        const char* name;
        std::function<bool()> call;
        int reason;
    };
    std::vector<Save> saves{{"write of numbers, missing directory",
                             [&] { return Tabrel::write(dir.file("nowhere/n.csv"), numbers, ","); }, ENOENT},
                            {"parseFromFile, missing file",
                             [&] { return Tabrel::parseFromFile(dir.file("gone.csv"), read, ','); }, ENOENT}};
#if !defined(_WIN32)
    saves.push_back(
        {"write of strings, full device", [&] { return Tabrel::write("/dev/full", strings, ","); }, ENOSPC});
#endif
    for (const Save& save : saves) {
        for (const bool atSync : {true, false}) {
            const std::string what = std::string(save.name) + (atSync ? ", at sync()" : ", at overflow()");
            SCOPED_TRACE(what);
            Saving buffer(save.call, atSync);
            const SwappedBuffer swapped(std::cerr, &buffer);
            bool result = true;
            int error = 0;
            returnsWithin20Seconds(what, [&] {
                Tabrel::StringTable table{{"kept"}};
                errno = 0;
                result = Tabrel::parseFromFile(missing, table, ',');
                error = errno;
            });
            EXPECT_FALSE(result);
            EXPECT_EQ(error, ENOENT) << std::strerror(error);
            EXPECT_EQ(buffer.text, line);
            EXPECT_EQ(buffer.succeeded, 0);
            EXPECT_EQ(buffer.errors.size(), atSync ? 1 : line.size());
            for (const int reason : buffer.errors) {
                EXPECT_EQ(reason, save.reason) << std::strerror(reason);
            }
        }
    }
    const std::string saved = dir.file("saved.csv");
    Saving buffer(
        [&] {
            bool written = false;
            std::thread writer([&] { written = Tabrel::write(saved, strings, ","); });
            writer.join();
            return written;
        },
        true);
    const SwappedBuffer swapped(std::cerr, &buffer);
    bool result = true;
    returnsWithin20Seconds("a save on another thread that succeeds", [&] {
        Tabrel::StringTable table;
        result = Tabrel::parseFromFile(missing, table, ',');
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(buffer.text, line);
    EXPECT_EQ(buffer.succeeded, 1);
    EXPECT_EQ(readFile(saved), "a,b\n");
}

// The system would stop reading a path at its NUL byte: the file named by the
// part before it must be neither created nor truncated.
TEST(WriteWithNulInPath, LeavesTheFileBeforeTheNulAsItWas) {
    ScratchDir dir;
    const std::string existing = dir.file("out.csv");
    const std::string path = existing + "\0.tmp"s;
    test_support::writeFile(existing, "kept\n");
    Tabrel::StringTable strings{{"a"}};
    Tabrel::NumberTable numbers{{1}};
    for (const bool numeric : {false, true}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(numeric ? Tabrel::write(path, numbers, ",") : Tabrel::write(path, strings, ","));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open file: " + path + " for writing.\n");
        EXPECT_EQ(readFile(existing), "kept\n");
    }
}

// A path's bytes name the file: on Windows they are UTF-8, so the file on
// disk carries the characters they encode (here Greek, CJK and an emoji,
// beyond any ANSI code page), and both operations reach it.
TEST(Paths, AUtf8PathNamesTheFileByItsCharacters) {
    ScratchDir dir;
    const std::string name = "\xce\xb1\xce\xb2-\xe8\xa1\xa8-\xf0\x9f\x98\x80.csv";  // αβ-表-😀.csv
    const std::string path = dir.path() + "/" + name;  // the bytes as they are, whatever path would make of them
    Tabrel::StringTable table{{"a", "b"}};
    ASSERT_TRUE(Tabrel::write(path, table, ","));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(dir.path()) / std::filesystem::u8path(name)));
    Tabrel::StringTable back;
    ASSERT_TRUE(Tabrel::parseFromFile(path, back, ','));
    EXPECT_EQ(back, table);
}

#if defined(_WIN32)
// Bytes that are not UTF-8 name no file on Windows: nothing is created.
TEST(Paths, BytesThatAreNotUtf8OpenNothingOnWindows) {
    ScratchDir dir;
    const std::string path = dir.path() + "/bad-\xff.csv";
    Tabrel::StringTable table{{"a"}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Tabrel::write(path, table, ","));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open file: " + path + " for writing.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

// Any table written with a one-byte separator reads back unchanged, except
// that a row with no fields comes back as one empty field.
TEST(RoundTrip, RandomTablesReadBackUnchanged) {
    std::mt19937 random(7);
    const std::string interesting = ",|\r\n\"; \t\0x\xFF"s;
    ScratchDir dir;
    const std::string path = dir.file("round.csv");
    for (int round = 0; round < 2000; ++round) {
        char separator;
        do {
            separator = static_cast<char>(random() % 256);
        } while (separator == '\n' || separator == '"');
        Tabrel::StringTable table(random() % 5);
        for (auto& row : table) {
            row.resize(random() % 4);
            for (auto& field : row) {
                field.resize(random() % 6);
                for (char& c : field) {
                    c = random() % 3 == 0   ? separator
                        : random() % 2 == 0 ? interesting[random() % interesting.size()]
                                            : static_cast<char>(random() % 256);
                }
            }
        }
        ASSERT_TRUE(Tabrel::write(path, table, std::string(1, separator)));
        Tabrel::StringTable back;
        ASSERT_TRUE(Tabrel::parseFromFile(path, back, separator));
        for (auto& row : table) {
            if (row.empty()) {
                row.emplace_back();
            }
        }
        ASSERT_EQ(back, table) << "round " << round << ", separator " << static_cast<int>(separator);
    }
}

}  // namespace
