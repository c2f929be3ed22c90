// SPDX-License-Identifier: MIT
// The writing core behind the two Tabrel::write overloads.
#ifndef TABREL_SRC_WRITER_HPP
#define TABREL_SRC_WRITER_HPP

#include <string>

#include "tabrel.hpp"

namespace tabrel_detail {

class File;

/// Encodes and writes the table's rows with the primitives `Simd`, each row
/// handed to the system before the next is encoded; false when a write
/// fails. Instantiated in writer.cpp for every instruction set, for the
/// table of implementations.
template <typename Simd>
bool writeRows(File& file, const Tabrel::StringTable& table, const std::string& separator);

}  // namespace tabrel_detail

#endif  // TABREL_SRC_WRITER_HPP
