// SPDX-License-Identifier: MIT
// What every instruction set's primitives share: the block the reader scans
// and its masks, the dialect's two fixed bytes, and the bytes that make the
// writer wrap a field.
#ifndef TABREL_SRC_BYTES_HPP
#define TABREL_SRC_BYTES_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabrel_detail {

/// The reader scans the text this many bytes at a time, one bit per byte in
/// a 64-bit mask.
constexpr std::size_t blockSize = 64;

/// The dialect's two fixed bytes, whatever the delimiter: outside a quoted
/// section a line feed ends the row, and a double quote opens a section,
/// closes it, and inside one stands for itself when doubled.
constexpr char lineFeed = '\n';
constexpr char quote = '"';

/// The bytes of one block that matter to the reader, one bit per byte.
struct BlockMasks {
    std::uint64_t ends;    // line feeds and delimiters: where a field may end
    std::uint64_t quotes;  // double quotes that are not the delimiter
};

/// The masks that `masks(bytes)` makes of a 64-byte block, for the last
/// bytes of a text or chunk, [block, end), fewer than a block: made from a
/// copy padded with zero bytes, and the padding's bits cleared from both
/// (a zero byte may be the delimiter). Every pass that scans a text a block
/// at a time (the reader, the split read's part scan) takes its last block
/// so.
template <typename MakeMasks>
BlockMasks tailMasks(const char* block, const char* end, const MakeMasks& masks) {
    const auto size = static_cast<std::size_t>(end - block);
    char tail[blockSize] = {};
    std::memcpy(tail, block, size);
    BlockMasks made = masks(static_cast<const char*>(tail));
    const std::uint64_t valid = (std::uint64_t{1} << size) - 1;
    made.ends &= valid;
    made.quotes &= valid;
    return made;
}

/// Bytes that are content to this reader but that other readers of
/// delimited text commonly treat specially.
constexpr char comma = ',';
constexpr char verticalBar = '|';
constexpr char carriageReturn = '\r';

/// The bytes that always need a written field wrapped, whatever the
/// separator: the reader's own two, and the three above.
constexpr std::array<char, 5> alwaysWrapped = {lineFeed, quote, comma, verticalBar, carriageReturn};

inline bool isAlwaysWrapped(char c) {
    return std::find(alwaysWrapped.begin(), alwaysWrapped.end(), c) != alwaysWrapped.end();
}

/// The eight bytes at `in` as a word, the first in its low byte, whatever
/// the processor's byte order; and the other way.
inline std::uint64_t loadWord(const char* in) {
    std::uint64_t word = 0;
    std::memcpy(&word, in, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline void storeWord(char* out, std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(out, &word, sizeof word);
}

}  // namespace tabrel_detail

#endif  // TABREL_SRC_BYTES_HPP
