// SPDX-License-Identifier: MIT
// A model of the bytes Tabrel::write puts in a file, written for clarity
// rather than speed. The fuzz targets compare the written files with it.
// It spells the always-wrapped bytes out on its own rather than taking the
// library's list (src/bytes.hpp), so that a change there shows as a
// difference; a change to the reader's rules (see the top of src/reader.cpp)
// must come here too.
#ifndef TABREL_TESTS_REFERENCE_WRITER_HPP
#define TABREL_TESTS_REFERENCE_WRITER_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

/// A field is wrapped when it holds a comma, vertical bar, carriage return,
/// line feed or double quote, or the separator (when it has any bytes);
/// inside a wrapped field every double quote is doubled.
inline std::string encodeField(const std::string& field, const std::string& separator) {
    bool wrap = field.find_first_of(",|\r\n\"") != std::string::npos;
    if (!separator.empty() && field.find(separator) != std::string::npos) {
        wrap = true;
    }
    if (!wrap) {
        return field;
    }
    std::string out = "\"";
    for (const char c : field) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

/// One line per row, the fields joined by the separator, each line ended by
/// a line feed.
inline std::string written(const std::vector<std::vector<std::string>>& table, const std::string& separator) {
    std::string out;
    for (const std::vector<std::string>& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i != 0) {
                out += separator;
            }
            out += encodeField(row[i], separator);
        }
        out += '\n';
    }
    return out;
}

}  // namespace reference

#endif  // TABREL_TESTS_REFERENCE_WRITER_HPP
