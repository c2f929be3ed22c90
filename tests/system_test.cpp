// SPDX-License-Identifier: MIT
// What the operations ask of the system, seen from the caller: every
// descriptor they open is closed again, descriptor 0 is a descriptor like
// any other, and a write interrupted by a signal goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <iostream>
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

using test_support::ScratchDir;
using test_support::SwappedBuffer;
using test_support::writeFile;

namespace {

#if !defined(_WIN32)
/// The lowest descriptor free now: the one the system gives next.
int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd;
}
#endif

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
// which is no failure.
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
        const bool written = Tabrel::write(path, table, ",");
        const bool loaded = Tabrel::parseFromFile(path, read, ',');
        std::_Exit(written && loaded && read == table ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
#endif
}

#if !defined(_WIN32)
std::atomic<int> signalsSeen{0};
#endif

// A write to a full pipe blocks until its reader takes bytes; a signal whose
// handler is installed without SA_RESTART interrupts it (EINTR), which is no
// failure: the write goes on, and every byte arrives once.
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
        table.push_back({std::to_string(i), std::string(1000, static_cast<char>('a' + i % 26))});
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
