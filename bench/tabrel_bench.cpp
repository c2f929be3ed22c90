// SPDX-License-Identifier: MIT
// Google Benchmark: parse, parseFromFile, both writes and number rendering.
//
// The reading and string-writing benchmarks run on the files gen_data.py
// writes (directory TABREL_BENCH_DATA, else bench/data) and fail when a
// table's row count differs from manifest.tsv. Run, for example:
//   python3 bench/gen_data.py bench/data --small
//   build/bench/bench/tabrel_bench --benchmark_filter=Number
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "number.hpp"
#include "run_support.hpp"
#include "tabrel.hpp"

namespace {

using bench_support::readWholeFile;

// Times reading, writing and number rendering, checking results so that a fast but wrong run is
// reported as an error. A benchmark that reads a dataset gets its index into this array from the
// registrations at the end; dataset() turns that index into a path and an expected row count, and
// a false return must end the benchmark. Setup and the larger checks stay outside the timed loop,
// and setRates() runs after it, when the iteration count is complete. The number benchmarks need
// no dataset: sampleValues() generates their input. Adding a name here also means raising the
// upper bound of the DenseRange calls.
const char* const datasets[] = {"numeric", "text", "short", "wide"};

std::string dataDirectory() {
    const char* fromEnvironment = std::getenv("TABREL_BENCH_DATA");
    return fromEnvironment != nullptr ? fromEnvironment : TABREL_BENCH_DEFAULT_DATA;
}

/// Rows of each dataset, as manifest.tsv lists them (empty when missing).
const std::map<std::string, std::size_t>& expectedRows() {
    // Built on the first call and kept for the whole process, so later changes to the manifest or
    // the environment variable are not seen.
    static const std::map<std::string, std::size_t> rows = [] {
        std::map<std::string, std::size_t> result;
        std::ifstream manifest(dataDirectory() + "/manifest.tsv");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string name;
            std::size_t count = 0;
            // An empty line is harmless: line[0] then reads the terminating null, and the
            // extraction fails. A name listed twice keeps its last count.
            if (line[0] != '#' && fields >> name >> count) {
                result[name] = count;
            }
        }
        return result;
    }();
    return rows;
}

/// The dataset's path and row count, or false after failing the benchmark.
bool dataset(benchmark::State& state, std::string& path, std::size_t& rows) {
    const std::string name = datasets[state.range(0)];
    state.SetLabel(name);
    const auto found = expectedRows().find(name);
    if (found == expectedRows().end()) {
        state.SkipWithError(("no " + name + " in " + dataDirectory() + "/manifest.tsv: run gen_data.py").c_str());
        return false;
    }
    path = dataDirectory() + "/" + name + ".csv";
    rows = found->second;
    return true;
}

// Both totals cover the whole run: 10 iterations over 1000 rows in 2 seconds show as 5000 rows per
// second.
void setRates(benchmark::State& state, std::size_t bytes, std::size_t rows) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
}

void BM_Parse(benchmark::State& state) {
    std::string path;
    std::size_t rows = 0;
    if (!dataset(state, path, rows)) {
        return;
    }
    const std::string text = readWholeFile(path);
    for (auto _ : state) {
        // The table lives inside the loop body, so destroying it is part of the measured time.
        const Tabrel::StringTable table = Tabrel::parse(text, ',');
        if (table.size() != rows) {
            state.SkipWithError("wrong row count");
            // SkipWithError does not leave the loop by itself, so the return is needed.
            return;
        }
    }
    setRates(state, text.size(), rows);
}

void BM_ParseFromFile(benchmark::State& state) {
    std::string path;
    std::size_t rows = 0;
    if (!dataset(state, path, rows)) {
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        Tabrel::StringTable table;
        if (!Tabrel::parseFromFile(path, table, ',') || table.size() != rows) {
            state.SkipWithError("load failed or wrong row count");
            return;
        }
        // Opening at the end makes tellg() give the file size without reading the contents.
        bytes = static_cast<std::size_t>(std::ifstream(path, std::ios::ate | std::ios::binary).tellg());
    }
    setRates(state, bytes, rows);
}

