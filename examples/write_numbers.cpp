// SPDX-License-Identifier: MIT
// Writes a NumberTable: each number from 1 to N with its square, square root
// and reciprocal, one row per number, then prints the file's lines.
//
//   write_numbers OUTPUT [N [SEPARATOR]]
//   write_numbers -h | --help
//
//   OUTPUT      the file to write (created or truncated)
//   N           how many rows, 1 to 1000; default 5
//   SEPARATOR   the string between values; default ','
//   -h, --help  print the usage and exit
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
// then printed why on std::cerr), 2 on bad arguments (with the reason and the
// usage line on std::cerr).
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "tabrel.hpp"

namespace {

const char* const usage = "usage: write_numbers OUTPUT [N [SEPARATOR]]";

const char* const help =
    "Writes N rows of numbers (x, x squared, its square root, 1/x) to OUTPUT and prints them.\n"
    "  OUTPUT      the file to write, created or truncated\n"
    "  N           how many rows, 1 to 1000; default 5\n"
    "  SEPARATOR   the string between values; default ','\n"
    "  -h, --help  print this help and exit\n";

/// Why the command line is not valid, or an empty string; sets `count`.
std::string checkArguments(int argc, char** argv, int& count) {
    if (argc < 2) {
        return "OUTPUT is missing";
    }
    if (argc > 4) {
        return "at most three arguments, OUTPUT, N and SEPARATOR";
    }
    const std::string output = argv[1];
    if (output.empty()) {
        return "OUTPUT must not be empty";
    }
    if (output.size() > 1 && output[0] == '-') {
        return "unknown option \"" + output + "\"";
    }
    if (argc > 2) {
        const std::string text = argv[2];
        // At most four digits, so that std::stoi cannot overflow.
        const bool digits =
            !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos;
        count = digits ? std::stoi(text) : 0;
        if (count < 1 || count > 1000) {
            return "N must be a whole number from 1 to 1000, not \"" + text + "\"";
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << usage << '\n' << help;
            return 0;
        }
    }
    int count = 5;
    const std::string reason = checkArguments(argc, argv, count);
    if (!reason.empty()) {
        std::cerr << "write_numbers: " << reason << '\n' << usage << "\n(write_numbers --help lists the arguments)\n";
        return 2;
    }
    const std::string output = argv[1];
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
