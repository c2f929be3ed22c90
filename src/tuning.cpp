// SPDX-License-Identifier: MIT
#include "tuning.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Only on 64 bits: a 32-bit arena's heap holds at most 1 MiB (HEAP_MAX_SIZE),
// so growing it would only chain heaps and take the process's address space.
#if defined(__GLIBC__) && __SIZEOF_POINTER__ == 8
#if __GLIBC_PREREQ(2, 34)
#include <dlfcn.h>  // dladdr, in the C library itself from glibc 2.34 on
#define TABREL_CAN_GROW_HEAP 1
#endif
#endif

namespace tabrel_detail::tuning {
namespace {

/// Whether the variable `name` leaves a step on: unset, or anything but "0".
[[maybe_unused]] bool on(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read as TABREL_THREADS is
    return value == nullptr || std::strcmp(value, "0") != 0;
}

#if defined(TABREL_CAN_GROW_HEAP)
/// glibc's default mmap threshold: a block below it comes from the arena's
/// heap, one at or above it is mapped on its own.
constexpr std::size_t mmapThreshold = std::size_t{128} << 10;
/// The blocks that grow the heap, just below the threshold.
constexpr std::size_t growthBlock = mmapThreshold - (std::size_t{1} << 10);
/// The most a non-main arena's heap holds on 64 bits (HEAP_MAX_SIZE), less
/// room for the chunks the arena already holds.
constexpr std::size_t heapSize = std::size_t{64} << 20;
constexpr std::size_t mostGrowth = heapSize - (std::size_t{8} << 20);
/// The rows of a text take 1.4 to 12 times its bytes on the benchmark
/// datasets; the growth is this many times the text, up to mostGrowth.
constexpr std::size_t growthPerByte = 8;

/// Whether malloc is glibc's (it lives in the C library: an allocator put
/// in its place, such as tcmalloc or a sanitizer's, lives elsewhere; in a
/// program linked statically it lives in the program, whichever it is, and
/// the growth stays off), with
/// nothing asking it to write the blocks it frees (MALLOC_PERTURB_, or the
/// perturb tunable), so that freeing the growth touches no page, and no top
/// pad (MALLOC_TOP_PAD_, or the top_pad tunable), which grows the heap in
/// large steps already. Perturbation set by the program through
/// mallopt(M_PERTURB, ...) cannot be seen, glibc having no call that reads
/// it back: such a program sets TABREL_GROW_HEAP=0 (docs/threads.md).
bool growthHelps() {
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void*>(&std::malloc), &where) == 0 || where.dli_fname == nullptr ||
        std::strstr(where.dli_fname, "libc.so") == nullptr) {
        return false;
    }
    const char* perturb = std::getenv("MALLOC_PERTURB_");  // NOLINT(concurrency-mt-unsafe): read as TABREL_THREADS is
    const char* topPad = std::getenv("MALLOC_TOP_PAD_");   // NOLINT(concurrency-mt-unsafe): read as TABREL_THREADS is
    const char* tunables = std::getenv("GLIBC_TUNABLES");  // NOLINT(concurrency-mt-unsafe): read as TABREL_THREADS is
    return (perturb == nullptr || std::strcmp(perturb, "0") == 0) && topPad == nullptr &&
           (tunables == nullptr ||
            (std::strstr(tunables, "perturb") == nullptr && std::strstr(tunables, "top_pad") == nullptr));
}
#endif

}  // namespace

Switches switches() {
#if defined(TABREL_CAN_GROW_HEAP)
    return {on("TABREL_GROW_HEAP") && growthHelps()};
#else
    return {false};
#endif
}

// glibc grows a non-main arena's heap (grow_heap) by just what each
// allocation needs, and makes the new pages read-write with one mprotect
// call each time; each call stalls the page faults of every thread of the
// process. grow_heap calls mprotect only above the heap's high-water mark,
// so allocating and freeing blocks from the heap once raises that mark in a
// few hundred calls, and the rows read next take no more of them. Only the
// page of each block's header is touched, so the growth takes about a
// thirtieth of its size in memory. Measured in bench/threads.md.
void growThisThreadsHeap(std::size_t bytesToRead) {
#if defined(TABREL_CAN_GROW_HEAP)
    constexpr std::size_t mostBlocks = mostGrowth / growthBlock;
    void* blocks[mostBlocks];
    const std::size_t count = std::min(mostBlocks, bytesToRead / growthBlock * growthPerByte);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = std::malloc(growthBlock);
    }
    for (std::size_t i = count; i-- > 0;) {
        std::free(blocks[i]);
    }
#else
    (void)bytesToRead;
#endif
}

}  // namespace tabrel_detail::tuning
