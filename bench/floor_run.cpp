// SPDX-License-Identifier: MIT
// The floors that tabrel is measured against, for compare.py. Every floor
// knows the answer in advance: the field contents and row boundaries are
// worked out before the clock starts, by a plain byte-at-a-time reader of the
// same dialect, so the timed part is only what any loader must do.
//
//   floor_run read FILE REPS           read the file (1 MiB read(2) calls), then
//                                      construct and destroy the table from the
//                                      known fields; also prints the table's own
//                                      resident size (table_bytes)
//   floor_run construct FILE REPS      construct and destroy the table only
//   floor_run write-rows FILE OUT REPS write the file's bytes to OUT, one
//                                      write(2) per row
//   floor_run write-once FILE OUT REPS the same bytes in one buffered write
//   floor_run write-rows-reading-table FILE OUT REPS
//                                      as write-rows, reading before each
//                                      write every cache line of that row in
//                                      the table (its handles and the bytes
//                                      of fields stored apart): the memory
//                                      any writer of the table must fetch
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "run_support.hpp"

using namespace bench_support;

namespace {

/// Where every field and row lies, with quoted sections already undone.
struct Layout {
    std::string contents;                // all field contents, one after another
    std::vector<std::size_t> fieldEnds;  // end of each field in `contents`
    std::vector<std::size_t> rowWidths;  // fields per row
    std::vector<std::size_t> lineEnds;   // end of each row's line in the text
};

/// Walks the text once, calling field(byte) for each content byte, endField()
/// and endRow(lineEnd) where they end.
template <typename Byte, typename EndField, typename EndRow>
void walk(const std::string& text, char delimiter, Byte byte, EndField endField, EndRow endRow) {
    bool quoted = false;
    bool lineOpen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        lineOpen = true;
        if (quoted) {
            if (c != '"') {
                byte(c);
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                byte('"');
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '\n') {
            endField();
            endRow(i + 1);
            lineOpen = false;
        } else if (c == delimiter) {
            endField();
        } else if (c == '"') {
            quoted = true;
        } else {
            byte(c);
        }
    }
    if (lineOpen) {
        endField();
        endRow(text.size());
    }
}

Layout lay(const std::string& text, char delimiter) {
    // Counted first and filled second, so that every array is allocated once
    // at its size and the heap the timed part allocates from is unfragmented.
    std::size_t bytes = 0;
    std::size_t fields = 0;
    std::size_t rows = 0;
    walk(
        text, delimiter, [&](char) { ++bytes; }, [&] { ++fields; }, [&](std::size_t) { ++rows; });
    Layout layout;
    layout.contents.reserve(bytes);
    layout.fieldEnds.reserve(fields);
    layout.rowWidths.reserve(rows);
    layout.lineEnds.reserve(rows);
    std::size_t width = 0;
    walk(
        text, delimiter, [&](char c) { layout.contents += c; },
        [&] {
            layout.fieldEnds.push_back(layout.contents.size());
            ++width;
        },
        [&](std::size_t lineEnd) {
            layout.rowWidths.push_back(width);
            layout.lineEnds.push_back(lineEnd);
            width = 0;
        });
    return layout;
}

Table construct(const Layout& layout) {
    return constructTable(layout.contents, layout.fieldEnds, layout.rowWidths);
}

void readFile(const std::string& path, char* buffer, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::exit(1);
    }
    while (::read(fd, buffer, size) > 0) {
    }
    ::close(fd);
}

/// Reads every cache line that `row` occupies and returns a value made from
/// them, so that the reads are not optimised away.
std::size_t touch(const std::vector<std::string>& row) {
    std::size_t sum = 0;
    for (const std::string& field : row) {
        sum += field.size();
        if (field.size() > 15) {  // stored apart from its handle
            for (std::size_t at = 0; at < field.size(); at += 64) {
                sum += static_cast<unsigned char>(field[at]);
            }
        }
    }
    return sum;
}

/// Writes the file's bytes to `path`: one write(2) per row, or one for all.
/// With `table`, every row's part of the table is read before its write.
std::size_t writeRows(const std::string& path, const std::string& text, const std::vector<std::size_t>& lineEnds,
                      bool perRow, const Table* table) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        std::exit(1);
    }
    auto writeAll = [fd](const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0) {
                std::exit(1);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    };
    std::size_t sum = 0;
    if (perRow) {
        std::size_t begin = 0;
        for (std::size_t row = 0; row < lineEnds.size(); ++row) {
            if (table != nullptr) {
                sum += touch((*table)[row]);
            }
            writeAll(text.data() + begin, lineEnds[row] - begin);
            begin = lineEnds[row];
        }
    } else {
        writeAll(text.data(), text.size());
    }
    ::close(fd);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usageText =
        "floor_run read|construct FILE REPS | write-rows|write-once|write-rows-reading-table FILE OUT REPS";
    if (argc < 4) {
        usage(usageText);
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    const std::string text = readWholeFile(path);
    const Layout layout = lay(text, ',');
    const std::size_t rows = layout.rowWidths.size();
    const std::size_t fields = layout.fieldEnds.size();
    double seconds = 0;
    std::string extra;
    if (mode == "read" || mode == "construct") {
        const bool withFile = mode == "read";
        constexpr std::size_t chunkSize = std::size_t{1} << 20;
        const std::unique_ptr<char[]> chunk(new char[chunkSize]);
        long tableBytes = 0;
        seconds = fastestTimed(std::atoi(argv[3]), [&] {
            const auto start = std::chrono::steady_clock::now();
            if (withFile) {
                readFile(path, chunk.get(), chunkSize);
            }
            const long before = residentBytes();
            auto table = std::make_unique<Table>(construct(layout));
            const auto built = std::chrono::steady_clock::now();
            // The table's own size: what building it added to the resident
            // size (read outside the timed part).
            tableBytes = std::max(tableBytes, residentBytes() - before);
            const auto counted = std::chrono::steady_clock::now();
            if (table->size() != rows || fieldCount(*table) != fields) {
                std::exit(1);
            }
            table.reset();
            const std::chrono::duration<double> took = (built - start) + (std::chrono::steady_clock::now() - counted);
            return took.count();
        });
        extra = " table_bytes=" + std::to_string(tableBytes);
    } else if ((mode == "write-rows" || mode == "write-once" || mode == "write-rows-reading-table") && argc == 5) {
        const bool perRow = mode != "write-once";
        const Table table = mode == "write-rows-reading-table" ? construct(layout) : Table();
        const Table* reading = table.empty() ? nullptr : &table;
        std::size_t sum = 0;
        seconds =
            fastest(std::atoi(argv[4]), [&] { sum += writeRows(argv[3], text, layout.lineEnds, perRow, reading); });
        extra = " touched=" + std::to_string(sum);
    } else {
        usage(usageText);
    }
    report(rows, fields, seconds, extra);
}
