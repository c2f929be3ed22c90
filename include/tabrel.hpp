#ifndef TABREL_HPP
#define TABREL_HPP

#include <string>
#include <vector>

/// Reads and writes tables held as delimited text (CSV and its relatives).
///
/// Text is treated as bytes: no character decoding, no newline translation,
/// no trimming. Every operation is static, keeps no state and may run on
/// several threads at once, as long as no other thread touches a table
/// that a call is using.
class Tabrel {
public:
    /// Rows in order, each row its fields in order; any byte may occur.
    using StringTable = std::vector<std::vector<std::string>>;
    /// Rows in order, each row its values in order.
    using NumberTable = std::vector<std::vector<double>>;

    /// Does nothing: every operation is static.
    Tabrel();

    /// Splits `text` into rows at line feeds and into fields at `delimiter`
    /// (any byte value). A double quote opens a quoted section anywhere in a
    /// field; inside one, `""` stands for one double quote and a lone double
    /// quote closes it. A last line without a line feed still yields a row.
    /// Every input yields a table; only allocation failures are thrown.
    static StringTable parse(const std::string& text, char delimiter);

    /// Reads the file at `path` and parses it as `parse` does. On success the
    /// contents of `table` are replaced and the result is true. When the file
    /// cannot be opened or read, one line goes to std::cerr, the result is
    /// false and `table` is left untouched.
    static bool parseFromFile(const std::string& path, StringTable& table, char delimiter);

    /// Writes `table` to `path` (created or truncated): one line per row, the
    /// fields joined by `separator`, every line ended by a line feed. A field
    /// holding a comma, vertical bar, carriage return, line feed, double quote
    /// or the separator is wrapped in double quotes, its double quotes doubled.
    /// Every row is handed to the system before the next one is encoded.
    /// Returns false, after one line on std::cerr, when the file cannot be
    /// opened or a write fails. `table` is only read.
    static bool write(const std::string& path, StringTable& table, std::string separator);

    /// Writes every value as std::to_string renders a double (fixed notation,
    /// six decimals, the decimal point of the numeric locale in force), then
    /// writes the rendered table as the StringTable overload does. The whole
    /// table is rendered before the file is opened.
    static bool write(const std::string& path, NumberTable& table, std::string separator);
};

#endif  // TABREL_HPP
