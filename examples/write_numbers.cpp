// SPDX-License-Identifier: MIT
// Writes a NumberTable: each number from 1 to N with its square, square root
// and reciprocal, one row per number, then prints the file's lines.
//
//   write_numbers OUTPUT [N [SEPARATOR]]
//
//   OUTPUT     the file to write (created or truncated)
//   N          how many rows, 1 to 1000; default 5
//   SEPARATOR  the string between values; default ','
//
// Every value is written as std::to_string writes a double: fixed notation,
// six decimals, the decimal point of the numeric locale in force. A C++
// program starts in the "C" locale, so the point is '.'; a program that
// switches LC_NUMERIC to a locale with a decimal comma gets values such as
// "0,500000", which the writer wraps in double quotes because they hold a
// comma.
// The library reads no numbers back: parse and parseFromFile return the
// written text of each value as a string.
// Exit status: 0 on success, 1 when OUTPUT cannot be written (the library has
// then printed why on std::cerr), 2 on bad arguments.
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "tabrel.hpp"

int main(int argc, char** argv) {
    const char* const usage = "usage: write_numbers OUTPUT [N [SEPARATOR]]";
    if (argc < 2 || argc > 4 || std::string(argv[1]).empty()) {
        std::cerr << usage << '\n';
        return 2;
    }
    const std::string output = argv[1];
    int count = 5;
    if (argc > 2) {
        const std::string text = argv[2];
        if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
            std::cerr << usage << '\n';
            return 2;
        }
        count = std::stoi(text);
        if (count < 1 || count > 1000) {
            std::cerr << usage << '\n';
            return 2;
        }
    }
    const std::string separator = argc > 3 ? argv[3] : ",";

    Tabrel::NumberTable table;
    for (int i = 1; i <= count; ++i) {
        const double x = i;
        table.push_back({x, x * x, std::sqrt(x), 1 / x});
    }
    if (!Tabrel::write(output, table, separator)) {
        return 1;  // the library has said why on std::cerr
    }

    std::cout << "wrote " << table.size() << (table.size() == 1 ? " row" : " rows") << " of 4 values to " << output
              << ":\n";
    std::ifstream written(output);
    for (std::string line; std::getline(written, line);) {
        std::cout << "  " << line << '\n';
    }
    return 0;
}
