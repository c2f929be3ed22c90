// SPDX-License-Identifier: MIT
// The door of every load, and the load on one thread. A load reads its
// source on the caller's thread with one Reader unless TABREL_THREADS asks
// for threads and the source is large enough (threadsFor); then the split
// read (split.cpp) is tried first, and where it declines the caller's thread
// reads the source as it would have alone. The split read declines in three
// cases that one thread meets differently:
//   - it runs out of memory (std::bad_alloc, caught here): everything it
//     built is freed by the unwinding, and one thread needs less. (Crew's
//     constructor catches it too, where a helper cannot be started: the
//     others do that helper's jobs, and the split read goes on);
//   - the file changed while it was read (readSplit);
//   - the source can be read only once, from start to end (a pipe, or a
//     size the system cannot tell): never split.

#include "load.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "file.hpp"
#include "reader.hpp"
#include "split.hpp"

namespace tabrel_detail {

namespace {

/// The one-thread load: one Reader over the whole source, on the caller's
/// thread, starting no thread. False on a read error, with `table`
/// untouched.
template <typename Source>
bool readOnOneThread(const Source& source, Dialect dialect, const Implementation& implementation,
                     Tabrel::StringTable& table) {
    Reader reader(dialect, implementation);
    reader.expectTextSize(source.size());
    const std::atomic<bool> never{false};
    constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
    if (source.read(0, npos, never, [&](const char* data, std::size_t size) { reader.feed(data, size); }) ==
        Range::failed) {
        return false;
    }
    table = reader.finish();
    return true;
}

/// The split read in `parts`, or in one part a thread when there are none;
/// declines where it runs out of memory and where the source can be read
/// only once.
template <typename Source>
Outcome readOnThreads(const Source& source, Dialect dialect, const std::vector<std::size_t>& parts, std::size_t threads,
                      const Implementation& implementation, Tabrel::StringTable& table) {
    if (!source.positional()) {
        return Outcome::declined;
    }
    try {
        if (parts.empty()) {
            // One part a thread: four a thread, handed out as threads become
            // free, measured no faster (bench/threads.md).
            return readSplit(source, dialect, partsFor(source.size(), threads), threads, implementation, table);
        }
        return readSplit(source, dialect, parts, threads, implementation, table);
    } catch (const std::bad_alloc&) {
        return Outcome::declined;
    }
}

}  // namespace

template <typename Source>
bool load(const Source& source, Dialect dialect, Tabrel::StringTable& table) {
    const std::size_t threads = threadsFor(source.size());
    if (threads <= 1) {
        return readOnOneThread(source, dialect, chosenImplementation(), table);
    }
    return load(source, dialect, {}, threads, chosenImplementation(), table);
}

template <typename Source>
bool load(const Source& source, Dialect dialect, const std::vector<std::size_t>& parts, std::size_t threads,
          const Implementation& implementation, Tabrel::StringTable& table) {
    switch (readOnThreads(source, dialect, parts, threads, implementation, table)) {
        case Outcome::read:
            return true;
        case Outcome::failed:
            return false;
        case Outcome::declined:
            break;
    }
    return readOnOneThread(source, dialect, implementation, table);
}

template bool load(const TextSource& source, Dialect dialect, Tabrel::StringTable& table);
template bool load(const FileSource& source, Dialect dialect, Tabrel::StringTable& table);
template bool load(const TextSource& source, Dialect dialect, const std::vector<std::size_t>& parts,
                   std::size_t threads, const Implementation& implementation, Tabrel::StringTable& table);
template bool load(const FileSource& source, Dialect dialect, const std::vector<std::size_t>& parts,
                   std::size_t threads, const Implementation& implementation, Tabrel::StringTable& table);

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

std::vector<std::size_t> partsOf(std::size_t size, std::size_t partSize) {
    partSize = std::max<std::size_t>(partSize, 1);
    std::vector<std::size_t> parts;
    parts.reserve(size / partSize + 1);
    parts.push_back(0);
    // The step stops at `size`, so that a start near the largest size_t
    // does not wrap round to the text's beginning.
    for (std::size_t at = partSize; at < size; at += std::min(partSize, size - at)) {
        parts.push_back(at);
    }
    return parts;
}

std::vector<std::size_t> partsFor(std::size_t size, std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    return partsOf(size, size / threads + (size % threads != 0 ? 1 : 0));
}

}  // namespace tabrel_detail
