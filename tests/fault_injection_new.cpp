// SPDX-License-Identifier: MIT
// A replacement of the global operator new and delete that can make one
// chosen allocation throw std::bad_alloc, and counts the blocks and bytes
// still live.
// It allocates with malloc, so AddressSanitizer still sees every block and
// reports any that leaks.
#include <algorithm>
#include <cstdlib>
#include <new>

#include <malloc.h>

#include "fault_injection.hpp"

namespace {

// The tests that use this are single-threaded.
std::size_t target = 0;  // the allocation to fail, counted from arming; 0 for none
std::size_t counted = 0;
bool reached = false;
std::size_t live = 0;
std::size_t liveBytes = 0;  // usable sizes of the live blocks
std::size_t peakBytes = 0;

/// Counts one allocation; true when it is the one to fail.
bool shouldFail() {
    if (target == 0) {
        return false;
    }
    if (++counted != target) {
        return false;
    }
    target = 0;
    reached = true;
    return true;
}

void* allocate(std::size_t size) {
    if (shouldFail()) {
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++live;
        liveBytes += malloc_usable_size(block);
        peakBytes = std::max(peakBytes, liveBytes);
    }
    return block;
}

void release(void* block) {
    if (block != nullptr) {
        --live;
        liveBytes -= malloc_usable_size(block);
        std::free(block);
    }
}

}  // namespace

namespace fault_injection {

void failAllocation(std::size_t n) {
    target = n;
    counted = 0;
    reached = false;
}

bool failed() {
    return reached;
}

std::size_t allocationsSinceArmed() {
    return counted;
}

std::size_t liveBlocks() {
    return live;
}

void resetPeakBytes() {
    peakBytes = liveBytes;
}

std::size_t peakLiveBytes() {
    return peakBytes;
}

std::size_t currentLiveBytes() {
    return liveBytes;
}

}  // namespace fault_injection

void* operator new(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void operator delete(void* block) noexcept {
    release(block);
}

void operator delete[](void* block) noexcept {
    release(block);
}

void operator delete(void* block, std::size_t) noexcept {
    release(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
