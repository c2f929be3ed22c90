// SPDX-License-Identifier: MIT
// The bit masks the reader makes of every 64-byte block of the text, and
// the prefix parity that tells which bytes are inside a quoted section.
#ifndef TABREL_SRC_BLOCKS_HPP
#define TABREL_SRC_BLOCKS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TABREL_AVX2_PATH)
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace tabrel_detail {

/// The bytes of one 64-byte block that matter, one bit per byte.
struct BlockMasks {
    std::uint64_t ends;    // line feeds and delimiters: where a field may end
    std::uint64_t quotes;  // double quotes that are not the delimiter
};

#if defined(TABREL_AVX2_PATH)
/// BlockMasks for 64 bytes, 32 at a time. Called only where hasAvx2() holds.
__attribute__((target("avx2"))) inline BlockMasks scanAvx2(const char* block, char delimiter) {
    const __m256i lineFeeds = _mm256_set1_epi8('\n');
    const __m256i quoteBytes = _mm256_set1_epi8('"');
    const __m256i delimiters = _mm256_set1_epi8(delimiter);
    std::uint64_t endBits = 0;
    std::uint64_t quoteBits = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
        const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lineFeeds), _mm256_cmpeq_epi8(bytes, delimiters));
        const __m256i quotes = _mm256_andnot_si256(ends, _mm256_cmpeq_epi8(bytes, quoteBytes));
        endBits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(ends))) << (32 * i);
        quoteBits |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(quotes))) << (32 * i);
    }
    return {endBits, quoteBits};
}
#endif

/// BlockMasks for the 64 bytes at `block`; with `Avx2`, made 32 bytes at a
/// time.
template <bool Avx2>
inline BlockMasks scanBlock(const char* block, char delimiter) {
#if defined(TABREL_AVX2_PATH)
    if constexpr (Avx2) {
        return scanAvx2(block, delimiter);
    }
#endif
#if defined(__SSE2__)
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i quoteBytes = _mm_set1_epi8('"');
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    std::uint64_t endBits = 0;
    std::uint64_t quoteBits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, delimiters));
        const __m128i quotes = _mm_andnot_si128(ends, _mm_cmpeq_epi8(bytes, quoteBytes));
        endBits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ends))) << (16 * i);
        quoteBits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(quotes))) << (16 * i);
    }
    return {endBits, quoteBits};
#else
    BlockMasks masks{0, 0};
    for (int i = 0; i < 64; ++i) {
        const char c = block[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == '\n' || c == delimiter) {
            masks.ends |= bit;
        } else if (c == '"') {
            masks.quotes |= bit;
        }
    }
    return masks;
#endif
}

/// BlockMasks for the last bytes of a chunk, [block, end), fewer than 64:
/// scanned from a copy, the bits of the missing bytes cleared.
template <bool Avx2>
inline BlockMasks scanTail(const char* block, const char* end, char delimiter) {
    const auto size = static_cast<std::size_t>(end - block);
    char tail[64] = {};
    std::memcpy(tail, block, size);
    BlockMasks masks = scanBlock<Avx2>(tail, delimiter);
    const std::uint64_t valid = (std::uint64_t{1} << size) - 1;
    masks.ends &= valid;
    masks.quotes &= valid;
    return masks;
}

/// Bit i of the result is the parity of the bits 0 to i of `bits`: for the
/// quote mask, whether byte i is inside a quoted section (a doubled quote
/// leaves and enters again, so the bytes around it stay inside).
inline std::uint64_t prefixParity(std::uint64_t bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

#if defined(TABREL_AVX2_PATH)
/// prefixParity in one carry-less multiply by all ones.
__attribute__((target("avx2,pclmul"))) inline std::uint64_t prefixParityClmul(std::uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}
#endif

template <bool Avx2>
inline std::uint64_t parityOf(std::uint64_t bits) {
#if defined(TABREL_AVX2_PATH)
    if constexpr (Avx2) {
        return prefixParityClmul(bits);
    }
#endif
    return prefixParity(bits);
}

}  // namespace tabrel_detail

#endif  // TABREL_SRC_BLOCKS_HPP
