// SPDX-License-Identifier: MIT
// The primitives the reader and the writer are written over, one byte at a
// time: compiled on every processor, and the reference the vector ones must
// agree with.
#ifndef TABREL_SRC_SIMD_SCALAR_HPP
#define TABREL_SRC_SIMD_SCALAR_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.hpp"
#include "dialect.hpp"

namespace tabrel_detail {

/// The operations every instruction set's primitives type offers, with the
/// same names and meanings: the reader's on 64-byte blocks, the writer's on
/// steps of `width` bytes and on 8-byte words.
struct Scalar {
    static constexpr const char* name = "scalar";
    /// Bytes per step of the writer's checks.
    static constexpr std::size_t width = 8;
    using Mask = std::uint32_t;  // one bit per byte of a writer's step

    static bool supported() { return true; }

    /// Bit i set when byte i of the 64-byte block is `byte`.
    static std::uint64_t byteMask(const char* block, char byte) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < blockSize; ++i) {
            bits |= static_cast<std::uint64_t>(block[i] == byte) << i;
        }
        return bits;
    }

    /// The reader's masks of a 64-byte block, in `dialect`.
    static BlockMasks readerMasks(const char* block, Dialect dialect) {
        const std::uint64_t ends = byteMask(block, lineFeed) | byteMask(block, dialect.delimiter);
        return {ends, byteMask(block, quote) & ~ends};
    }

    /// Bit i of the result is the parity of bits 0 to i of `bits`.
    static std::uint64_t prefixParity(std::uint64_t bits) {
        for (unsigned shift = 1; shift < 64; shift *= 2) {
            bits ^= bits << shift;
        }
        return bits;
    }

    /// Copies one step of `width` bytes.
    static void copy(char* out, const char* in) { std::memcpy(out, in, width); }

    /// Bit i set when byte i of the step at `in` is `byte`.
    static Mask stepMask(const char* in, char byte) {
        Mask bits = 0;
        for (std::size_t i = 0; i < width; ++i) {
            bits |= static_cast<Mask>(in[i] == byte) << i;
        }
        return bits;
    }

    /// Bit i set when byte i of the step at `in` may need its field wrapped:
    /// it is always wrapped or it is `separatorStart`.
    static Mask wrapMask(const char* in, char separatorStart) {
        Mask bits = 0;
        for (std::size_t i = 0; i < width; ++i) {
            bits |= static_cast<Mask>(isAlwaysWrapped(in[i]) || in[i] == separatorStart) << i;
        }
        return bits;
    }

    /// wrapMask of the eight bytes of `word`, the first in its low byte.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a word and a byte
    static Mask wordWrapMask(std::uint64_t word, char separatorStart) {
        char bytes[8];
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<char>(word >> (8 * i));
        }
        return wrapMask(bytes, separatorStart);
    }
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_SIMD_SCALAR_HPP
