// SPDX-License-Identifier: MIT
// Writes a table whose file is larger than 2 GiB, so that the file's size
// and its offsets do not fit in a 32-bit off_t, checks the file's size, and
// reads it back, every row checked. On a 32-bit system it shows the library
// built with 64-bit file offsets; scripts/ci-platforms runs it in its i386
// run.
//
// Every field but a row's first is made of double quotes, which the writer
// doubles: the table in memory is a little over half the file, so that a
// 32-bit process holds it, once when it is written and once when it is read
// back (the written table is freed before the read).
//
// Usage: large_file_check [gibibytes] [directory]
//   gibibytes  size of the file, more than 2 (default 2.25)
//   directory  where the file goes (default /tmp); when it has too little
//              room the check is skipped, with a line that says so
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tabrel.hpp"

namespace {

constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;

/// Row i of the table, the same every time it is asked for: its number and
/// two fields of quotes with a letter somewhere in each.
std::vector<std::string> makeRow(std::size_t i) {
    std::vector<std::string> row{std::to_string(i)};
    for (std::size_t k = 0; k < 2; ++k) {
        std::string quotes(std::size_t{1} << 18 | (i * 7 + k) % 4096, '"');
        quotes[(i * 131 + k) % quotes.size()] = static_cast<char>('a' + (i + k) % 26);
        row.push_back(std::move(quotes));
    }
    return row;
}

/// The bytes Tabrel::write gives the row with the separator ",": a field of
/// quotes is wrapped, each quote doubled.
std::uint64_t writtenSize(const std::vector<std::string>& row) {
    std::uint64_t size = row[0].size() + 1;  // the number and the line feed
    for (std::size_t k = 1; k < row.size(); ++k) {
        size += 1 + 2 + 2 * row[k].size() - 1;  // the separator, the wrapping quotes, one letter not doubled
    }
    return size;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "large_file_check: FAILED: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const double gibibytes = argc > 1 ? std::atof(argv[1]) : 2.25;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    if (gibibytes <= 2) {
        fail("the file must be larger than 2 GiB");
    }
    const auto target = static_cast<std::uint64_t>(gibibytes * static_cast<double>(gibibyte));
    struct statvfs room {};
    if (::statvfs(dir.c_str(), &room) != 0) {
        fail("cannot look at " + dir);
    }
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (free < target + gibibyte / 4) {
        std::printf("large_file_check: skipped: %s has %.2f GiB free, the file needs %.2f GiB and a little more\n",
                    dir.c_str(), static_cast<double>(free) / static_cast<double>(gibibyte),
                    static_cast<double>(target) / static_cast<double>(gibibyte));
        return 0;
    }
    const std::string path = dir + "/tabrel-large-file.csv";

    std::uint64_t size = 0;
    std::size_t rows = 0;
    {
        Tabrel::StringTable table;
        while (size < target) {
            table.push_back(makeRow(rows));
            size += writtenSize(table.back());
            ++rows;
        }
        if (!Tabrel::write(path, table, ",")) {
            std::remove(path.c_str());
            fail("write returned false");
        }
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        fail("cannot look at " + path);
    }
    if (static_cast<std::uint64_t>(status.st_size) != size) {
        std::remove(path.c_str());
        fail("the file holds " + std::to_string(status.st_size) + " bytes instead of " + std::to_string(size));
    }

    Tabrel::StringTable read;
    const bool loaded = Tabrel::parseFromFile(path, read, ',');
    std::remove(path.c_str());
    if (!loaded) {
        fail("parseFromFile returned false");
    }
    if (read.size() != rows) {
        fail(std::to_string(read.size()) + " rows read instead of " + std::to_string(rows));
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (read[i] != makeRow(i)) {
            fail("row " + std::to_string(i) + " differs");
        }
    }
    std::printf("large_file_check: OK: %zu rows, %llu bytes (%.2f GiB) written and read back, with a %zu-bit size_t\n",
                rows, static_cast<unsigned long long>(size), static_cast<double>(size) / static_cast<double>(gibibyte),
                8 * sizeof(std::size_t));
    return 0;
}
