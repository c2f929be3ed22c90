// SPDX-License-Identifier: MIT
// What the processor this process runs on can do, asked once.
#ifndef TABREL_SRC_CPU_HPP
#define TABREL_SRC_CPU_HPP

#if defined(__x86_64__) && defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The header declares its functions with C's _Bool, which clang does not
// take in C++ (glibc 2.36).
#define _Bool bool  // NOLINT(bugprone-reserved-identifier,cppcoreguidelines-macro-usage)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define TABREL_GLIBC_CPU_FEATURES 1
#endif
#endif

// The AVX2 code paths are compiled wherever the compiler can target AVX2 in
// single functions; they run only where hasAvx2() says so.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TABREL_AVX2_PATH 1
#endif

namespace tabrel_detail {

/// True when this process may use AVX2: the processor has it and the system
/// keeps its registers. The AVX2 paths also use the carry-less multiply,
/// which every processor with AVX2 has; it is asked for all the same. With
/// glibc the answer is glibc's own, so that GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2
/// turns it off for tabrel as it does for the C library.
inline bool hasAvx2() {
#if defined(TABREL_GLIBC_CPU_FEATURES)
    static const bool has = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(PCLMULQDQ);
    return has;
#elif defined(TABREL_AVX2_PATH)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return has;
#else
    return false;
#endif
}

}  // namespace tabrel_detail

#endif  // TABREL_SRC_CPU_HPP
