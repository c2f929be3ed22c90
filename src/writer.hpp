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

/// The bytes of a file that is written line by line, held before anything
/// is opened: every line one after another, each ended by its line feed,
/// and where each line ends.
struct RenderedLines {
    std::string bytes;
    std::vector<std::size_t> lineEnds;
};

/// The file that writing a NumberTable gives: each value as std::to_string
/// renders it in the numeric locale in force, each field encoded as the
/// string writer encodes it. The buffer is sized once, to the file's size
/// (give or take a byte for a value that is a hair below a power of ten,
/// and two for each value that the separator could be found in), so that
/// running out of memory raises std::bad_alloc here, before the file is
/// touched.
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
