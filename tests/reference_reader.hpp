// SPDX-License-Identifier: MIT
// A model of how Tabrel reads delimited text, written for clarity rather than
// speed: one byte per step, two named states, and the end of the text as its
// own step. The library's reader must agree with it on every input; the tests
// and the fuzz targets compare the two.
#ifndef TABREL_TESTS_REFERENCE_READER_HPP
#define TABREL_TESTS_REFERENCE_READER_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

using Table = std::vector<std::vector<std::string>>;

inline Table read(const std::string& text, char delimiter) {
    enum class State {
        Unquoted,  // outside a quoted section
        Quoted,    // inside a quoted section
    };
    State state = State::Unquoted;
    Table table;
    std::vector<std::string> row;
    std::string field;
    bool lineOpen = false;  // a byte has been read since the last row ended

    const auto endField = [&] {
        row.push_back(field);
        field.clear();
    };
    const auto endRow = [&] {
        endField();
        table.push_back(row);
        row.clear();
        lineOpen = false;
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        lineOpen = true;
        switch (state) {
            case State::Unquoted:
                // Tested in this order: line feed, then the delimiter, then
                // the double quote.
                if (c == '\n') {
                    endRow();
                } else if (c == delimiter) {
                    endField();
                } else if (c == '"') {
                    state = State::Quoted;
                } else {
                    field += c;
                }
                break;
            case State::Quoted:
                if (c == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';  // a doubled double quote: both consumed
                        ++i;
                    } else {
                        state = State::Unquoted;  // closes; the next byte is read outside
                    }
                } else {
                    field += c;  // line feeds and delimiters included
                }
                break;
        }
    }

    // The end of the text ends a last line that holds any byte, in either
    // state: an unclosed quoted section keeps everything up to here.
    if (lineOpen) {
        endRow();
    }
    return table;
}

}  // namespace reference

#endif  // TABREL_TESTS_REFERENCE_READER_HPP
