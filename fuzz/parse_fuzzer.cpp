// SPDX-License-Identifier: MIT
// parse against the byte-at-a-time reference reader, on any text and any
// delimiter; and, with every implementation the processor supports, the
// reading core fed the same text in pieces and the split read, its parts as
// small as the pieces: the part scan, the row starts and the join, all on
// this thread. Starting threads for every input would cost most of the
// fuzzer's time; the split on threads is covered by the thread tests and
// the ThreadSanitizer suite.
//
// Input: the delimiter byte, a byte choosing the piece size, then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core_support.hpp"
#include "fuzz_support.hpp"
#include "implementation.hpp"
#include "load.hpp"
#include "reference_reader.hpp"
#include "source.hpp"
#include "tabrel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const char delimiter = static_cast<char>(data[0]);
    const std::size_t pieceSize = 1 + data[1] % 32;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    const Tabrel::StringTable expected = reference::read(text, delimiter);
    if (Tabrel::parse(text, delimiter) != expected) {
        fuzz_support::fail("parse differs from the reference reader");
    }

    const auto parts = tabrel_detail::partsOf(text.size(), pieceSize);
    for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
        if (test_support::readInChunks(*implementation, text, delimiter, pieceSize) != expected) {
            fuzz_support::fail("the reading core fed in pieces differs from the reference reader");
        }
        Tabrel::StringTable split;
        tabrel_detail::load(tabrel_detail::TextSource(text.data(), text.size()), tabrel_detail::Dialect{delimiter},
                            parts, 1, *implementation, split);
        if (split != expected) {
            fuzz_support::fail("the split read differs from the reference reader");
        }
    }
    return 0;
}
