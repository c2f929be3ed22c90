// SPDX-License-Identifier: MIT
// Helpers shared by the comparison programs: timing, resident size, reading
// a whole file, and the one output line that compare.py reads.
#ifndef TABREL_BENCH_RUN_SUPPORT_HPP
#define TABREL_BENCH_RUN_SUPPORT_HPP

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace bench_support {

using Table = std::vector<std::vector<std::string>>;

/// The resident size of this process now, in bytes.
inline long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

/// The file's bytes, in one allocation of their size (no freed growth
/// buffers left in the heap that the timed part then allocates from).
inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    return text;
}

/// Runs `once` `repetitions` times and returns the fastest run in seconds.
template <typename Once>
double fastest(int repetitions, Once once) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        once();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

/// As fastest, for a `once` that returns the seconds it took.
template <typename Once>
double fastestTimed(int repetitions, Once once) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        best = std::min(best, once());
    }
    return best;
}

inline std::size_t fieldCount(const Table& table);

/// The table of the fields whose contents lie one after another in
/// `contents`, each ending at its entry of `fieldEnds`, in rows of
/// `rowWidths` fields: every row and field allocated exactly once at its
/// size, as the floors build it. Not inlined, so that profilers can
/// attribute its cost.
[[gnu::noinline]] inline Table constructTable(const std::string& contents, const std::vector<std::size_t>& fieldEnds,
                                              const std::vector<std::size_t>& rowWidths) {
    Table table;
    table.reserve(rowWidths.size());
    const char* const bytes = contents.data();
    std::size_t field = 0;
    std::size_t begin = 0;
    for (const std::size_t width : rowWidths) {
        std::vector<std::string>& row = table.emplace_back();
        row.reserve(width);
        for (std::size_t i = 0; i < width; ++i, ++field) {
            const std::size_t end = fieldEnds[field];
            row.emplace_back(bytes + begin, end - begin);
            begin = end;
        }
    }
    return table;
}

/// Runs `load`, which returns a Table, `repetitions` times and returns the
/// fastest run in seconds. Building and destroying the table are timed;
/// counting its rows and fields into `rows` and `fields` between the two is
/// not, as floor_run times its own table. `destroySeconds`, when given, gets
/// the part of the fastest run spent destroying the table.
template <typename Load>
double fastestLoad(int repetitions, Load load, std::size_t& rows, std::size_t& fields,
                   double* destroySeconds = nullptr) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto table = std::make_unique<Table>(load());
        const auto built = std::chrono::steady_clock::now();
        rows = table->size();
        fields = fieldCount(*table);
        const auto counted = std::chrono::steady_clock::now();
        table.reset();
        const std::chrono::duration<double> destroyed = std::chrono::steady_clock::now() - counted;
        const std::chrono::duration<double> took = (built - start) + destroyed;
        if (took.count() < best) {
            best = took.count();
            if (destroySeconds != nullptr) {
                *destroySeconds = destroyed.count();
            }
        }
    }
    return best;
}

inline std::size_t fieldCount(const Table& table) {
    std::size_t fields = 0;
    for (const auto& row : table) {
        fields += row.size();
    }
    return fields;
}

/// The line compare.py reads: counts to check and the fastest time.
inline void report(std::size_t rows, std::size_t fields, double seconds, const std::string& extra = "") {
    std::printf("rows=%zu fields=%zu seconds=%.6f%s\n", rows, fields, seconds, extra.c_str());
}

[[noreturn]] inline void usage(const char* text) {
    std::fprintf(stderr, "usage: %s\n", text);
    std::exit(2);
}

}  // namespace bench_support

#endif  // TABREL_BENCH_RUN_SUPPORT_HPP
