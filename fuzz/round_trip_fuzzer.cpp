// SPDX-License-Identifier: MIT
// write then parseFromFile gives the table back, for any table and any
// one-byte separator other than line feed and double quote (a row with no
// fields comes back as one empty field); the written bytes are those of the
// reference writer, also for separators of other lengths, with every
// implementation the processor supports.
//
// Input: the separator byte, a second separator of up to three bytes, the
// row count, then each row's field count and fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "file.hpp"
#include "fuzz_support.hpp"
#include "implementation.hpp"
#include "reference_reader.hpp"
#include "reference_writer.hpp"
#include "tabrel.hpp"

namespace {

/// Writes the table with every implementation through the writing core and
/// checks the bytes against the reference writer's.
void checkEveryImplementation(const Tabrel::StringTable& table, const std::string& separator) {
    const std::string expected = reference::written(table, separator);
    const std::string& path = fuzz_support::scratchFile();
    for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
        tabrel_detail::File file;
        if (!file.openForWriting(path) || !implementation->writeRows(file, table, separator) || !file.close()) {
            fuzz_support::fail("the writing core failed");
        }
        if (fuzz_support::readFile(path) != expected) {
            fuzz_support::fail("an implementation's bytes differ from the reference writer's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::Input input(data, size);
    const char separator = static_cast<char>(input.byte());
    const std::string otherSeparator = input.string(3);
    Tabrel::StringTable table(input.below(13));
    for (auto& row : table) {
        row.resize(input.below(7));
        for (std::string& field : row) {
            field = input.string(40);
        }
    }
    const Tabrel::StringTable before = table;
    const std::string& path = fuzz_support::scratchFile();

    if (!Tabrel::write(path, table, otherSeparator)) {
        fuzz_support::fail("write failed");
    }
    if (fuzz_support::readFile(path) != reference::written(table, otherSeparator)) {
        fuzz_support::fail("written bytes differ from the reference writer's");
    }
    checkEveryImplementation(table, otherSeparator);

    if (separator == '\n' || separator == '"') {
        return 0;  // these separators do not read back
    }
    const std::string oneByte(1, separator);
    checkEveryImplementation(table, oneByte);
    if (!Tabrel::write(path, table, oneByte)) {
        fuzz_support::fail("write failed");
    }
    const std::string bytes = fuzz_support::readFile(path);
    if (bytes != reference::written(table, oneByte)) {
        fuzz_support::fail("written bytes differ from the reference writer's");
    }
    Tabrel::StringTable back{{"stale"}};
    if (!Tabrel::parseFromFile(path, back, separator)) {
        fuzz_support::fail("parseFromFile failed");
    }
    if (table != before) {
        fuzz_support::fail("write changed the table");
    }
    for (auto& row : table) {
        if (row.empty()) {
            row.emplace_back();
        }
    }
    if (back != table) {
        fuzz_support::fail("the table read back differs from the one written");
    }
    if (reference::read(bytes, separator) != table) {
        fuzz_support::fail("the reference reader reads the file differently");
    }
    return 0;
}
