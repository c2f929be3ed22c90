// SPDX-License-Identifier: MIT
// The writing core behind the two Tabrel::write overloads.
#ifndef TABREL_SRC_WRITER_HPP
#define TABREL_SRC_WRITER_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "tabrel.hpp"

namespace tabrel_detail {

class File;

/// The bytes of a NumberTable's file, held before anything is opened: each
/// row's line one after another, each ended by its line feed. No index of
/// the lines is kept (8 bytes a line would be most of a file of short
/// rows): each is found in the bytes when it is written, from the line
/// feeds its row holds.
struct RenderedLines {
    const Tabrel::NumberTable& table;  ///< the rows the lines are of
    std::string bytes;                 ///< the file's bytes
    std::size_t separatorFeeds;        ///< line feeds in the separator
    std::size_t pointFeeds;            ///< line feeds in the decimal point
};

/// The file that writing a NumberTable gives: each value as std::to_string
/// renders it, in the numeric locale and the rounding mode in force, each
/// field encoded as the string writer encodes it. The buffer is sized once,
/// so that running out of memory raises std::bad_alloc here, before the
/// file is touched: never short of the file's size, and over it by at most
/// one byte for each value a hair below a power of ten (where rounding to
/// six decimals may give one more integer digit).
RenderedLines renderNumbers(const Tabrel::NumberTable& table, const std::string& separator);

/// Writes the lines as writeRows below writes rows: each handed to the system
/// before the next, the file cut back to whole lines when a write fails;
/// false then.
bool writeRendered(File& file, const RenderedLines& lines);

/// Encodes and writes the table's rows with the primitives `Simd`, each row
/// handed to the system before the next is encoded; false when a write
/// fails. Instantiated in writer.cpp for every instruction set, for the
/// table of implementations.
template <typename Simd>
bool writeRows(File& file, const Tabrel::StringTable& table, const std::string& separator);

}  // namespace tabrel_detail

#endif  // TABREL_SRC_WRITER_HPP
