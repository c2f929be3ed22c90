// SPDX-License-Identifier: MIT
// What every instruction set's primitives share: the block the reader scans,
// the dialect (its two fixed bytes and what a caller chooses) and the bytes
// that make the writer wrap a field.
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

/// What a caller chooses of the dialect a text is read in: the delimiter,
/// any byte. The read path passes it on whole, so that a choice added here
/// reaches every step that reads the text without changing their signatures.
struct Dialect {
    char delimiter;
};

/// The bytes of one block that matter to the reader, one bit per byte.
struct BlockMasks {
    std::uint64_t ends;    // line feeds and delimiters: where a field may end
    std::uint64_t quotes;  // double quotes that are not the delimiter
};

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
