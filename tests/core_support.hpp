// SPDX-License-Identifier: MIT
// Running the reading and writing cores with one given implementation, for
// the tests that go through every implementation the processor supports, and
// for the fuzz targets.
#ifndef TABREL_TESTS_CORE_SUPPORT_HPP
#define TABREL_TESTS_CORE_SUPPORT_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "file.hpp"
#include "implementation.hpp"
#include "reader.hpp"
#include "support.hpp"
#include "tabrel.hpp"

namespace test_support {

/// Reads the text with `implementation`, fed in pieces that end at each of
/// `cuts` (ascending, none past the end) and a last one from there to the
/// end, any of them possibly empty; each piece is a copy of its own, so that
/// nothing can point into an earlier one.
inline Tabrel::StringTable readPieces(const tabrel_detail::Implementation& implementation, const std::string& text,
                                      char delimiter, const std::vector<std::size_t>& cuts) {
    tabrel_detail::Reader reader(tabrel_detail::Dialect{delimiter}, implementation);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        const std::string piece = text.substr(at, cut - at);
        reader.feed(piece.data(), piece.size());
        at = cut;
    }
    const std::string rest = text.substr(at);
    reader.feed(rest.data(), rest.size());
    return reader.finish();
}

/// Reads the text with `implementation`, fed in chunks of `chunkSize`.
inline Tabrel::StringTable readInChunks(const tabrel_detail::Implementation& implementation, const std::string& text,
                                        char delimiter, std::size_t chunkSize) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = chunkSize; at < text.size(); at += chunkSize) {
        cuts.push_back(at);
    }
    return readPieces(implementation, text, delimiter, cuts);
}

/// Reads the whole text in one piece with the implementation the library
/// chooses.
inline Tabrel::StringTable readWhole(const std::string& text, char delimiter) {
    return readPieces(tabrel_detail::chosenImplementation(), text, delimiter, {});
}

/// Writes tables through the writing core into a scratch file of its own.
class CoreWriter {
public:
    /// The bytes the writing core puts in the file with `implementation`.
    std::string written(const tabrel_detail::Implementation& implementation, const Tabrel::StringTable& table,
                        const std::string& separator) const {
        {
            tabrel_detail::File file;
            if (!file.openForWriting(path_) || !implementation.writeRows(file, table, separator) || !file.close()) {
                return "(write failed)";
            }
        }
        return readFile(path_);
    }

private:
    ScratchDir dir_;
    std::string path_ = dir_.file("out.csv");
};

}  // namespace test_support

#endif  // TABREL_TESTS_CORE_SUPPORT_HPP
