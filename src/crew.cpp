// SPDX-License-Identifier: MIT
#include "crew.hpp"

#include <new>
#include <system_error>
#include <utility>

#include "file.hpp"

namespace tabrel_detail {

Crew::Crew(std::size_t threads) {
    helpers_.reserve(threads > 1 ? threads - 1 : 0);
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

Crew::~Crew() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    const CancellationBlocked blocked;
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void Crew::run(std::size_t count, const std::function<void(std::size_t, bool)>& job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_ = &job;
        count_ = count;
        next_ = 0;
        busy_ = helpers_.size();
        ++step_;
    }
    wake_.notify_all();
    try {
        work(false);
    } catch (...) {  // only an unwinding that is no exception leaves work()
        awaitHelpers();
        throw;
    }
    awaitHelpers();
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

/// Does jobs of the current step until there are none, or stop().
void Crew::work(bool onHelper) {
    try {
        bool first = onHelper;
        for (std::size_t i = next_++; i < count_ && !stop_; i = next_++) {
            (*call_)(i, first);
            first = false;
        }
    } catch (...) {
        stop_ = true;
        if (unwindingNotThrown()) {
            // The thread is being cancelled: it unwinds, as on one thread,
            // once the others have stopped.
            throw;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) {
            failure_ = std::current_exception();
        }
    }
}

/// A helper's life: a step's jobs each time one begins, until quit_.
void Crew::serve() {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || step_ != seen; });
            if (quit_) {
                return;
            }
            seen = step_;
        }
        work(true);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

void Crew::awaitHelpers() {
    const CancellationBlocked blocked;
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace tabrel_detail
