// SPDX-License-Identifier: MIT
// Loading a source into a table: the one door of Tabrel::parse and
// Tabrel::parseFromFile. A load reads on the caller's thread with one
// Reader, or, when TABREL_THREADS asks for threads and the source is large
// enough, splits the read across threads (split.hpp), falling back to the
// caller's thread whenever the split read declines.
#ifndef TABREL_SRC_LOAD_HPP
#define TABREL_SRC_LOAD_HPP

#include <cstddef>
#include <vector>

#include "dialect.hpp"
#include "implementation.hpp"
#include "source.hpp"
#include "tabrel.hpp"

namespace tabrel_detail {

/// The fewest bytes that each thread of a split read gets, and the fewest a
/// split read takes: below that, one thread reads, as it does without
/// TABREL_THREADS (bench/threads.md).
constexpr std::size_t minBytesPerThread = std::size_t{4} << 20;
constexpr std::size_t minBytesToSplit = std::size_t{16} << 20;

/// The threads that a value of TABREL_THREADS allows (`value` null when the
/// variable is unset) in a process that may run on `cpus` CPUs: a positive
/// integer N allows N, the caller's thread included; 0 allows `cpus`; unset,
/// empty or anything else allows 1.
std::size_t threadsAllowed(const char* value, std::size_t cpus);

/// The threads to read `bytes` of text with: what TABREL_THREADS allows, read
/// at each call, and no more than one per minBytesPerThread; 1 below
/// minBytesToSplit, where the variable is not read. 1 is the one-thread
/// path, with no thread started.
std::size_t threadsFor(std::size_t bytes);

/// The starts of the parts of `size` bytes cut every `partSize` bytes (at
/// least 1): 0, partSize, 2 * partSize... below `size`.
std::vector<std::size_t> partsOf(std::size_t size, std::size_t partSize);

/// One part a thread: the parts of `size` bytes cut for `threads` threads,
/// each part size / threads bytes rounded up (the last may be shorter).
std::vector<std::size_t> partsFor(std::size_t size, std::size_t threads);

/// Reads the whole source (a TextSource or a FileSource) into `table` as one
/// Reader would, with the threads that threadsFor gives its size: on the
/// caller's thread, starting none, when that is 1, and on the caller's
/// thread again whenever the split read declines. False on a read error,
/// with `table` untouched.
template <typename Source>
bool load(const Source& source, Dialect dialect, Tabrel::StringTable& table);

/// The same for the tests and fuzz targets, always split: in `parts` (their
/// starts, ascending, the first 0; any cutting gives the same table; none:
/// one part a thread, as the load above cuts them) on up to `threads`
/// threads (the caller's included; 1 runs every step on the caller's
/// thread, starting none), scanning with `implementation`; read on the
/// caller's thread, with that implementation, where the split read
/// declines.
template <typename Source>
bool load(const Source& source, Dialect dialect, const std::vector<std::size_t>& parts, std::size_t threads,
          const Implementation& implementation, Tabrel::StringTable& table);

}  // namespace tabrel_detail

#endif  // TABREL_SRC_LOAD_HPP
