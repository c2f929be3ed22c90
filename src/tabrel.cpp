// SPDX-License-Identifier: MIT
// The public members of Tabrel: each opens what it needs, runs the reading or
// the writing core, and reports a failure with one line on std::cerr.

#include "tabrel.hpp"

#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file.hpp"
#include "implementation.hpp"
#include "number.hpp"
#include "reader.hpp"
#include "split.hpp"

namespace {

/// Writes "<prefix><path><suffix>" and std::endl on std::cerr. Never throws
/// std::ios_base::failure, whatever exceptions the caller has turned on for
/// std::cerr: the line is written with the exception mask cleared, and the
/// caller's mask is put back afterwards, the stream's state as the write
/// left it.
void reportFailure(const char* prefix, const std::string& path, const char* suffix) {
    const std::ios_base::iostate mask = std::cerr.exceptions();
    std::cerr.exceptions(std::ios_base::goodbit);
    std::cerr << prefix << path << suffix << std::endl;
    try {
        // Putting the mask back throws when the write failed and the mask
        // names the state it left; the mask is set all the same, and the
        // caller meets the failure at its own next use of the stream.
        std::cerr.exceptions(mask);
    } catch (const std::ios_base::failure&) {
    }
}

}  // namespace

Tabrel::Tabrel() = default;

Tabrel::StringTable Tabrel::parse(const std::string& text, char delimiter) {
    const tabrel_detail::TextSource source(text.data(), text.size());
    StringTable table;
    if (tabrel_detail::readOnThreads(source, delimiter, table) != tabrel_detail::Outcome::read) {
        tabrel_detail::readOnOneThread(source, delimiter, table);
    }
    return table;
}

bool Tabrel::parseFromFile(const std::string& path, StringTable& table, char delimiter) {
    tabrel_detail::File file;
    if (!file.openForReading(path)) {
        reportFailure("Unable to open file: ", path, " for reading.");
        return false;
    }
    // The file is read in chunks through the same reader as parse, so the
    // whole file is never held in memory, only the table being built. Its
    // size is only a hint for sizing the table, and for whether to split the
    // read across threads (a size the system cannot tell is 0: one thread).
    const tabrel_detail::FileSource source(file);
    StringTable read;
    tabrel_detail::Outcome outcome = tabrel_detail::readOnThreads(source, delimiter, read);
    if (outcome == tabrel_detail::Outcome::declined) {
        outcome = tabrel_detail::readOnOneThread(source, delimiter, read) ? tabrel_detail::Outcome::read
                                                                          : tabrel_detail::Outcome::failed;
    }
    if (outcome == tabrel_detail::Outcome::failed) {
        reportFailure("Unable to read file: ", path, "");
        return false;
    }
    table = std::move(read);
    return true;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public declaration takes it by value
bool Tabrel::write(const std::string& path, StringTable& table, std::string separator) {
    tabrel_detail::File file;
    if (!file.openForWriting(path)) {
        reportFailure("Unable to open file: ", path, " for writing.");
        return false;
    }
    if (!tabrel_detail::chosenImplementation().writeRows(file, table, separator) || !file.close()) {
        reportFailure("Unable to write file: ", path, "");
        return false;
    }
    return true;
}

bool Tabrel::write(const std::string& path, NumberTable& table, std::string separator) {
    // The whole table is rendered before the file is opened, so running out
    // of memory leaves an existing file as it was.
    const std::string decimalPoint = tabrel_detail::currentDecimalPoint();
    StringTable rendered;
    rendered.reserve(table.size());
    for (const std::vector<double>& values : table) {
        std::vector<std::string>& row = rendered.emplace_back();
        row.reserve(values.size());
        for (const double value : values) {
            tabrel_detail::appendNumber(row.emplace_back(), value, decimalPoint);
        }
    }
    return write(path, rendered, std::move(separator));
}
