// SPDX-License-Identifier: MIT
// The split read. Whether a line feed ends a row depends only on the parity
// of the double quotes before it: in this dialect every double quote that is
// not the delimiter toggles the quoted state (a doubled quote leaves the
// section and enters it again), and a line feed outside a section ends the
// row. So:
//   1. the text is cut into parts, and one pass over each part, in
//      parallel, finds its quote parity and its first row-ending line feed
//      for either state it may start in;
//   2. a serial pass over the parts adds up the parities, which gives each
//      part its true starting state and so the true row start in it; a part
//      with no row end for that state is read with the one before;
//   3. the segments between row starts are read in parallel, each by a
//      Reader of its own: at a row start a Reader's state is its initial one,
//      so each segment gives exactly the rows that one Reader would;
//   4. the segments' rows are moved, in order, into one table sized once.
// One crew of threads, started once per call, does steps 1 and 3; it is
// joined before the call returns or throws, a cancellation included.

#include "split.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "bytes.hpp"
#include "reader.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"
#include "tuning.hpp"

namespace tabrel_detail {

namespace {

constexpr std::size_t npos = PartScan::npos;

/// The threads of one call: the caller's and up to `threads - 1` helpers,
/// started once and handed the jobs of each step in turn. A helper that
/// cannot be started is no error: the others do its jobs. The helpers are
/// joined when the crew dies, however the call ends.
class Crew {
public:
    explicit Crew(std::size_t threads) {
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
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() {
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

    std::size_t threads() const { return helpers_.size() + 1; }

    /// Raised by a failed job, or by anyone that wants the jobs to end:
    /// no job starts after it.
    std::atomic<bool>& stop() { return stop_; }

    /// Calls job(i, firstOnHelper) for i from 0 to count - 1 on every thread
    /// of the crew, handed out in order; `firstOnHelper` tells a helper's
    /// first job of this step. Returns when every thread is done; the first
    /// exception of a job raises stop() and is rethrown then.
    template <typename Job>
    void run(std::size_t count, const Job& job) {
        const std::function<void(std::size_t, bool)> call(job);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            call_ = &call;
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

private:
    /// Does jobs of the current step until there are none, or stop().
    void work(bool onHelper) {
        try {
            bool first = onHelper;
            for (std::size_t i = next_++; i < count_ && !stop_; i = next_++) {
                (*call_)(i, first);
                first = false;
            }
        } catch (...) {
            stop_ = true;
            if (unwindingNotThrown()) {
                // The thread is being cancelled: it unwinds, as on one
                // thread, once the others have stopped.
                throw;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
        }
    }

    /// A helper's life: a step's jobs each time one begins, until quit_.
    void serve() {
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

    void awaitHelpers() {
        const CancellationBlocked blocked;
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
    }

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

/// 4. Moves the segments' rows, in order, into one table sized once,
/// freeing each segment's row array as soon as its rows are out, so that
/// the row arrays are held twice only one segment at a time.
Tabrel::StringTable joinSegments(std::vector<Tabrel::StringTable>& segments) {
    std::size_t rows = 0;
    for (const Tabrel::StringTable& segment : segments) {
        rows += segment.size();
    }
    Tabrel::StringTable table = std::move(segments.front());
    table.reserve(rows);
    for (std::size_t k = 1; k < segments.size(); ++k) {
        table.insert(table.end(), std::make_move_iterator(segments[k].begin()),
                     std::make_move_iterator(segments[k].end()));
        Tabrel::StringTable().swap(segments[k]);
    }
    return table;
}

/// The worst read of a range so far, on any thread.
class Reads {
public:
    void note(Range range) {
        Range seen = worst_;
        while (range > seen && !worst_.compare_exchange_weak(seen, range)) {
        }
    }
    Range worst() const { return worst_; }

private:
    std::atomic<Range> worst_{Range::whole};
};

/// 1. Each part's parity and row starts.
template <typename Source>
std::vector<PartScan> scanParts(const Source& source, char delimiter, const std::vector<std::size_t>& parts,
                                const Implementation& implementation, Crew& crew, Reads& reads) {
    std::vector<PartScan> scans(parts.size(), PartScan(delimiter));
    crew.run(parts.size(), [&](std::size_t i, bool) {
        const std::size_t end = i + 1 < parts.size() ? parts[i + 1] : source.size();
        reads.note(source.read(parts[i], end, crew.stop(),
                               [&](const char* data, std::size_t size) { scans[i].feed(implementation, data, size); }));
    });
    return scans;
}

/// 2. The true row starts: a part whose state has no row end in it is read
/// with the part before.
std::vector<std::size_t> rowStarts(const std::vector<std::size_t>& parts, const std::vector<PartScan>& scans) {
    std::vector<std::size_t> starts{0};
    unsigned inside = 0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        inside ^= scans[i - 1].odd() ? 1 : 0;
        const std::size_t rowStart = scans[i].rowStart(inside);
        if (rowStart != npos) {
            starts.push_back(parts[i] + rowStart);
        }
    }
    return starts;
}

/// 3. Each segment by a Reader of its own; the last reads on to the end.
/// A segment that ends early stops the others.
template <typename Source>
std::vector<Tabrel::StringTable> readSegments(const Source& source, char delimiter,
                                              const std::vector<std::size_t>& starts,
                                              const Implementation& implementation, bool growHeap, Crew& crew,
                                              Reads& reads) {
    std::vector<Tabrel::StringTable> segments(starts.size());
    crew.run(starts.size(), [&](std::size_t k, bool firstOnHelper) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : npos;
        const std::size_t expected = (end == npos ? source.size() : end) - std::min(starts[k], source.size());
        if (firstOnHelper && growHeap) {
            tuning::growThisThreadsHeap(expected);
        }
        Reader reader(delimiter, implementation);
        reader.expectTextSize(expected);
        const Range range = source.read(starts[k], end, crew.stop(),
                                        [&](const char* data, std::size_t size) { reader.feed(data, size); });
        reads.note(range);
        if (range != Range::whole) {
            crew.stop() = true;
            return;
        }
        segments[k] = reader.finish();
    });
    return segments;
}

/// The split read of any source, steps 1 to 4. Declines when the source
/// changed while it was read.
template <typename Source>
Outcome readSplit(const Source& source, char delimiter, const std::vector<std::size_t>& parts, std::size_t threads,
                  const Implementation& implementation, Tabrel::StringTable& table) {
    const tuning::Switches tuned = tuning::switches();
    Crew crew(threads);
    Reads reads;
    const std::vector<PartScan> scans = scanParts(source, delimiter, parts, implementation, crew, reads);
    std::vector<Tabrel::StringTable> segments;
    if (reads.worst() == Range::whole) {
        segments =
            readSegments(source, delimiter, rowStarts(parts, scans), implementation, tuned.growHeap, crew, reads);
    }
    if (reads.worst() == Range::failed) {
        return Outcome::failed;
    }
    if (reads.worst() == Range::shortened || source.changed()) {
        return Outcome::declined;
    }
    table = joinSegments(segments);
    return Outcome::read;
}

/// The split read, declining where it runs out of memory (everything it
/// built is freed by then, and one thread may yet fit) and where the source
/// can only be read once, from start to end.
template <typename Source>
Outcome readSplitOrDecline(const Source& source, char delimiter, const std::vector<std::size_t>& parts,
                           std::size_t threads, Tabrel::StringTable& table) {
    if (!source.positional()) {
        return Outcome::declined;
    }
    try {
        return readSplit(source, delimiter, parts, threads, chosenImplementation(), table);
    } catch (const std::bad_alloc&) {
        return Outcome::declined;
    }
}

template <typename Source>
Outcome readOnThreadsOf(const Source& source, char delimiter, Tabrel::StringTable& table) {
    const std::size_t threads = threadsFor(source.size());
    if (threads <= 1) {
        return Outcome::declined;
    }
    try {
        const std::vector<std::size_t> parts = partsFor(source.size(), threads);
        return readSplitOrDecline(source, delimiter, parts, threads, table);
    } catch (const std::bad_alloc&) {
        return Outcome::declined;
    }
}

template <typename Source>
bool readOnOneThreadOf(const Source& source, char delimiter, Tabrel::StringTable& table) {
    Reader reader(delimiter);
    reader.expectTextSize(source.size());
    const std::atomic<bool> never{false};
    if (source.read(0, npos, never, [&](const char* data, std::size_t size) { reader.feed(data, size); }) ==
        Range::failed) {
        return false;
    }
    table = reader.finish();
    return true;
}

}  // namespace

PartScan::PartScan(char delimiter) : quotesCount_(delimiter != quote) {}

template <typename Simd>
void PartScan::scan(const char* data, std::size_t size) {
    const char* const end = data + size;
    for (const char* block = data; block < end; block += blockSize) {
        // A last block of fewer than 64 bytes is scanned from a copy, padded
        // with bytes that are neither line feeds nor quotes.
        const char* bytes = block;
        char tail[blockSize];
        if (end - block < static_cast<std::ptrdiff_t>(blockSize)) {
            std::memset(tail, 0, blockSize);
            std::memcpy(tail, block, static_cast<std::size_t>(end - block));
            bytes = tail;
        }
        const std::uint64_t lineFeeds = Simd::byteMask(bytes, lineFeed);
        const std::uint64_t quotes = quotesCount_ ? Simd::byteMask(bytes, quote) : 0;
        const std::uint64_t inside = Simd::prefixParity(quotes) ^ odd_;
        if (rowStart_[0] == npos || rowStart_[1] == npos) {
            const std::size_t offset = seen_ + static_cast<std::size_t>(block - data);
            find(0, lineFeeds & ~inside, offset);
            find(1, lineFeeds & inside, offset);
        }
        odd_ = (inside >> 63) != 0 ? ~std::uint64_t{0} : 0;
    }
    seen_ += size;
}

void PartScan::find(unsigned state, std::uint64_t rowEnds, std::size_t offset) {
    if (rowStart_[state] == npos && rowEnds != 0) {
        rowStart_[state] = offset + static_cast<std::size_t>(__builtin_ctzll(rowEnds)) + 1;
    }
}

void scanPartScalar(PartScan& scan, const char* data, std::size_t size) {
    scan.scan<Scalar>(data, size);
}

#if defined(TABREL_HAVE_SSE2)
void scanPartSse2(PartScan& scan, const char* data, std::size_t size) {
    scan.scan<Sse2>(data, size);
}
#endif

std::size_t threadsAllowed(const char* value, std::size_t cpus) {
    if (value == nullptr || *value == '\0') {
        return 1;
    }
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    std::size_t threads = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 1;
        }
        const auto digit = static_cast<std::size_t>(*c - '0');
        threads = threads > (most - digit) / 10 ? most : threads * 10 + digit;
    }
    return threads == 0 ? cpus : threads;
}

std::size_t threadsFor(std::size_t bytes) {
    // A text too small to split is read on one thread whatever the
    // environment says, so the environment is not read for it: a short
    // text's whole parse costs about as much as one getenv.
    if (bytes < minBytesToSplit) {
        return 1;
    }
    const char* value = std::getenv("TABREL_THREADS");  // NOLINT(concurrency-mt-unsafe): read at each call, by design
    if (value == nullptr) {
        return 1;
    }
    return std::min(threadsAllowed(value, cpusAvailable()), bytes / minBytesPerThread);
}

std::vector<std::size_t> partsFor(std::size_t size, std::size_t threads) {
    // One part a thread: four a thread, handed out as threads become free,
    // measured no faster (bench/threads.md).
    return partsOf(size, (size + threads - 1) / threads);
}

std::vector<std::size_t> partsOf(std::size_t size, std::size_t partSize) {
    partSize = std::max<std::size_t>(partSize, 1);
    std::vector<std::size_t> parts;
    parts.reserve(size / partSize + 1);
    parts.push_back(0);
    for (std::size_t at = partSize; at < size; at += partSize) {
        parts.push_back(at);
    }
    return parts;
}

Outcome readOnThreads(const TextSource& source, char delimiter, Tabrel::StringTable& table) {
    return readOnThreadsOf(source, delimiter, table);
}

Outcome readOnThreads(const FileSource& source, char delimiter, Tabrel::StringTable& table) {
    return readOnThreadsOf(source, delimiter, table);
}

bool readOnOneThread(const TextSource& source, char delimiter, Tabrel::StringTable& table) {
    return readOnOneThreadOf(source, delimiter, table);
}

bool readOnOneThread(const FileSource& source, char delimiter, Tabrel::StringTable& table) {
    return readOnOneThreadOf(source, delimiter, table);
}

Tabrel::StringTable parseSplit(const char* data, std::size_t size, char delimiter,
                               const std::vector<std::size_t>& parts, std::size_t threads) {
    return parseSplit(data, size, delimiter, parts, threads, chosenImplementation());
}

Tabrel::StringTable parseSplit(const char* data, std::size_t size, char delimiter,
                               const std::vector<std::size_t>& parts, std::size_t threads,
                               const Implementation& implementation) {
    Tabrel::StringTable table;
    readSplit(TextSource(data, size), delimiter, parts, threads, implementation, table);
    return table;
}

bool parseFileSplit(const FileSource& source, char delimiter, const std::vector<std::size_t>& parts,
                    std::size_t threads, Tabrel::StringTable& table) {
    switch (readSplitOrDecline(source, delimiter, parts, threads, table)) {
        case Outcome::read:
            return true;
        case Outcome::failed:
            return false;
        case Outcome::declined:
            break;
    }
    return readOnOneThread(source, delimiter, table);
}

}  // namespace tabrel_detail
