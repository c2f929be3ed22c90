// SPDX-License-Identifier: MIT
// What the library reads of the environment: TABREL_THREADS only for a text
// large enough to be split, so that a call on a short text costs no lookup.
// This program defines getenv, which an ELF program's definition makes the
// one the library calls too; it counts the lookups of TABREL_THREADS and
// answers every lookup from environ, as the C library's would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.hpp"
#include "tabrel.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {
std::atomic<int> threadsLookups{0};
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

}  // namespace
