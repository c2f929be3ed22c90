// SPDX-License-Identifier: MIT
// Loads a delimited file, prints it as an aligned table with its row and
// field counts, and can write it back with another separator.
//
//   print_table [-d DELIMITER] [-o OUTPUT] [-s SEPARATOR] [FILE]
//
//   FILE          the file to read, - for standard input; defaults to the
//                 bundled sample.csv
//   -d DELIMITER  the one byte between fields when reading; default ','
//   -o OUTPUT     also write the table to OUTPUT
//   -s SEPARATOR  the string between fields in OUTPUT; default a tab, or ','
//                 when the delimiter is a tab
//   -h, --help    print the options and exit
//
// In DELIMITER and SEPARATOR, the two characters \t stand for a tab. A file
// is loaded with Tabrel::parseFromFile; standard input is read whole, byte
// for byte (in binary mode on Windows), and split with Tabrel::parse.
// Exit status: 0 on success, 1 when FILE or standard input cannot be read or
// OUTPUT cannot be written (with why on std::cerr: the library's line, or
// print_table's own for standard input), 2 on bad arguments (with the reason
// and the usage line on std::cerr).
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tabrel.hpp"

#if defined(_WIN32)
#include <fcntl.h>  // _O_BINARY
#include <io.h>     // _setmode
#endif

#ifndef TABREL_SAMPLE_FILE
#define TABREL_SAMPLE_FILE "sample.csv"
#endif

namespace {

const char* const usage = "usage: print_table [-d DELIMITER] [-o OUTPUT] [-s SEPARATOR] [FILE]";

const char* const help =
    "Prints a delimited file as an aligned table, and can write it back.\n"
    "  FILE          the file to read, - for standard input; default: the bundled sample.csv\n"
    "  -d DELIMITER  the one byte between fields when reading; default ','\n"
    "  -o OUTPUT     also write the table to the file OUTPUT\n"
    "  -s SEPARATOR  the string between fields in OUTPUT; default a tab, or ',' when\n"
    "                DELIMITER is a tab\n"
    "  -h, --help    print this help and exit\n"
    "In DELIMITER and SEPARATOR, \\t stands for a tab.\n";

struct Options {
    bool help = false;
    std::string input = TABREL_SAMPLE_FILE;
    char delimiter = ',';
    std::string output;  // empty: nothing is written
    std::string separator;
    bool separatorGiven = false;
};

/// Replaces each two-character sequence \t with a tab.
std::string unescape(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 't') {
            result += '\t';
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

/// Applies the option -`letter` (-d, -o or -s) with its `value`; returns why
/// the value is not valid, or an empty string.
std::string applyOption(char letter, const std::string& value, Options& options) {
    if (letter == 'd') {
        const std::string delimiter = unescape(value);
        if (delimiter.size() != 1) {
            return "the delimiter must be one byte, not \"" + value + "\"";
        }
        options.delimiter = delimiter[0];
    } else if (letter == 'o') {
        if (value.empty()) {
            return "-o needs a file name";
        }
        options.output = value;
    } else {
        options.separator = unescape(value);
        options.separatorGiven = true;
    }
    return {};
}

/// Reads the command line into `options`; returns why it is not valid, or an
/// empty string.
std::string parseArguments(int argc, char** argv, Options& options) {
    bool inputGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return {};
        }
        if (arg == "-d" || arg == "-o" || arg == "-s") {
            if (i + 1 == argc) {
                return arg + " needs a value";
            }
            std::string reason = applyOption(arg[1], argv[i + 1], options);
            if (!reason.empty()) {
                return reason;
            }
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option \"" + arg + "\"";
        } else if (inputGiven) {
            return "one input file only, not \"" + options.input + "\" and \"" + arg + "\"";
        } else {
            options.input = arg;  // "-": standard input
            inputGiven = true;
        }
    }
    if (options.separatorGiven && options.output.empty()) {
        return "-s needs -o: the separator is for the file written";
    }
    if (!options.separatorGiven) {
        options.separator = options.delimiter == '\t' ? "," : "\t";
    }
    return {};
}

