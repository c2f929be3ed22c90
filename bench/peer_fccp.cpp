// SPDX-License-Identifier: MIT
// fast-cpp-csv-parser building the same table as Tabrel::parseFromFile. Its
// column count is fixed at compile time and it splits lines before fields, so
// it reads only files whose rows all have one known width and whose quoted
// fields hold no line feed.
//   peer_fccp FILE COLUMNS REPS     (COLUMNS: 10 or 200)
#include <libfccp/csv.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "run_support.hpp"

using namespace bench_support;

namespace {

template <unsigned Columns, std::size_t... I>
Table load(const std::string& path, std::index_sequence<I...>) {
    io::CSVReader<Columns, io::trim_chars<>, io::double_quote_escape<',', '"'>> reader(path);
    Table table;
    std::vector<std::string> row(Columns);
    while (reader.read_row(row[I]...)) {
        table.push_back(std::move(row));
        row.resize(Columns);
    }
    return table;
}

template <unsigned Columns>
void run(const std::string& path, int repetitions) {
    std::size_t rows = 0;
    std::size_t fields = 0;
    const double seconds = fastestLoad(
        repetitions, [&] { return load<Columns>(path, std::make_index_sequence<Columns>()); }, rows, fields);
    report(rows, fields, seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        usage("peer_fccp FILE COLUMNS REPS");
    }
    const std::string columns = argv[2];
    if (columns == "10") {
        run<10>(argv[1], std::atoi(argv[3]));
    } else if (columns == "200") {
        run<200>(argv[1], std::atoi(argv[3]));
    } else {
        usage("peer_fccp FILE 10|200 REPS");
    }
}
