// SPDX-License-Identifier: MIT
// What the operations ask of the system, seen from the caller: every
// descriptor they open is closed again, descriptor 0 is a descriptor like
// any other, a refused path closes nothing, a file too large to count fails
// to read, and a write interrupted by a signal goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support.hpp"
#include "tabrel.hpp"

#if !defined(_WIN32)
using test_support::lowestFreeDescriptor;
#endif
using test_support::ScratchDir;
using test_support::SwappedBuffer;
using test_support::writeFile;

namespace {

// Each call closes what it opened, whether it succeeds or fails after the
// open: a descriptor left open would make the next one the system gives
// higher.
TEST(Descriptors, EveryCallClosesWhatItOpens) {
#if defined(_WIN32)
    GTEST_SKIP() << "counted by POSIX descriptor numbers";
#else
    ScratchDir dir;
    const std::string path = dir.file("small.csv");
    writeFile(path, "a,b\n1,2\n");
    Tabrel::StringTable table;
    Tabrel::NumberTable numbers{{1.5, 2}};
    // The diagnostics go to a buffer in memory, which opens nothing.
    std::stringbuf diagnostics;
    const SwappedBuffer swapped(std::cerr, &diagnostics);
    const int before = lowestFreeDescriptor();
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(Tabrel::parseFromFile(path, table, ','));
        EXPECT_FALSE(Tabrel::parseFromFile(dir.path(), table, ','));  // opens, cannot read
        EXPECT_TRUE(Tabrel::write(dir.file("out.csv"), table, ","));
        EXPECT_TRUE(Tabrel::write(dir.file("numbers.csv"), numbers, ","));
        EXPECT_FALSE(Tabrel::write("/dev/full", table, ","));  // opens, cannot write
    }
    const int after = lowestFreeDescriptor();
    ASSERT_GE(before, 0);
    EXPECT_EQ(after, before);
#endif
}

// With standard input closed, the first file opened gets descriptor 0,
// which is no failure, and is closed again like any other: each call opens
// it once, even with a stale EINTR left in errno before the call (no open is
// retried that did not fail), and leaves descriptor 0 free.
TEST(Descriptors, StandardInputClosedLeavesDescriptorZeroToAFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX descriptors";
#else
    ScratchDir dir;
    const std::string path = dir.file("table.csv");
    const auto child = [&] {
        ::close(STDIN_FILENO);
        Tabrel::StringTable table{{"a", "b"}, {"1", "2"}};
        Tabrel::StringTable read;
        errno = EINTR;
        const bool written = Tabrel::write(path, table, ",");
        const bool zeroFreeAfterWrite = lowestFreeDescriptor() == STDIN_FILENO;
        errno = EINTR;
        const bool loaded = Tabrel::parseFromFile(path, read, ',');
        const bool zeroFreeAfterRead = lowestFreeDescriptor() == STDIN_FILENO;
        std::_Exit(!written ? 1 : !loaded || read != table ? 2 : !zeroFreeAfterWrite ? 3 : !zeroFreeAfterRead ? 4 : 0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
#endif
}

// A path holding a NUL byte is refused before anything is opened, and the
// refusal closes nothing of the caller's: standard input stays open.
TEST(Descriptors, ARefusedPathClosesNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX descriptors";
#else
    const auto child = [] {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) != STDIN_FILENO) {
            std::_Exit(9);
        }
        const std::string path("table\0.csv", 10);
        Tabrel::StringTable table{{"a"}};
        Tabrel::NumberTable numbers{{1.5}};
        const bool refused = !Tabrel::parseFromFile(path, table, ',') && errno == EINVAL &&
                             !Tabrel::write(path, table, ",") && errno == EINVAL &&
                             !Tabrel::write(path, numbers, ",") && errno == EINVAL;
        std::_Exit(!refused ? 1 : ::fcntl(STDIN_FILENO, F_GETFD) == -1 ? 2 : 0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
#endif
}

// A regular file whose size no size_t holds (a sparse file of 4 GiB and a
// byte on a 32-bit system) fails to read with EOVERFLOW and a diagnostic,
// rather than give the table of a part of it. Where a size_t holds every
// file size there is nothing to see.
TEST(LargeFiles, AFileLargerThanASizeHoldsFailsToRead) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX files";
#else
    if (sizeof(std::size_t) >= sizeof(std::uint64_t)) {
        GTEST_SKIP() << "a " << 8 * sizeof(std::size_t) << "-bit size_t holds every file's size";
    }
    ScratchDir dir;
    const std::string path = dir.file("sparse.csv");
    writeFile(path, "a,b\n");
    const auto beyond = static_cast<off_t>(static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max()) + 2);
    ASSERT_EQ(::truncate(path.c_str(), beyond), 0) << std::strerror(errno);
    std::stringbuf diagnostics;
    Tabrel::StringTable table{{"kept"}};
    bool read = true;
    int reason = 0;
    {
        const SwappedBuffer swapped(std::cerr, &diagnostics);
        read = Tabrel::parseFromFile(path, table, ',');
        reason = errno;
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(reason, EOVERFLOW) << std::strerror(reason);
    EXPECT_EQ(table, Tabrel::StringTable{{"kept"}});
    EXPECT_EQ(diagnostics.str(), "Unable to read file: " + path + "\n");
#endif
}

#if !defined(_WIN32)
std::atomic<int> signalsSeen{0};
#endif

// A write to a full pipe blocks until its reader takes bytes; a signal whose
// handler is installed without SA_RESTART interrupts it (EINTR, or a short
// write when some bytes went in), which is no failure: the write goes on
// from the next byte, and every byte arrives once, in order.
TEST(InterruptedWrite, GoesOnAfterTheSignal) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals and FIFOs";
#else
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Tabrel::StringTable table;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        // Every 400th row is longer than the pipe holds: a signal while its
        // write waits ends the write short, with part of the row written.
        const std::size_t length = i % 400 == 7 ? 100000 : 1000;
        table.push_back({std::to_string(i), std::string(length, static_cast<char>('a' + i % 26))});
        expected += table.back()[0] + "," + table.back()[1] + "\n";
    }
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) { ++signalsSeen; };
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);
    signalsSeen = 0;
    const pthread_t writer = ::pthread_self();
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // A slow reader, which keeps the pipe full, and a signal to the
        // writer before each read.
        char buffer[1024];
        for (;;) {
            ::pthread_kill(writer, SIGUSR1);
            ::usleep(100);
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    const bool written = Tabrel::write(fifo, table, ",");
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(written);
    EXPECT_GT(signalsSeen.load(), 0);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
#endif
}

}  // namespace
