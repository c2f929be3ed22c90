// SPDX-License-Identifier: MIT
// A replacement of the global operator new and delete that can make one
// chosen allocation throw std::bad_alloc, and counts the blocks and bytes
// still live.
// It allocates with malloc, so AddressSanitizer still sees every block and
// reports any that leaks.
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <malloc.h>

#include "fault_injection.hpp"

namespace {

/// The bytes a block from malloc really holds.
std::size_t usableSize(void* block) {
#if defined(_WIN32)
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

// Atomic, since a split read allocates on several threads at once.
std::atomic<std::size_t> target{0};  // the allocation to fail, counted from arming; 0 for none
std::atomic<std::size_t> counted{0};
std::atomic<bool> reached{false};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> liveBytes{0};  // usable sizes of the live blocks
std::atomic<std::size_t> peakBytes{0};
std::atomic<bool> offThreadOnly{false};  // count only the allocations of other threads
std::thread::id armedBy;                 // written only while nothing counts

/// Counts one allocation; true when it is the one to fail.
bool shouldFail() {
    const std::size_t wanted = target.load();
    if (wanted == 0 || (offThreadOnly && std::this_thread::get_id() == armedBy)) {
        return false;
    }
    if (++counted != wanted) {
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
        const std::size_t now = liveBytes += usableSize(block);
        std::size_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
    return block;
}

void release(void* block) {
    if (block != nullptr) {
        --live;
        liveBytes -= usableSize(block);
        std::free(block);
    }
}

}  // namespace

namespace fault_injection {

void failAllocation(std::size_t n, bool onOtherThreads) {
    target = 0;
    armedBy = std::this_thread::get_id();
    offThreadOnly = onOtherThreads;
    counted = 0;
    reached = false;
    target = n;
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
    peakBytes = liveBytes.load();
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
