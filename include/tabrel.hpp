// SPDX-License-Identifier: MIT
#ifndef TABREL_HPP
#define TABREL_HPP

#include <string>
#include <vector>

/// @brief Reads and writes tables held as delimited text (CSV and its
/// relatives).
///
/// Text is treated as bytes: no character decoding, no newline translation,
/// no trimming. A path is bytes too, handed to the system as they are on
/// POSIX systems and read as UTF-8 on Windows (any name can be reached).
/// There main's argv is in the ANSI code page, not UTF-8: a program that
/// passes a path from its command line either sets the UTF-8 code page in
/// its manifest (`<activeCodePage>UTF-8</activeCodePage>`, as tabrel's own
/// programs do) or converts the wide command line (CommandLineToArgvW of
/// GetCommandLineW, then WideCharToMultiByte with CP_UTF8); see
/// docs/platforms.md. Every operation is static and keeps no state, so calls may run
/// on several threads at once as long as no other thread touches a table that
/// a call is using. No operation starts a thread unless the environment
/// variable TABREL_THREADS asks (see the README): then parse and
/// parseFromFile may read a large text on several, with the same result.
/// Diagnostics go to std::cerr, one line each, handed to its stream buffer
/// in one piece and flushed. Writing a diagnostic never throws and never
/// changes std::cerr's exception mask or state, whatever exceptions the
/// caller turned on: a line that cannot be written is lost, and the stream
/// stays as the caller left it. After a false return of parseFromFile or
/// write, errno holds the system's reason for the failure (ENOENT, EACCES,
/// EISDIR, ENOSPC...; EINVAL for a path holding a NUL byte), which neither
/// the diagnostic nor the cleanup after it replaces; on Windows, the errno
/// value that stands for the system's error code (docs/failures.md lists
/// them). The library throws nothing of its own:
/// std::bad_alloc and std::length_error from the standard library pass to the
/// caller.
class Tabrel {
public:
    /// Rows in order, each row its fields in order. Rows may differ in length
    /// or be empty; a field may hold any byte, NUL included.
    using StringTable = std::vector<std::vector<std::string>>;
    /// Rows in order, each row its values in order.
    using NumberTable = std::vector<std::vector<double>>;

    /// Does nothing: every operation is static and needs no object.
    Tabrel();

    /// @brief Splits delimited text held in memory into rows and fields.
    ///
    /// A line feed ends a row and `delimiter` ends a field; a line feed is
    /// tested before the delimiter, the delimiter before the double quote. A
    /// double quote opens a quoted section anywhere in a field; inside one,
    /// `""` stands for one double quote, a lone double quote closes it and the
    /// field goes on. Carriage returns and a byte order mark are kept as bytes.
    /// An empty line is a row of one empty field; a last line without a line
    /// feed is still a row, even inside an unclosed quoted section.
    ///
    /// @code
    /// Tabrel::StringTable t = Tabrel::parse("a,\"b,c\"\nd", ',');  // {{"a", "b,c"}, {"d"}}
    /// @endcode
    /// @param text the whole text; any bytes.
    /// @param delimiter the byte between fields, any of the 256 values.
    /// @return the rows; the empty text gives no rows. Every input is valid.
    static StringTable parse(const std::string& text, char delimiter);

    /// @brief Reads the file at `path` and parses it as parse() does.
    ///
    /// The file is read in chunks of 1 MiB and never held in memory whole.
    /// @param path the file's path, passed to the system as it is.
    /// @param[out] table replaced by the file's rows on success, left
    ///        untouched on failure.
    /// @param delimiter the byte between fields, any of the 256 values.
    /// @return true on success. False, after one line on std::cerr, when the
    ///         file cannot be opened ("Unable to open file: <path> for
    ///         reading.", also for a path holding a NUL byte) or cannot be read
    ///         ("Unable to read file: <path>", for example a directory);
    ///         errno then holds the reason: ENOENT for a missing file,
    ///         EACCES for one that may not be read, EISDIR for a directory,
    ///         EINVAL for a path holding a NUL byte.
    static bool parseFromFile(const std::string& path, StringTable& table, char delimiter);

    /// @brief Writes a table of strings to the file at `path`.
    ///
    /// The file is created (mode 0666 less the umask) or truncated. One line
    /// per row, the fields joined by `separator`, every line ended by a line
    /// feed (never a carriage return); a row without fields is a bare line
    /// feed. A field holding a comma, vertical bar, carriage return, line
    /// feed, double quote or the (non-empty) separator is wrapped in double
    /// quotes with its double quotes doubled; any other field is written
    /// unchanged. Every row is handed to the system before the next one is
    /// encoded. Read back with a one-byte separator other than line feed and
    /// double quote as the delimiter, the table comes back unchanged, except
    /// that a row without fields comes back as one empty field.
    ///
    /// @code
    /// Tabrel::StringTable t{{"a", "b,c"}};
    /// Tabrel::write("out.csv", t, ",");  // a,"b,c" and a line feed
    /// @endcode
    /// @param path the file's path, passed to the system as it is.
    /// @param table only read; not const, so a temporary cannot be passed.
    /// @param separator any string, empty included.
    /// @return true on success. False, after one line on std::cerr, when the
    ///         file cannot be opened ("Unable to open file: <path> for
    ///         writing.") or a write or the close fails ("Unable to write
    ///         file: <path>"); after a failed write the file is cut back to
    ///         the rows written whole before it (where the system can cut it,
    ///         as for any regular file), so it holds no part of a row. errno
    ///         then holds the reason of the open, write or close that failed
    ///         (ENOENT, EACCES, EISDIR, ENOSPC...; EINVAL for a path holding
    ///         a NUL byte), not that of the cut.
    static bool write(const std::string& path, StringTable& table, std::string separator);

    /// @brief Writes a table of numbers to the file at `path`.
    ///
    /// Each value becomes exactly the text std::to_string gives a double:
    /// fixed notation, six decimals, the decimal point of the numeric locale
    /// in force (with a decimal comma every value holds a comma and is
    /// therefore wrapped in double quotes), infinities and NaNs as the
    /// platform's printf spells them. The whole table is rendered before the
    /// file is opened; then it is written as the StringTable overload writes
    /// it, with the same results and diagnostics.
    ///
    /// @code
    /// Tabrel::NumberTable n{{1, 2.5}, {-0.25}};
    /// Tabrel::write("n.csv", n, ",");  // 1.000000,2.500000 / -0.250000
    /// @endcode
    /// @param path the file's path, passed to the system as it is.
    /// @param table only read; not const, so a temporary cannot be passed.
    /// @param separator any string, empty included.
    /// @return true on success. False, after one line on std::cerr, when the
    ///         file cannot be opened ("Unable to open file: <path> for
    ///         writing.") or a write or the close fails ("Unable to write
    ///         file: <path>"), with errno as for the StringTable overload;
    ///         running out of memory while rendering throws std::bad_alloc
    ///         before the file is opened.
    static bool write(const std::string& path, NumberTable& table, std::string separator);
};

#endif  // TABREL_HPP
