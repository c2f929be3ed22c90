// SPDX-License-Identifier: MIT
// Small texts: the cost of one call on a text of 1 to 100 rows, against a
// floor and libcsv measured in the same run.
//
//   small_run [ROUNDS]            the table of bench/README.md ("Small texts")
//   small_run profile SHAPE CALLS [floor]
//                                 only Tabrel::parse of SHAPE (such as 1x2),
//                                 or the floor, CALLS times: for callgrind
//
// Each contender builds the same StringTable from the same text, and is
// checked to give the table the floor gives before it is timed:
//   - floor: the table constructed from field contents and row widths known
//     in advance (each row and field allocated once at its size);
//   - Tabrel::parse, through the shared library;
//   - libcsv (where it is built in): csv_init, csv_parse and csv_fini filling
//     a StringTable through its callbacks, each row reserved as wide as the
//     one before;
//   - from a file: the floor opens, reads and closes the file and constructs
//     the table; "open + read + close" is the system's part of that alone;
//     Tabrel::parseFromFile does the whole load.
// A round times every contender once, in an order that turns from round to
// round; a time is a batch of calls long enough for the clock (about a
// millisecond) divided by its calls, and a contender's figure is the median
// of its rounds. Ratios are of medians from the same rounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if defined(TABREL_BENCH_HAVE_LIBCSV)
#include <csv.h>

#include "libcsv_table.hpp"
#endif

#include "run_support.hpp"
#include "tabrel.hpp"

using bench_support::Table;

