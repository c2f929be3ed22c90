// SPDX-License-Identifier: MIT
// Threads only when TABREL_THREADS asks: a large load without the variable
// must start none. Each check runs in a child process that a filter kills
// the moment it tries to start a thread, so no thread, however short-lived,
// goes unseen; the same load with the variable set shows that the filter
// does catch one. With the filter failing thread starts instead, a load that
// asks for threads must still complete on the caller's. A threaded load
// must also end as a one-thread load does where the caller is cancelled or
// memory runs out.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>

#include "support.hpp"
#include "tabrel.hpp"

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#define TABREL_TEST_CAN_FORBID_THREADS 1
#endif

#if !defined(_WIN32)
using test_support::limitAddressSpace;
#endif
using test_support::ScratchDir;
using test_support::SwappedBuffer;
using test_support::ThreadsVariable;
using test_support::writeFile;

namespace {

#if defined(TABREL_TEST_CAN_FORBID_THREADS)
/// From now on, any attempt of this process to start a thread (clone or
/// clone3) kills it with SIGSYS, or with `failInstead` fails with EAGAIN.
void forbidThreads(bool failInstead) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, failInstead ? SECCOMP_RET_ERRNO | EAGAIN : SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::_Exit(3);
    }
}
#endif

/// 32 MiB of short rows, with quoted line feeds: far above the size from
/// which TABREL_THREADS splits a read.
std::string largeText(std::size_t& rows) {
    std::string text;
    for (rows = 0; text.size() < (std::size_t{32} << 20); ++rows) {
        text += std::to_string(rows) + ",abc,\"x\ny\",12.5\n";
    }
    return text;
}

class NoThreadUnlessAsked : public testing::Test {
protected:
    void SetUp() override {
#if !defined(TABREL_TEST_CAN_FORBID_THREADS)
        GTEST_SKIP() << "starting a thread can only be caught this way on x86-64 Linux";
#endif
    }

    /// Loads the text in a child process where starting a thread kills it
    /// (or, with `failInstead`, fails); `threads` is what TABREL_THREADS is
    /// set to there (null: unset). The child exits with 0 when the load
    /// gives every row.
    template <typename Load>
    void expectLoad(const char* threads, Load load, bool startsThreads, bool failInstead = false) {
#if defined(TABREL_TEST_CAN_FORBID_THREADS)
        const auto child = [&] {
            const ThreadsVariable variable(threads);
            forbidThreads(failInstead);
            std::_Exit(load() == rows_ ? 0 : 1);
        };
        if (startsThreads && !failInstead) {
            EXPECT_EXIT(child(), testing::KilledBySignal(SIGSYS), "");
        } else {
            EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
        }
#else
        static_cast<void>(threads);
        static_cast<void>(load);
        static_cast<void>(startsThreads);
        static_cast<void>(failInstead);
#endif
    }

    std::size_t rows_ = 0;
    const std::string text_ = largeText(rows_);
};

