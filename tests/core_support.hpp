// SPDX-License-Identifier: MIT
// Running the reading and writing cores with one given implementation, for
// the tests that go through every implementation the processor supports.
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

/// Reads the text with `implementation`, fed in chunks of `chunkSize`, each
/// a copy of its own so that nothing can point into an earlier one.
inline Tabrel::StringTable readInChunks(const tabrel_detail::Implementation& implementation, const std::string& text,
                                        char delimiter, std::size_t chunkSize) {
    tabrel_detail::Reader reader(delimiter, implementation);
    for (std::size_t at = 0; at < text.size(); at += chunkSize) {
        const std::string chunk = text.substr(at, chunkSize);
        reader.feed(chunk.data(), chunk.size());
    }
    return reader.finish();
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
