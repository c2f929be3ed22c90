// SPDX-License-Identifier: MIT
// libcsv building the same table as Tabrel::parseFromFile, through its field
// and row callbacks, from the file read in 1 MiB chunks.
//   peer_libcsv FILE REPS
#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "libcsv_table.hpp"
#include "run_support.hpp"

using namespace bench_support;

namespace {

// Opening the file and setting up the parser and chunk happen in here, so fastestLoad times them
// in every repetition.
Table load(const std::string& path) {
    csv_parser parser;
    if (csv_init(&parser, 0) != 0) {
        std::exit(1);
    }
    libcsv_table::Builder builder;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::exit(1);
    }
    constexpr std::size_t chunkSize = std::size_t{1} << 20;
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    ssize_t n;
    while ((n = ::read(fd, chunk.get(), chunkSize)) > 0) {
        // The parser keeps its state between calls, so a field cut by the end of a chunk continues
        // in the next; a count below n means parsing stopped early.
        if (csv_parse(&parser, chunk.get(), static_cast<std::size_t>(n), libcsv_table::onField, libcsv_table::onRow,
                      &builder) != static_cast<std::size_t>(n)) {
            std::exit(1);
        }
    }
    ::close(fd);
    // Delivers a last row that no line feed ended, so it must come before the table is returned.
    csv_fini(&parser, libcsv_table::onField, libcsv_table::onRow, &builder);
    csv_free(&parser);
    // Returning a member does not move it implicitly; without std::move the table would be copied
    // inside the timed part.
    return std::move(builder.table);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        usage("peer_libcsv FILE REPS");
    }
    std::size_t rows = 0;
    std::size_t fields = 0;
    const double seconds = fastestLoad(
        std::atoi(argv[2]), [&] { return load(argv[1]); }, rows, fields);
    report(rows, fields, seconds);
}
