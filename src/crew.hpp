// SPDX-License-Identifier: MIT
// The threads of one split read, started once per call and joined before it
// returns or throws, a cancellation included.
#ifndef TABREL_SRC_CREW_HPP
#define TABREL_SRC_CREW_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tabrel_detail {

/// The threads of one call: the caller's and up to `threads - 1` helpers,
/// started once and handed the jobs of each step in turn. A helper that
/// cannot be started is no error: the others do its jobs. The helpers are
/// joined when the crew dies, however the call ends.
class Crew {
public:
    explicit Crew(std::size_t threads);
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew();

    /// Raised by a failed job, or by anyone that wants the jobs to end:
    /// no job starts after it.
    std::atomic<bool>& stop() { return stop_; }

    /// Calls job(i, firstOnHelper) for i from 0 to count - 1 on every thread
    /// of the crew, handed out in order; `firstOnHelper` tells a helper's
    /// first job of this step. Returns when every thread is done; the first
    /// exception of a job raises stop() and is rethrown then.
    void run(std::size_t count, const std::function<void(std::size_t, bool)>& job);

private:
    void work(bool onHelper);
    void serve();
    void awaitHelpers();

    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a step begins, or quit_
    std::condition_variable done_;  // busy_ fell to 0
    const std::function<void(std::size_t, bool)>* call_ = nullptr;
    std::size_t count_ = 0;
    std::size_t step_ = 0;  // steps begun
    std::size_t busy_ = 0;  // helpers still in the current step
    bool quit_ = false;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_CREW_HPP
