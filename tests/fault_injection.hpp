// SPDX-License-Identifier: MIT
// Control of the replacement of the global operator new that the fault
// injection tests link (fault_injection_new.cpp).
#ifndef TABREL_TESTS_FAULT_INJECTION_HPP
#define TABREL_TESTS_FAULT_INJECTION_HPP

#include <cstddef>

namespace fault_injection {

/// Makes the `n`th allocation from now on throw std::bad_alloc (1 is the
/// next one); every later allocation succeeds again. 0 fails none.
void failAllocation(std::size_t n);

/// Whether the allocation chosen by the last failAllocation call was reached.
bool failed();

/// Allocations counted since the last failAllocation call.
std::size_t allocationsSinceArmed();

/// Blocks allocated through operator new and not yet released.
std::size_t liveBlocks();

/// Bytes of the blocks not yet released (as malloc sizes them).
std::size_t currentLiveBytes();

/// Starts watching for the most bytes live at once, from now on.
void resetPeakBytes();

/// The most bytes live at once since the last resetPeakBytes call.
std::size_t peakLiveBytes();

}  // namespace fault_injection

#endif  // TABREL_TESTS_FAULT_INJECTION_HPP