// Counts every line feed, including those inside quoted fields, so for text the result can exceed
// the row count. That is why BM_WriteStrings only rejects too few, while BM_WriteNumbers, whose
// values hold none, wants an exact match.
std::size_t lineFeeds(const std::string& path) {
    const std::string text = readWholeFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

void BM_WriteStrings(benchmark::State& state) {
    std::string path;
    std::size_t rows = 0;
    if (!dataset(state, path, rows)) {
        return;
    }
    Tabrel::StringTable table;
    if (!Tabrel::parseFromFile(path, table, ',')) {
        state.SkipWithError("cannot load the dataset");
        return;
    }
    // A separate file beside the dataset, so the input stays intact for the comparison after the
    // loop.
    const std::string out = path + ".written";
    for (auto _ : state) {
        if (!Tabrel::write(out, table, ",")) {
            state.SkipWithError("write failed");
            return;
        }
    }
    // The datasets are in written form: the copy must match byte for byte.
    const std::string written = readWholeFile(out);
    if (written != readWholeFile(path) || lineFeeds(out) < rows) {
        // No return here, so the written copy is still removed below.
        state.SkipWithError("written file differs from the dataset");
    }
    std::remove(out.c_str());
    setRates(state, written.size(), rows);
}

/// Values as tables hold them: two thirds of ordinary size, the rest spread
/// over a wide range of magnitudes.
std::vector<double> sampleValues(std::size_t count) {
    // The fixed seed repeats the sequence on every call, which gives BM_AppendNumber and
    // BM_ToString identical values to render.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Indexes 2, 5, 8 and so on take the wide branch. The shift leaves 53 bits, which a double
        // holds exactly, and ldexp scales them by 2^0 down to 2^-79: 3 with exponent -2 becomes
        // 0.75.
        values[i] = i % 3 != 2 ? ordinary(random)
                               : std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
    }
    return values;
}

void BM_WriteNumbers(benchmark::State& state) {
    const std::size_t rows = 100'000;
    const std::vector<double> values = sampleValues(rows * 10);
    Tabrel::NumberTable table(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        // Row r takes the ten values from index 10r, so row 2 holds values 20 to 29.
        table[r].assign(values.begin() + static_cast<long>(r * 10), values.begin() + static_cast<long>(r * 10 + 10));
    }
    // The data directory must exist even though no dataset is read from it.
    const std::string out = dataDirectory() + "/numbers.written";
    for (auto _ : state) {
        if (!Tabrel::write(out, table, ",")) {
            state.SkipWithError("write failed");
            return;
        }
    }
    const std::size_t bytes = readWholeFile(out).size();
    if (lineFeeds(out) != rows) {
        state.SkipWithError("wrong row count written");
    }
    std::remove(out.c_str());
    setRates(state, bytes, rows);
}

// Number rendering against std::to_string on the same values; both must
// give the same bytes, checked before timing.
constexpr std::size_t numberCount = 100'000;

void BM_AppendNumber(benchmark::State& state) {
    const std::vector<double> values = sampleValues(numberCount);
    const std::string point = tabrel_detail::currentDecimalPoint();
    for (const double value : values) {
        std::string text;
        tabrel_detail::appendNumber(text, value, point, tabrel_detail::Rounding::toNearest);
        if (text != std::to_string(value)) {
            state.SkipWithError("appendNumber differs from std::to_string");
            return;
        }
    }
    std::string text;
    for (auto _ : state) {
        for (const double value : values) {
            // appendNumber adds to the end of the text, so without this the string would grow with
            // every value.
            text.clear();
            tabrel_detail::appendNumber(text, value, point, tabrel_detail::Rounding::toNearest);
            benchmark::DoNotOptimize(text.data());
        }
    }
    // An item is one number, so each iteration counts 100,000 of them.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_ToString(benchmark::State& state) {
    const std::vector<double> values = sampleValues(numberCount);
    std::string text;
    for (auto _ : state) {
        for (const double value : values) {
            text = std::to_string(value);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

}  // namespace

// DenseRange includes both ends, so the indexes 0 to 3 cover the four datasets.
BENCHMARK(BM_Parse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFromFile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStrings)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToString)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
