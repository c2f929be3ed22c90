// SPDX-License-Identifier: MIT
// What the library takes from the C library that only a program replacing
// the function can see: TABREL_THREADS is read only for a text large enough
// to be split, so that a call on a short text costs no lookup; and a close
// that fails is a failed write. This program defines getenv and close,
// which an ELF program's definitions make the ones the library calls too.
// getenv counts the lookups of TABREL_THREADS and answers every lookup from
// environ, as the C library's would; close closes, and reports a failure
// when a test asks it to.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "support.hpp"
#include "tabrel.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {
std::atomic<int> threadsLookups{0};
std::atomic<int> closeFailure{0};  // the errno value every close reports, 0 for none
}  // namespace

extern "C" char* getenv(const char* name) noexcept {  // NOLINT(readability-inconsistent-declaration-parameter-name)
    if (std::strcmp(name, "TABREL_THREADS") == 0) {
        ++threadsLookups;
    }
    const std::size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

// The descriptor is released whatever is reported, as Linux's close does.
extern "C" int close(int fd) {
    const long closed = ::syscall(SYS_close, fd);
    if (closed == 0 && closeFailure != 0) {
        errno = closeFailure;
        return -1;
    }
    return static_cast<int>(closed);
}

namespace {

constexpr std::size_t splitSize = std::size_t{16} << 20;  // the smallest text a read is split for

std::string textOf(std::size_t size) {
    std::string text;
    while (text.size() + 8 <= size) {
        text += "abc,def\n";
    }
    return text + std::string(size - text.size(), 'x');
}

TEST(Environment, IsNotReadForATextTooSmallToSplit) {
    const test_support::ThreadsVariable threads("4");
    test_support::ScratchDir dir;
    const std::string path = dir.file("small.csv");
    test_support::writeFile(path, "a,b\n");
    const std::string justBelow = textOf(splitSize - 1);
    threadsLookups = 0;
    EXPECT_EQ(Tabrel::parse("a,b\n", ',').size(), 1u);
    EXPECT_EQ(Tabrel::parse(justBelow, ',').size(), justBelow.size() / 8 + 1);
    Tabrel::StringTable table;
    EXPECT_TRUE(Tabrel::parseFromFile(path, table, ','));
    EXPECT_EQ(threadsLookups, 0);
    // From the size that is split on, it is read at each call.
    const std::string large = textOf(splitSize);
    EXPECT_EQ(Tabrel::parse(large, ',').size(), large.size() / 8);
    EXPECT_EQ(threadsLookups, 1);
}

// A close that fails (EIO; ENOSPC or EDQUOT, which network file systems
// report only there) fails the write with its reason and a diagnostic, for
// both tables, the file's descriptor released all the same.
TEST(CloseFailure, FailsTheWrite) {
    test_support::ScratchDir dir;
    const std::string path = dir.file("out.csv");
    Tabrel::StringTable table{{"a", "b"}};
    Tabrel::NumberTable numbers{{1.5}};
    for (const int reason : {EIO, ENOSPC}) {
        SCOPED_TRACE(std::strerror(reason));
        std::stringbuf diagnostics;
        const test_support::SwappedBuffer swapped(std::cerr, &diagnostics);
        const int before = test_support::lowestFreeDescriptor();
        closeFailure = reason;
        const bool strings = Tabrel::write(path, table, ",");
        const int stringsReason = errno;
        const bool values = Tabrel::write(path, numbers, ",");
        const int valuesReason = errno;
        closeFailure = 0;
        const int after = test_support::lowestFreeDescriptor();
        EXPECT_FALSE(strings);
        EXPECT_EQ(stringsReason, reason);
        EXPECT_FALSE(values);
        EXPECT_EQ(valuesReason, reason);
        EXPECT_EQ(diagnostics.str(), "Unable to write file: " + path + "\nUnable to write file: " + path + "\n");
        EXPECT_EQ(after, before);
    }
    EXPECT_TRUE(Tabrel::write(path, table, ","));
}

}  // namespace