TEST_F(NoThreadUnlessAsked, Parse) {
    const auto load = [&] { return Tabrel::parse(text_, ',').size(); };
    for (const char* value : {static_cast<const char*>(nullptr), "", "1", "x", "-2"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        expectLoad(value, load, false);
    }
    expectLoad("4", load, true);
}

TEST_F(NoThreadUnlessAsked, ParseFromFile) {
    ScratchDir dir;
    const std::string path = dir.file("large.csv");
    writeFile(path, text_);
    const auto load = [&] {
        Tabrel::StringTable table;
        return Tabrel::parseFromFile(path, table, ',') ? table.size() : 0;
    };
    expectLoad(nullptr, load, false);
    expectLoad("4", load, true);
}

TEST_F(NoThreadUnlessAsked, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
    ScratchDir dir;
    const std::string path = dir.file("large.csv");
    writeFile(path, text_);
    expectLoad(
        "4", [&] { return Tabrel::parse(text_, ',').size(); }, true, true);
    expectLoad(
        "0",
        [&] {
            Tabrel::StringTable table;
            return Tabrel::parseFromFile(path, table, ',') ? table.size() : 0;
        },
        true, true);
}

TEST(SplitLoad, GivesTheTableOfOneThread) {
    // 32 MiB in 2.9 million rows of varying width, with quoted line feeds,
    // doubled quotes and a delimiter inside quotes: large enough for every
    // step of a split load (the threads' heaps, the segments joined),
    // ending in an unclosed quote.
    std::string text;
    for (int i = 0; text.size() < (std::size_t{32} << 20); ++i) {
        text += std::to_string(i) + (i % 7 == 0 ? ",\"a\nb\"\"c,d\"" : ",x") + (i % 3 == 0 ? ",\r\n" : "\n");
    }
    text += "last,\"unclosed\nrow";
    ScratchDir dir;
    const std::string path = dir.file("large.csv");
    writeFile(path, text);
    const Tabrel::StringTable expected = Tabrel::parse(text, ',');
    ASSERT_GT(expected.size(), 1100000u);
    for (const char* threads : {"0", "3"}) {
        SCOPED_TRACE(std::string("TABREL_THREADS=") + threads);
        const ThreadsVariable variable(threads);
        EXPECT_TRUE(Tabrel::parse(text, ',') == expected);
        Tabrel::StringTable table;
        ASSERT_TRUE(Tabrel::parseFromFile(path, table, ','));
        EXPECT_TRUE(table == expected);
    }
}

/// Loads `load` over and over on a thread of its own, cancels that thread
/// (deferred, the default) after `delay` microseconds and joins it. Exits
/// with 0 when the thread ended cancelled; with std::exit, so that a leak
/// checker, where there is one, looks at what the unwinding left.
[[noreturn]] void cancelALoadingThread(const std::function<void()>& load, unsigned delay) {
    const auto loop = [](void* argument) -> void* {
        const auto& work = *static_cast<const std::function<void()>*>(argument);
        for (;;) {
            work();
            ::pthread_testcancel();
        }
    };
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, loop, const_cast<std::function<void()>*>(&load)) != 0) {
        std::_Exit(3);
    }
    ::usleep(delay);
    void* result = nullptr;
    if (::pthread_cancel(thread) != 0 || ::pthread_join(thread, &result) != 0) {
        std::_Exit(4);
    }
    std::exit(result == PTHREAD_CANCELED ? 0 : 1);
}

// A thread cancelled inside a threaded load unwinds as it does inside a
// one-thread load: the forced unwind is not swallowed, and the load's own
// threads are stopped and joined first (a joinable std::thread destroyed
// by the unwinding would end the process).
TEST(SplitLoad, CancellingTheCallerUnwindsIt) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows threads are cancelled by no unwinding: the library has no cancellation point there";
#elif defined(_LIBCPP_VERSION)
    // glibc unwinds a cancelled thread with libgcc_s's unwinder; libc++abi
    // built on LLVM's libunwind (as Debian's is) hands that unwinder's
    // context to LLVM's in its personality routine, and crashes there. The
    // first frame with a destructor to run does it, in any C++ code: a
    // one-thread load's as well.
    GTEST_SKIP() << "under libc++ on glibc a cancelled thread crashes in the first frame it unwinds";
#endif
    std::size_t rows = 0;
    const std::string text = largeText(rows);
    ScratchDir dir;
    const std::string path = dir.file("large.csv");
    writeFile(path, text);
    const std::function<void()> parse = [&] { Tabrel::parse(text, ','); };
    const std::function<void()> parseFromFile = [&] {
        Tabrel::StringTable table;
        Tabrel::parseFromFile(path, table, ',');
    };
    const ThreadsVariable threads("2");
    for (const unsigned delay : {0u, 2000u, 20000u, 60000u, 150000u}) {
        SCOPED_TRACE("cancelled after " + std::to_string(delay) + " us");
        EXPECT_EXIT(cancelALoadingThread(parse, delay), testing::ExitedWithCode(0), "") << "parse";
        EXPECT_EXIT(cancelALoadingThread(parseFromFile, delay), testing::ExitedWithCode(0), "") << "parseFromFile";
    }
}

// A thread cancelled while it writes a failure's line (std::cerr's buffer
// reaching a cancellation point, as a write(2) under it does) unwinds: the
// catch that keeps a throwing buffer's exception from the caller lets the
// cancellation's unwinding go on (swallowed, it would end the process).
TEST(Diagnostics, ACallerCancelledWhileItWritesTheLineUnwinds) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows threads are cancelled by no unwinding";
#elif defined(_LIBCPP_VERSION)
    GTEST_SKIP() << "under libc++ on glibc a cancelled thread crashes in the first frame it unwinds";
