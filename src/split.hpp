// SPDX-License-Identifier: MIT
// Reading one text on several threads, when TABREL_THREADS asks for them:
// the text is cut into parts, each part's quote parity and first row end are
// found in parallel, and the segments between true row starts are read by
// the reading core, each by a Reader of its own.
#ifndef TABREL_SRC_SPLIT_HPP
#define TABREL_SRC_SPLIT_HPP

#include <cstddef>
#include <vector>

#include "file.hpp"
#include "tabrel.hpp"

namespace tabrel_detail {

/// The fewest bytes that each thread of a split read gets, and the fewest a
/// split read takes: below that, one thread reads, as it does without
/// TABREL_THREADS. Measured on 15 cores with glibc's defaults: 8 MiB on two
/// threads was slower than one thread on long quoted text, 16 MiB on four
/// was faster on every dataset.
constexpr std::size_t minBytesPerThread = std::size_t{4} << 20;
constexpr std::size_t minBytesToSplit = std::size_t{16} << 20;

/// The threads that a value of TABREL_THREADS allows (`value` null when the
/// variable is unset) in a process that may run on `cpus` CPUs: a positive
/// integer N allows N, the caller's thread included; 0 allows `cpus`; unset,
/// empty or anything else allows 1.
std::size_t threadsAllowed(const char* value, std::size_t cpus);

/// The threads to read `bytes` of text with: what TABREL_THREADS allows, read
/// at each call, and no more than one per minBytesPerThread; 1 below
/// minBytesToSplit. 1 is the one-thread path, with no thread started.
std::size_t threadsFor(std::size_t bytes);

/// The starts of the parts of `size` bytes cut every `partSize` bytes (at
/// least 1): 0, partSize, 2 * partSize... below `size`.
std::vector<std::size_t> partsOf(std::size_t size, std::size_t partSize);

/// The parts that `threads` threads read `size` bytes in.
std::vector<std::size_t> partsFor(std::size_t size, std::size_t threads);

/// Reads [data, data + size) as one Reader would, with up to `threads`
/// threads (the caller's included). `parts` are the starts of the parts, in
/// ascending order, the first 0: any cutting gives the same table.
Tabrel::StringTable parseSplit(const char* data, std::size_t size, char delimiter,
                               const std::vector<std::size_t>& parts, std::size_t threads);

/// Reads the open `file`, `size` bytes long when its size was asked, as one
/// Reader reading it to its end would: every thread reads its own parts with
/// pread, 1 MiB at a time, and the last segment reads on to the end of the
/// file, wherever it is by then. False on a read error, with `table`
/// untouched.
bool parseFileSplit(const File& file, std::size_t size, char delimiter, const std::vector<std::size_t>& parts,
                    std::size_t threads, Tabrel::StringTable& table);

}  // namespace tabrel_detail

#endif  // TABREL_SRC_SPLIT_HPP
