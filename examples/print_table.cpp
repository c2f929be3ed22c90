// Loads a delimited file and prints its rows, one field per column.
//
//   print_table [FILE [DELIMITER]]
//
// FILE defaults to the bundled sample, DELIMITER to a comma.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tabrel.hpp"

#ifndef TABREL_SAMPLE_FILE
#define TABREL_SAMPLE_FILE "sample.csv"
#endif

int main(int argc, char** argv) {
    if (argc > 3 || (argc == 3 && std::string(argv[2]).size() != 1)) {
        std::cerr << "usage: " << argv[0] << " [FILE [DELIMITER]]\n";
        return 2;
    }
    const std::string path = argc > 1 ? argv[1] : TABREL_SAMPLE_FILE;
    const char delimiter = argc > 2 ? argv[2][0] : ',';

    Tabrel::StringTable table;
    if (!Tabrel::parseFromFile(path, table, delimiter)) {
        return 1;
    }
    for (const auto& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::cout << (i == 0 ? "" : " | ") << row[i];
        }
        std::cout << '\n';
    }
    std::cout << table.size() << " rows\n";
    return 0;
}
