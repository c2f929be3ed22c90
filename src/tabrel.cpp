// SPDX-License-Identifier: MIT
// The public members of Tabrel: each opens what it needs, runs the reading or
// the writing core, and reports a failure with one line on std::cerr.

#include "tabrel.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ios>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "dialect.hpp"
#include "file.hpp"
#include "implementation.hpp"
#include "load.hpp"
#include "source.hpp"
#include "writer.hpp"

namespace {

/// The lock that serialises the library's own diagnostic lines: a stream
/// buffer other than the standard one synchronised with C's stdio (a
/// std::stringbuf the caller put in std::cerr, or the standard one after
/// std::ios::sync_with_stdio(false)) may not be used by several threads at
/// once, and concurrent failures would otherwise write to it together. The
/// lock is held only while one line is handed over, never across calls.
#if defined(_WIN32)
std::mutex& diagnosticLock() {
    static std::mutex lock;  // no fork on Windows
    return lock;
}
#else
// A child of fork() has only the thread that forked: a lock that another
// thread held at the fork stays held in the child for ever. So each process
// has a lock of its own. A handler run in the child of every fork counts the
// fork, and the child's first failure makes a new lock, leaving the
// inherited one as it was (a thread the child does not have may hold it; it
// is kept, never freed). Nothing is done before a fork: taking the lock
// there, as such handlers usually do, would make fork() wait for a line that
// may be blocked for ever on a full pipe.
struct ProcessLock {
    constexpr ProcessLock(unsigned forks, const ProcessLock* inherited) : forks(forks), inherited(inherited) {}
    std::mutex mutex;
    unsigned forks;                // how many forks the process that made it is from the first
    const ProcessLock* inherited;  // the lock of the process that forked this one, kept reachable, never freed
};

// Constant-initialised, so that a call made during start-up, before the
// library's own initialisation, finds them ready.
ProcessLock firstLock{0, nullptr};
std::atomic<ProcessLock*> currentLock{&firstLock};
std::atomic<unsigned> forks{0};

void countFork() {
    forks.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library is loaded, or when the program linking it
// statically starts.
[[maybe_unused]] const bool forksCounted = ::pthread_atfork(nullptr, nullptr, countFork) == 0;

std::mutex& diagnosticLock() {
    ProcessLock* lock = currentLock.load(std::memory_order_acquire);
    const unsigned forksNow = forks.load(std::memory_order_relaxed);
    if (lock->forks != forksNow) {
        // The first failure in this child of a fork. Another thread of the
        // child may make its lock at the same time: one of the two is taken.
        auto own = std::make_unique<ProcessLock>(forksNow, lock);
        if (currentLock.compare_exchange_strong(lock, own.get(), std::memory_order_acq_rel)) {
            lock = own.release();
        }
    }
    return lock->mutex;
}
#endif

/// True on a thread while it hands a line to std::cerr's buffer. A failing
/// call made by that buffer's own code (a buffer that saves what it holds
/// with Tabrel::write at sync(), to a full disk) finds it set and writes no
/// line: its thread already holds the lock, and the buffer is in the middle
/// of taking a line (a line handed to it there would run its code again).
thread_local bool reporting = false;

/// Sets `reporting` for its life.
struct Reporting {
    Reporting() { reporting = true; }
    Reporting(const Reporting&) = delete;
    Reporting& operator=(const Reporting&) = delete;
    ~Reporting() { reporting = false; }
};

/// Writes "<prefix><path><suffix>" and a line feed to std::cerr's stream
/// buffer in one piece, then flushes that buffer. The stream
/// object itself, shared by every thread, is only read: its exception mask
/// and state are never set (setting them from concurrent calls would race,
/// and could lose the caller's mask), so nothing is thrown, and a line that
/// cannot be written is lost without a mark on the stream. No other stream
/// buffer is touched (but where the Init below is the only one): the stream
/// tied to std::cerr (std::cout by default)
/// may be written by another thread of the caller's meanwhile, so it is not
/// flushed here, and a caller who wants its own output first flushes it
/// before the call. errno is kept as the failure left it: writing the line
/// may set it. A failure met by the buffer's own code while it takes a line
/// of this thread's writes nothing (see `reporting`).
void reportFailure(const char* prefix, const std::string& path, const char* suffix) {
    if (reporting) {
        return;
    }
    const int reason = errno;
    // Running out of memory for the line is std::bad_alloc, as anywhere else.
    std::string line;
    line.reserve(std::strlen(prefix) + path.size() + std::strlen(suffix) + 1);
    line += prefix;
    line += path;
    line += suffix;
    line += '\n';
    try {
        const std::lock_guard<std::mutex> hold(diagnosticLock());
        const Reporting inside;
        // The standard streams exist while an Init object does: a call made
        // from a global's initializer may come before any other one (the
        // library linked statically is initialised after the program), or
        // from a destructor after the last. Where this one is the only one,
        // its end flushes the standard streams, as the last one's end does.
        const std::ios_base::Init streams;
        if (std::streambuf* buffer = std::cerr.rdbuf(); buffer != nullptr) {
            buffer->sputn(line.data(), static_cast<std::streamsize>(line.size()));
            buffer->pubsync();
        }
    } catch (...) {
        if (tabrel_detail::unwindingNotThrown()) {
            throw;  // the thread is being cancelled: its unwinding must go on
        }
        // A stream buffer of the caller's that throws: the diagnostic is
        // lost, the call's result says the rest.
    }
    errno = reason;
}

/// Opens `path` for writing, has `writeRows` write to it and closes it,
/// reporting a failure to open, to write or to close.
template <typename WriteRows>
bool writeFile(const std::string& path, const WriteRows& writeRows) {
    tabrel_detail::File file;
    if (!file.openForWriting(path)) {
        reportFailure("Unable to open file: ", path, " for writing.");
        return false;
    }
    if (!writeRows(file) || !file.close()) {
        reportFailure("Unable to write file: ", path, "");
        return false;
    }
    return true;
}

}  // namespace

Tabrel::Tabrel() = default;

Tabrel::StringTable Tabrel::parse(const std::string& text, char delimiter) {
    StringTable table;
    tabrel_detail::load(tabrel_detail::TextSource(text.data(), text.size()), tabrel_detail::Dialect{delimiter}, table);
    return table;
}

bool Tabrel::parseFromFile(const std::string& path, StringTable& table, char delimiter) {
    tabrel_detail::File file;
    if (!file.openForReading(path)) {
        reportFailure("Unable to open file: ", path, " for reading.");
        return false;
    }
    // The file is read in chunks through the same load as parse, so the
    // whole file is never held in memory, only the table being built.
    StringTable read;
    if (!tabrel_detail::load(tabrel_detail::FileSource(file), tabrel_detail::Dialect{delimiter}, read)) {
        // The read that failed may have run on another thread.
        errno = file.error();
        reportFailure("Unable to read file: ", path, "");
        return false;
    }
    table = std::move(read);
    return true;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public declaration takes it by value
bool Tabrel::write(const std::string& path, StringTable& table, std::string separator) {
    return writeFile(path, [&](tabrel_detail::File& file) {
        return tabrel_detail::chosenImplementation().writeRows(file, table, separator);
    });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the public declaration takes it by value
bool Tabrel::write(const std::string& path, NumberTable& table, std::string separator) {
    // The whole file is rendered before it is opened, so running out of
    // memory leaves an existing file as it was.
    const tabrel_detail::RenderedLines lines = tabrel_detail::renderNumbers(table, separator);
    return writeFile(path, [&](tabrel_detail::File& file) { return tabrel_detail::writeRendered(file, lines); });
}