/// Loads the table from the file `options.input`, or from standard input
/// when it is "-"; false when it cannot be read.
bool load(const Options& options, Tabrel::StringTable& table) {
    if (options.input != "-") {
        return Tabrel::parseFromFile(options.input, table, options.delimiter);  // says why on failure
    }
    // Read with stdio, whose error flag tells a failed read (standard input
    // a directory, say) from the end of the input; std::cin's iterators see
    // both as the end.
    std::string text;
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        text.append(buffer, n);
    }
    if (std::ferror(stdin) != 0) {
        const int error = errno;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the program has one thread
        std::cerr << "print_table: cannot read standard input: " << std::strerror(error) << '\n';
        return false;
    }
    table = Tabrel::parse(text, options.delimiter);
    return true;
}

/// A field as it is shown in the table: control bytes and backslashes as
/// escapes, so that every field stays on one line.
std::string displayed(const std::string& field) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

/// The number of columns `text` takes on a terminal, counting each UTF-8
/// character as one column (wide characters are not accounted for).
std::size_t width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    }));
}

void printTable(const std::string& name, const Tabrel::StringTable& table) {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> columnWidths;
    std::size_t fields = 0;
    std::size_t narrowest = table.empty() ? 0 : table[0].size();
    std::size_t widest = 0;
    for (const auto& row : table) {
        std::vector<std::string>& shownRow = cells.emplace_back();
        for (std::size_t i = 0; i < row.size(); ++i) {
            shownRow.push_back(displayed(row[i]));
            if (columnWidths.size() <= i) {
                columnWidths.push_back(0);
            }
            columnWidths[i] = std::max(columnWidths[i], width(shownRow.back()));
        }
        fields += row.size();
        narrowest = std::min(narrowest, row.size());
        widest = std::max(widest, row.size());
    }

    std::cout << name << ": " << table.size() << (table.size() == 1 ? " row, " : " rows, ") << fields
              << (fields == 1 ? " field" : " fields");
    if (!table.empty()) {
        std::cout << " (" << narrowest;
        if (widest != narrowest) {
            std::cout << " to " << widest;
        }
        std::cout << " per row)";
    }
    std::cout << '\n';

    const std::size_t numberWidth = std::to_string(table.size()).size();
    for (std::size_t r = 0; r < cells.size(); ++r) {
        const std::string number = std::to_string(r + 1);
        std::string line(numberWidth - number.size(), ' ');
        line += number;
        line += " |";
        for (std::size_t i = 0; i < cells[r].size(); ++i) {
            line += ' ';
            line += cells[r][i];
            if (i + 1 < cells[r].size()) {
                line.append(columnWidths[i] - width(cells[r][i]), ' ');
                line += " |";
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);  // an empty last field leaves a blank
        std::cout << line << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Standard input and output in binary mode, as the library reads and
    // writes its own files: in text mode the C runtime would turn CR LF
    // into LF and end the input at a 0x1A byte, and write LF as CR LF.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
    Options options;
    const std::string reason = parseArguments(argc, argv, options);
    if (!reason.empty()) {
        std::cerr << "print_table: " << reason << '\n' << usage << "\n(print_table --help lists the options)\n";
        return 2;
    }
    if (options.help) {
        std::cout << usage << '\n' << help;
        return 0;
    }

    Tabrel::StringTable table;
    if (!load(options, table)) {
        return 1;
    }
    printTable(options.input == "-" ? "standard input" : options.input, table);

    if (!options.output.empty()) {
        if (!Tabrel::write(options.output, table, options.separator)) {
            return 1;
        }
        std::cout << "wrote " << table.size() << (table.size() == 1 ? " row" : " rows") << " to " << options.output
                  << " with the separator \"" << displayed(options.separator) << "\"\n";
    }
    return 0;
}
