// SPDX-License-Identifier: MIT
// What the split read does for the platform it runs on, beside its
// algorithm: each step names the mechanism it relies on, is compiled only
// where that mechanism exists, does nothing elsewhere, and can be turned
// off by an environment variable for an A/B (bench/threads.md).
#ifndef TABREL_SRC_TUNING_HPP
#define TABREL_SRC_TUNING_HPP

#include <cstddef>

namespace tabrel_detail::tuning {

/// Which steps a split read takes, read from the environment at each call.
struct Switches {
    bool growHeap;  // growThisThreadsHeap: TABREL_GROW_HEAP=0 turns it off
};
Switches switches();

/// Grows the heap of the calling thread's malloc arena before it allocates
/// the rows of `bytesToRead` bytes of text. Meant for a helper thread, whose
/// arena is one of glibc's non-main arenas.
void growThisThreadsHeap(std::size_t bytesToRead);

}  // namespace tabrel_detail::tuning

#endif  // TABREL_SRC_TUNING_HPP
