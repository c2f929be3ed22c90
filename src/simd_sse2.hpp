// SPDX-License-Identifier: MIT
// The primitives with SSE2, 16 bytes a vector: every x86-64 processor has it.
#ifndef TABREL_SRC_SIMD_SSE2_HPP
#define TABREL_SRC_SIMD_SSE2_HPP

#if defined(__SSE2__) && defined(__x86_64__)
#define TABREL_HAVE_SSE2 1

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "dialect.hpp"
#include "simd_scalar.hpp"

namespace tabrel_detail {

/// Each member does what the member of Scalar of the same name does.
struct Sse2 {
    static constexpr const char* name = "sse2";
    static constexpr std::size_t width = 16;
    using Mask = std::uint32_t;

    static bool supported() { return true; }

    static std::uint64_t byteMask(const char* block, char byte) {
        const __m128i wanted = _mm_set1_epi8(byte);
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < blockSize / width; ++i) {
            // Widened to 64 bits before the shift, which reaches 48: byte 3 of vector 2 lands at
            // bit 35.
            bits |= std::uint64_t{stepMask(block + width * i, wanted)} << (width * i);
        }
        return bits;
    }

    static BlockMasks readerMasks(const char* block, Dialect dialect) {
        const __m128i lineFeeds = _mm_set1_epi8(lineFeed);
        const __m128i quotes = _mm_set1_epi8(quote);
        const __m128i delimiters = _mm_set1_epi8(dialect.delimiter);
        BlockMasks masks{0, 0};
        for (std::size_t i = 0; i < blockSize / width; ++i) {
            const __m128i bytes = load(block + width * i);
            const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, delimiters));
            // The andnot inverts its first operand, so a double quote that is itself the delimiter
            // counts as an end and never toggles the quoted state.
            const __m128i quoteBytes = _mm_andnot_si128(ends, _mm_cmpeq_epi8(bytes, quotes));
            masks.ends |= std::uint64_t{bitsOf(ends)} << (width * i);
            masks.quotes |= std::uint64_t{bitsOf(quoteBytes)} << (width * i);
        }
        return masks;
    }

    static std::uint64_t prefixParity(std::uint64_t bits) { return Scalar::prefixParity(bits); }

    // Always writes 16 bytes, so `out` needs room for a full step.
    static void copy(char* out, const char* in) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load(in)); }

    static Mask stepMask(const char* in, char byte) { return stepMask(in, _mm_set1_epi8(byte)); }

    static Mask wrapMask(const char* in, char separatorStart) { return wrapMask(load(in), separatorStart); }

    /// wrapMask of the eight bytes of `word`, the first in its low byte.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a word and a byte
    static Mask wordWrapMask(std::uint64_t word, char separatorStart) {
        // The upper eight bytes of the vector are zero and would match a zero `separatorStart`;
        // the mask drops their bits.
        return wrapMask(_mm_cvtsi64_si128(static_cast<long long>(word)), separatorStart) & 0xFF;
    }

private:
    static Mask wrapMask(__m128i bytes, char separatorStart) {
        __m128i hits = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(separatorStart));
        for (const char c : alwaysWrapped) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
        }
        return bitsOf(hits);
    }

    // Unaligned load, since a step may start at any address; all 16 bytes must be readable.
    static __m128i load(const char* in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)); }
    static Mask bitsOf(__m128i hits) { return static_cast<Mask>(_mm_movemask_epi8(hits)); }
    static Mask stepMask(const char* in, __m128i wanted) { return bitsOf(_mm_cmpeq_epi8(load(in), wanted)); }
};

}  // namespace tabrel_detail

#endif  // defined(__SSE2__) && defined(__x86_64__)
#endif  // TABREL_SRC_SIMD_SSE2_HPP
