// SPDX-License-Identifier: MIT
// The writing core behind the two Tabrel::write overloads.
#ifndef TABREL_SRC_WRITER_HPP
#define TABREL_SRC_WRITER_HPP

#include <string>

#include "tabrel.hpp"

namespace tabrel_detail {

class File;

// The row loop once per instruction set (writer.cpp), for the table of
// implementations: encodes and writes the table's rows, each handed to the
// system before the next is encoded; false when a write fails.
bool writeRowsScalar(File& file, const Tabrel::StringTable& table, const std::string& separator);
bool writeRowsSse2(File& file, const Tabrel::StringTable& table, const std::string& separator);

}  // namespace tabrel_detail

#endif  // TABREL_SRC_WRITER_HPP
