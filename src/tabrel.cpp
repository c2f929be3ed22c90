// SPDX-License-Identifier: MIT
// The public members of Tabrel: each opens what it needs, runs the reading or
// the writing core, and reports a failure with one line on std::cerr.

#include "tabrel.hpp"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "file.hpp"
#include "implementation.hpp"
#include "reader.hpp"
#include "split.hpp"
#include "writer.hpp"

namespace {

/// Writes "<prefix><path><suffix>" and a line feed to std::cerr's stream
/// buffer in one piece, then flushes it, as std::endl would. The stream
/// object itself, shared by every thread, is only read: its exception mask
/// and state are never set (setting them from concurrent calls would race,
/// and could lose the caller's mask), so nothing is thrown, and a line that
/// cannot be written is lost without a mark on the stream. The stream tied
/// to std::cerr (std::cout by default) is flushed first, as an insertion
/// into std::cerr would, so that what the program wrote before comes first.
void reportFailure(const char* prefix, const std::string& path, const char* suffix) {
    // Running out of memory for the line is std::bad_alloc, as anywhere else.
    std::string line;
    line.reserve(std::strlen(prefix) + path.size() + std::strlen(suffix) + 1);
    line += prefix;
    line += path;
    line += suffix;
    line += '\n';
    try {
        if (const std::ostream* tied = std::cerr.tie(); tied != nullptr && tied->rdbuf() != nullptr) {
            tied->rdbuf()->pubsync();
        }
        if (std::streambuf* buffer = std::cerr.rdbuf(); buffer != nullptr) {
            buffer->sputn(line.data(), static_cast<std::streamsize>(line.size()));
            buffer->pubsync();
        }
    } catch (...) {
        if (tabrel_detail::unwindingNotThrown()) {
            throw;  // the thread is being cancelled: its unwinding must go on
        }
        // A stream buffer of the caller's that throws: the diagnostic is
        // lost, the call's result says the rest.
    }
}

/// Opens `path` for writing, has `writeRows` write to it and closes it,
/// reporting a failure to open, to write or to close.
template <typename WriteRows>
bool writeFile(const std::string& path, const WriteRows& writeRows) {
    tabrel_detail::File file;
    if (!file.openForWriting(path)) {
        reportFailure("Unable to open file: ", path, " for writing.");
        return false;
    }
    if (!writeRows(file) || !file.close()) {
        reportFailure("Unable to write file: ", path, "");
        return false;
    }
    return true;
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
    return writeFile(path, [&](tabrel_detail::File& file) {
        return tabrel_detail::chosenImplementation().writeRows(file, table, separator);
    });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public declaration takes it by value
bool Tabrel::write(const std::string& path, NumberTable& table, std::string separator) {
    // The whole file is rendered before it is opened, so running out of
    // memory leaves an existing file as it was.
    const tabrel_detail::RenderedLines lines = tabrel_detail::renderNumbers(table, separator);
    return writeFile(path, [&](tabrel_detail::File& file) { return tabrel_detail::writeRendered(file, lines); });
}
