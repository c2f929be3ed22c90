// SPDX-License-Identifier: MIT
// libcsv's field and row callbacks building a StringTable, each row reserved
// as wide as the one before, for the programs that measure libcsv.
#ifndef TABREL_BENCH_LIBCSV_TABLE_HPP
#define TABREL_BENCH_LIBCSV_TABLE_HPP

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "run_support.hpp"

namespace libcsv_table {

struct Builder {
    bench_support::Table table;
    std::vector<std::string> row;
    std::size_t width = 0;
};

inline void onField(void* data, std::size_t size, void* context) {
    static_cast<Builder*>(context)->row.emplace_back(static_cast<const char*>(data), size);
}

inline void onRow(int, void* context) {
    auto& builder = *static_cast<Builder*>(context);
    builder.width = builder.row.size();
    builder.table.push_back(std::move(builder.row));
    builder.row.clear();
    builder.row.reserve(builder.width);
}

}  // namespace libcsv_table

#endif  // TABREL_BENCH_LIBCSV_TABLE_HPP