namespace {

struct Shape {
    std::size_t rows;
    std::size_t fields;
    std::string name() const { return std::to_string(rows) + "x" + std::to_string(fields); }
};

const Shape shapes[] = {{1, 2}, {1, 10}, {10, 10}, {100, 10}};

/// A text of the shape: short numeric-like fields of 1 to 6 bytes, every
/// line ended by a line feed; and the table it holds.
std::string textOf(const Shape& shape, Table& table) {
    std::string text;
    unsigned seed = 12345;
    table.clear();
    for (std::size_t r = 0; r < shape.rows; ++r) {
        std::vector<std::string>& row = table.emplace_back();
        for (std::size_t f = 0; f < shape.fields; ++f) {
            seed = seed * 1103515245u + 12345u;
            std::string field = std::to_string(seed >> 8).substr(0, 1 + (seed >> 4) % 6);
            text += (f == 0 ? "" : ",") + field;
            row.push_back(field);
        }
        text += '\n';
    }
    return text;
}

/// What the floor knows in advance: every field's content and every row's
/// width.
struct Layout {
    std::string contents;
    std::vector<std::size_t> fieldEnds;
    std::vector<std::size_t> rowWidths;
};

Layout layoutOf(const Table& table) {
    Layout layout;
    for (const auto& row : table) {
        layout.rowWidths.push_back(row.size());
        for (const auto& field : row) {
            layout.contents += field;
            layout.fieldEnds.push_back(layout.contents.size());
        }
    }
    return layout;
}

Table construct(const Layout& layout) {
    return bench_support::constructTable(layout.contents, layout.fieldEnds, layout.rowWidths);
}

/// Opens, reads and closes the file; the bytes read.
std::size_t readSmallFile(const std::string& path, std::string& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        std::exit(1);
    }
    std::size_t size = 0;
    ssize_t n;
    while ((n = ::read(fd, &buffer[size], buffer.size() - size)) > 0) {
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return size;
}

#if defined(TABREL_BENCH_HAVE_LIBCSV)
Table libcsvParse(const std::string& text) {
    csv_parser parser;
    if (csv_init(&parser, 0) != 0) {
        std::exit(1);
    }
    libcsv_table::Builder builder;
    if (csv_parse(&parser, text.data(), text.size(), libcsv_table::onField, libcsv_table::onRow, &builder) !=
        text.size()) {
        std::exit(1);
    }
    csv_fini(&parser, libcsv_table::onField, libcsv_table::onRow, &builder);
    csv_free(&parser);
    return std::move(builder.table);
}
#endif

struct Contender {
    std::string name;
    std::function<std::size_t()> call;  // one call; returns something of its result, so it is kept
    std::vector<double> nanoseconds;    // per call, one a round
};

/// The median of one contender's rounds.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Calls a batch of `calls`, returns nanoseconds per call.
double timeBatch(const std::function<std::size_t()>& call, std::size_t calls, std::size_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < calls; ++i) {
        sink += call();
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(calls);
}

void check(const Table& got, const Table& expected, const std::string& who) {
    if (got != expected) {
        std::fprintf(stderr, "%s gives another table\n", who.c_str());
        std::exit(1);
    }
}

std::string formatTime(double ns) {
    char text[32];
    if (ns >= 1000) {
        std::snprintf(text, sizeof text, "%.2f µs", ns / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    }
    return text;
}

int profile(const std::string& name, std::size_t calls, bool floor) {
    for (const Shape& shape : shapes) {
        if (shape.name() == name) {
            Table table;
            const std::string text = textOf(shape, table);
            const Layout layout = layoutOf(table);
            std::size_t sink = 0;
            for (std::size_t i = 0; i < calls; ++i) {
                sink += floor ? construct(layout).size() : Tabrel::parse(text, ',').size();
            }
            return sink == calls * shape.rows ? 0 : 1;
        }
    }
    bench_support::usage("small_run profile 1x2|1x10|10x10|100x10 CALLS [floor]");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "profile") {
        if (argc != 4 && argc != 5) {
            bench_support::usage("small_run profile SHAPE CALLS [floor]");
        }
        return profile(argv[2], static_cast<std::size_t>(std::atol(argv[3])), argc == 5);
    }
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 21;
    const std::string path = "/tmp/tabrel-small-run-" + std::to_string(::getpid()) + ".csv";
    std::printf("| per call (median of %d rounds) | %s |\n|---|", rounds, "1 x 2 | 1 x 10 | 10 x 10 | 100 x 10");
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    std::vector<std::vector<Contender>> all;
    std::size_t sink = 0;
    for (const Shape& shape : shapes) {
        Table expected;
        const std::string text = textOf(shape, expected);
        const Layout layout = layoutOf(expected);
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
        std::string buffer(text.size() + 1, '\0');
        std::vector<Contender> contenders;
        contenders.push_back({"floor", [&] { return construct(layout).size(); }, {}});
        contenders.push_back({"Tabrel::parse", [&] { return Tabrel::parse(text, ',').size(); }, {}});
#if defined(TABREL_BENCH_HAVE_LIBCSV)
        contenders.push_back({"libcsv", [&] { return libcsvParse(text).size(); }, {}});
#endif
        contenders.push_back({"floor from a file",
                              [&] {
                                  readSmallFile(path, buffer);
                                  return construct(layout).size();
                              },
                              {}});
        contenders.push_back({"open + read + close", [&] { return readSmallFile(path, buffer); }, {}});
        contenders.push_back({"Tabrel::parseFromFile",
                              [&] {
                                  Table table;
                                  if (!Tabrel::parseFromFile(path, table, ',')) {
                                      std::exit(1);
                                  }
                                  return table.size();
                              },
                              {}});
        // Every answer checked before anything is timed.
        check(construct(layout), expected, "the floor");
        check(Tabrel::parse(text, ','), expected, "Tabrel::parse");
#if defined(TABREL_BENCH_HAVE_LIBCSV)
        check(libcsvParse(text), expected, "libcsv");
#endif
        Table fromFile;
        if (!Tabrel::parseFromFile(path, fromFile, ',')) {
            return 1;
        }
        check(fromFile, expected, "Tabrel::parseFromFile");
        // A batch of about a millisecond, from a first measure.
        std::vector<std::size_t> batch;
        for (Contender& c : contenders) {
            const double ns = std::max(1.0, timeBatch(c.call, 1000, sink));
            batch.push_back(std::max<std::size_t>(10, static_cast<std::size_t>(1e6 / ns)));
        }
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < contenders.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(round)) % contenders.size();
                contenders[i].nanoseconds.push_back(timeBatch(contenders[i].call, batch[i], sink));
            }
        }
        all.push_back(std::move(contenders));
    }
    std::remove(path.c_str());
    const std::size_t count = all.front().size();
    const auto find = [&](std::size_t shape, const std::string& name) {
        for (const Contender& c : all[shape]) {
            if (c.name == name) {
                return median(c.nanoseconds);
            }
        }
        return 0.0;
    };
    for (std::size_t k = 0; k < count; ++k) {
        std::printf("| %s |", all.front()[k].name.c_str());
        for (std::size_t s = 0; s < all.size(); ++s) {
            std::printf(" %s |", formatTime(median(all[s][k].nanoseconds)).c_str());
        }
        std::printf("\n");
    }
    const auto ratioRow = [&](const char* label, const std::string& a, const std::string& b) {
        std::printf("| %s |", label);
        for (std::size_t s = 0; s < all.size(); ++s) {
            std::printf(" %.2fx |", find(s, a) / find(s, b));
        }
        std::printf("\n");
    };
    ratioRow("parse / floor", "Tabrel::parse", "floor");
#if defined(TABREL_BENCH_HAVE_LIBCSV)
    ratioRow("parse / libcsv", "Tabrel::parse", "libcsv");
#endif
    ratioRow("parseFromFile / its floor", "Tabrel::parseFromFile", "floor from a file");
    ratioRow("open + read + close / parseFromFile", "open + read + close", "Tabrel::parseFromFile");
    return sink != 0 ? 0 : 1;
}
