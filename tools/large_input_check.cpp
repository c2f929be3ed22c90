// SPDX-License-Identifier: MIT
// Reads and writes a text larger than 4 GiB, so that positions in the text
// do not fit in 32 bits: parse it in memory, load it from a file, write the
// loaded table back, and check every row and every byte on the way.
//
// The text is made of rows of about 1 MiB in four long fields (one of them
// quoted, with doubled quotes, delimiters and line feeds inside), so that the
// parsed table takes about as much memory as the text: at the peak the
// program holds the text and its table, a little over twice the text size.
//
// Usage: large_input_check [gibibytes] [directory]
//   gibibytes  size of the text, at least 4.1 (default 4.25)
//   directory  where the two files of that size go (default /tmp)
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "reference_writer.hpp"
#include "tabrel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// Row i of the table, the same every time it is asked for.
std::vector<std::string> makeRow(std::size_t i) {
    std::vector<std::string> row;
    row.push_back("row " + std::to_string(i));
    row.emplace_back(262144 + i % 1000, static_cast<char>('a' + i % 26));
    std::string quoted;
    const std::string piece = "say \"hi\", then|\nnext " + std::to_string(i % 7) + ";";
    while (quoted.size() < 262144) {
        quoted += piece;
    }
    row.push_back(quoted);
    std::string digits(500000 - i % 512, '0');
    for (std::size_t k = 0; k < digits.size(); k += 97) {
        digits[k] = static_cast<char>('0' + (i + k) % 10);
    }
    row.push_back(digits);
    return row;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "large_input_check: FAILED: %s\n", what.c_str());
    std::exit(1);
}

/// Every row of `table` must be the row makeRow gives.
void checkTable(const Tabrel::StringTable& table, std::size_t rows, const char* how) {
    if (table.size() != rows) {
        fail(std::string(how) + ": " + std::to_string(table.size()) + " rows instead of " + std::to_string(rows));
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (table[i] != makeRow(i)) {
            fail(std::string(how) + ": row " + std::to_string(i) + " differs");
        }
    }
}

/// Whether two files hold the same bytes.
bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount()) {
            return false;
        }
        if (first.gcount() == 0) {
            return first.eof() && second.eof();
        }
        if (!std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) {
            return false;
        }
    }
}

void report(const char* step, double secs, std::uint64_t bytes) {
    std::printf("%-34s %8.2f s  %6.2f GB/s\n", step, secs, static_cast<double>(bytes) / secs / 1e9);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double gibibytes = argc > 1 ? std::atof(argv[1]) : 4.25;
    const std::string dir = argc > 2 ? argv[2] : "/tmp";
    if (gibibytes < 4.1) {
        fail("the text must be larger than 4 GiB (at least 4.1)");
    }
    const auto target = static_cast<std::uint64_t>(gibibytes * 1073741824.0);
    const std::string original = dir + "/tabrel-large-input.csv";
    const std::string rewritten = dir + "/tabrel-large-input-rewritten.csv";

    // The text, as the writer encodes each row.
    auto start = Clock::now();
    std::string text;
    text.reserve(target + (2u << 20));
    std::size_t rows = 0;
    while (text.size() < target) {
        text += reference::written({makeRow(rows)}, ",");
        ++rows;
    }
    const std::uint64_t size = text.size();
    if (size <= (std::uint64_t{1} << 32)) {
        fail("the text is not larger than 4 GiB");
    }
    std::printf("text: %llu bytes (%.2f GiB), %zu rows\n", static_cast<unsigned long long>(size),
                static_cast<double>(size) / 1073741824.0, rows);
    report("generate", seconds(start), size);
    {
        std::ofstream out(original, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            fail("cannot write " + original);
        }
    }

    // Twice: the first run also pays for the system handing out fresh pages
    // for the table, the second finds most of them with the allocator.
    for (const char* step : {"parse (in memory)", "parse (in memory, again)"}) {
        start = Clock::now();
        const Tabrel::StringTable table = Tabrel::parse(text, ',');
        report(step, seconds(start), size);
        checkTable(table, rows, "parse");
    }
    text.clear();
    text.shrink_to_fit();

    Tabrel::StringTable table;
    start = Clock::now();
    if (!Tabrel::parseFromFile(original, table, ',')) {
        fail("parseFromFile returned false");
    }
    report("parseFromFile", seconds(start), size);
    checkTable(table, rows, "parseFromFile");

    start = Clock::now();
    if (!Tabrel::write(rewritten, table, ",")) {
        fail("write returned false");
    }
    report("write", seconds(start), size);
    if (!sameFiles(original, rewritten)) {
        fail("the rewritten file differs from the original");
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS: %.2f GiB\n", static_cast<double>(usage.ru_maxrss) / 1048576.0);
    std::remove(original.c_str());
    std::remove(rewritten.c_str());
    std::printf("large_input_check: OK: %zu rows of %llu bytes read twice, written back byte for byte\n", rows,
                static_cast<unsigned long long>(size));
    return 0;
}
