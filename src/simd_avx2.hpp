// The primitives with AVX2, 32 bytes a vector, and the prefix parity in one
// carry-less multiply. Compiled on x86-64 with GCC or clang, in functions of
// their own target; used only where supported() holds.
#ifndef TABREL_SRC_SIMD_AVX2_HPP
#define TABREL_SRC_SIMD_AVX2_HPP

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TABREL_HAVE_AVX2 1

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "bytes.hpp"

// Code that calls the primitives below must itself be compiled for AVX2:
// the instantiations of the reader's and the writer's templates carry this.
#define TABREL_TARGET_AVX2 __attribute__((target("avx2,pclmul")))

namespace tabrel_detail {

struct Avx2 {
    static constexpr const char* name = "avx2";
    static constexpr std::size_t width = 32;
    using Mask = std::uint32_t;

    /// The processor has AVX2 and the carry-less multiply, and the system
    /// keeps the AVX registers (the compiler's check asks it).
    static bool supported() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    }

    TABREL_TARGET_AVX2 static std::uint64_t byteMask(const char* block, char byte) {
        const __m256i wanted = _mm256_set1_epi8(byte);
        return join(bitsOf(_mm256_cmpeq_epi8(load(block), wanted)),
                    bitsOf(_mm256_cmpeq_epi8(load(block + width), wanted)));
    }

    TABREL_TARGET_AVX2 static BlockMasks readerMasks(const char* block, char delimiter) {
        const __m256i lineFeeds = _mm256_set1_epi8('\n');
        const __m256i quotes = _mm256_set1_epi8('"');
        const __m256i delimiters = _mm256_set1_epi8(delimiter);
        Mask ends[2];
        Mask quoteBits[2];
        for (std::size_t i = 0; i < 2; ++i) {
            const __m256i bytes = load(block + width * i);
            const __m256i end =
                _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lineFeeds), _mm256_cmpeq_epi8(bytes, delimiters));
            ends[i] = bitsOf(end);
            quoteBits[i] = bitsOf(_mm256_andnot_si256(end, _mm256_cmpeq_epi8(bytes, quotes)));
        }
        return {join(ends[0], ends[1]), join(quoteBits[0], quoteBits[1])};
    }

    /// The prefix parity is the carry-less product with all ones.
    TABREL_TARGET_AVX2 static std::uint64_t prefixParity(std::uint64_t bits) {
        const __m128i product =
            _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
    }

    TABREL_TARGET_AVX2 static void copy(char* out, const char* in) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), load(in));
    }

    TABREL_TARGET_AVX2 static Mask stepMask(const char* in, char byte) {
        return bitsOf(_mm256_cmpeq_epi8(load(in), _mm256_set1_epi8(byte)));
    }

    TABREL_TARGET_AVX2 static Mask wrapMask(const char* in, char separatorStart) {
        const __m256i bytes = load(in);
        __m256i hits = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(separatorStart));
        for (const char c : alwaysWrapped) {
            hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c)));
        }
        return bitsOf(hits);
    }

private:
    TABREL_TARGET_AVX2 static __m256i load(const char* in) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    }
    TABREL_TARGET_AVX2 static Mask bitsOf(__m256i hits) { return static_cast<Mask>(_mm256_movemask_epi8(hits)); }
    static std::uint64_t join(Mask low, Mask high) { return std::uint64_t{low} | std::uint64_t{high} << 32; }
};

}  // namespace tabrel_detail

#endif
#endif  // TABREL_SRC_SIMD_AVX2_HPP
