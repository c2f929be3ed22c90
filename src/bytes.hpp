// What every instruction set's primitives share: the block the reader scans
// and the bytes that make the writer wrap a field.
#ifndef TABREL_SRC_BYTES_HPP
#define TABREL_SRC_BYTES_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tabrel_detail {

/// The reader scans the text this many bytes at a time, one bit per byte in
/// a 64-bit mask.
constexpr std::size_t blockSize = 64;

/// The bytes of one block that matter to the reader, one bit per byte.
struct BlockMasks {
    std::uint64_t ends;    // line feeds and delimiters: where a field may end
    std::uint64_t quotes;  // double quotes that are not the delimiter
};

/// The bytes that always need a written field wrapped, whatever the
/// separator: the reader's own (line feed, double quote) and those other
/// readers of delimited text commonly treat specially.
constexpr std::array<char, 5> alwaysWrapped = {',', '|', '\r', '\n', '"'};

inline bool isAlwaysWrapped(char c) {
    return std::find(alwaysWrapped.begin(), alwaysWrapped.end(), c) != alwaysWrapped.end();
}

}  // namespace tabrel_detail

#endif  // TABREL_SRC_BYTES_HPP