#else
    ScratchDir dir;
    const std::string missing = dir.file("missing.csv");
    const auto child = [&] {
        // Tells the test it is writing, then acts on the cancellation the
        // test sends once it knows.
        struct CancelledInside : std::streambuf {
            std::streamsize xsputn(const char*, std::streamsize size) override {
                writing = true;
                while (!cancelSent) {
                    ::usleep(100);
                }
                ::pthread_testcancel();
                return size;
            }
            std::atomic<bool> writing{false};
            std::atomic<bool> cancelSent{false};
        };
        static CancelledInside buffer;
        const SwappedBuffer swapped(std::cerr, &buffer);
        static std::string path;
        path = missing;
        pthread_t thread;
        const auto fail = [](void*) -> void* {
            Tabrel::StringTable table;
            Tabrel::parseFromFile(path, table, ',');
            return nullptr;
        };
        if (::pthread_create(&thread, nullptr, fail, nullptr) != 0) {
            std::_Exit(3);
        }
        while (!buffer.writing) {
            ::usleep(100);
        }
        ::pthread_cancel(thread);
        buffer.cancelSent = true;
        void* result = nullptr;
        ::pthread_join(thread, &result);
        std::_Exit(result == PTHREAD_CANCELED ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
#endif
}

// Under an address-space limit, a threaded load that runs out frees what it
// built and reads on the caller's thread alone: it fails only where one
// thread fails. 32 MiB in rows of 1 KiB take about 40 MiB on one thread;
// the threads' stacks and malloc arenas take more address space than that.
TEST(SplitLoad, RunningOutOfAddressSpaceLeavesTheLoadToOneThread) {
#if defined(TABREL_TEST_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit allows";
#elif defined(_WIN32)
    GTEST_SKIP() << "Windows has no limit on a process's address space to set";
#elif defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 15000
    // Where malloc fails, libc++abi takes an exception from its emergency
    // heap; the libc++abi 14 here hands out blocks aligned to 4 or 8 bytes
    // there, the unwinder stores to the exception with 16-byte aligned moves
    // and crashes. Threads that run out of memory together throw
    // std::bad_alloc just then.
    GTEST_SKIP() << "libc++abi 14 crashes throwing std::bad_alloc once malloc fails";
#else
    // Each child a fresh process: memory freed earlier in this one would
    // widen the limit.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string text;
    std::size_t rows = 0;
    for (; text.size() < (std::size_t{32} << 20); ++rows) {
        text += std::to_string(rows) + "," + std::string(1000, static_cast<char>('a' + rows % 26)) + ",\"x\ny\"\n";
    }
    ScratchDir dir;
    const std::string path = dir.file("large.csv");
    writeFile(path, text);
    // Each child runs this test afresh, its own directory made above, and
    // ends with _Exit, which runs no destructor: it removes the directory
    // itself, by calls that allocate nothing under its limit.
    const std::string directory = dir.file("");
    const auto leave = [&](int status) {
        ::unlink(path.c_str());
        ::rmdir(directory.c_str());
        std::_Exit(status);
    };
    const std::function<std::size_t()> parse = [&] { return Tabrel::parse(text, ',').size(); };
    const std::function<std::size_t()> parseFromFile = [&] {
        Tabrel::StringTable table;
        return Tabrel::parseFromFile(path, table, ',') ? table.size() : 0;
    };
    struct Case {
        std::size_t extraMiB;  // address space allowed beyond what the child maps
        int exitCode;          // 0 loaded, 1 std::bad_alloc
    };
    for (const Case& c : {Case{112, 0}, Case{16, 1}}) {
        for (const char* threads : {"2", "4"}) {
            for (const auto* load : {&parse, &parseFromFile}) {
                SCOPED_TRACE(std::to_string(c.extraMiB) + " MiB more, TABREL_THREADS=" + threads +
                             (load == &parse ? ", parse" : ", parseFromFile"));
                const ThreadsVariable variable(threads);
                EXPECT_EXIT(
                    {
                        if (!limitAddressSpace(c.extraMiB << 20)) {
                            leave(3);
                        }
                        int status = 1;
                        try {
                            status = (*load)() == rows ? 0 : 2;
                        } catch (const std::bad_alloc&) {
                        }
                        leave(status);
                    },
                    testing::ExitedWithCode(c.exitCode), "")
                    << "2: wrong table, 3: no limit could be set";
            }
        }
    }
    GTEST_FLAG_SET(death_test_style, style);
#endif
}

}  // namespace
