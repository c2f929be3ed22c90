// SPDX-License-Identifier: MIT
// The reading core fed in pieces against the byte-at-a-time model: every
// short text, cut at every position and fed one byte at a time, with every
// implementation the processor supports.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core_support.hpp"
#include "every_text.hpp"
#include "implementation.hpp"
#include "reference_reader.hpp"

namespace {

using test_support::readPieces;

class EveryShortTextInPieces : public testing::TestWithParam<char> {};

TEST_P(EveryShortTextInPieces, ReadsAsTheReferenceReads) {
    const char delimiter = GetParam();
    for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
        // Every text of up to six bytes over the five symbols.
        test_support::forEveryText(test_support::alphabetFor(delimiter), 6, [&](const std::string& text) {
            const Tabrel::StringTable expected = reference::read(text, delimiter);
            std::vector<std::size_t> everyByte;
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                // Two pieces cut here, the first or the second possibly empty.
                if (readPieces(*implementation, text, delimiter, {cut}) != expected) {
                    ADD_FAILURE() << implementation->name << ": text \"" << text << "\", cut at " << cut;
                    return false;
                }
                everyByte.push_back(cut);
            }
            if (readPieces(*implementation, text, delimiter, everyByte) != expected) {
                ADD_FAILURE() << implementation->name << ": text \"" << text << "\", one byte at a time";
                return false;
            }
            return true;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Delimiters, EveryShortTextInPieces, testing::Values(',', '\n', '"'));

}  // namespace
