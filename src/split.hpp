// SPDX-License-Identifier: MIT
// The split read: one text read on several threads, for load (load.cpp),
// which decides when to split and reads alone where the split read
// declines. The text is cut into parts; each part's quote parity and first
// row end are found in parallel (PartScan); the segments between true row
// starts are each read by a Reader of their own; their rows are joined in
// order. split.cpp holds the four steps, in that order.
#ifndef TABREL_SRC_SPLIT_HPP
#define TABREL_SRC_SPLIT_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "dialect.hpp"
#include "implementation.hpp"
#include "tabrel.hpp"

namespace tabrel_detail {

/// How a split read ended.
enum class Outcome {
    read,      // the table is read
    failed,    // a read error, the table untouched
    declined,  // the table untouched, for one thread to read: the source changed
               // while it was read, or (load.cpp) it can be read only once, or
               // the split read ran out of memory
};

/// Reads the source (a TextSource or a FileSource) in the given parts (their
/// starts, ascending, the first 0) on up to `threads` threads, the caller's
/// included, scanning with `implementation`; the rows are those one Reader
/// gives, whatever the parts. Declines for a file that changed while it was
/// read (a part met the end of the file early, or its size, modification
/// time or change time are not what they were): a later part may then have
/// read bytes written after an earlier one, and a one-thread read of the
/// file as it is gives a table that one thread could have read, where
/// keeping a prefix would rest on parts read at different moments. Exceptions of the reads
/// (std::bad_alloc) pass to the caller, everything built freed and every
/// thread joined.
template <typename Source>
Outcome readSplit(const Source& source, Dialect dialect, const std::vector<std::size_t>& parts, std::size_t threads,
                  const Implementation& implementation, Tabrel::StringTable& table);

/// What the split needs to know of one part, found in one pass over it.
class PartScan {
public:
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    explicit PartScan(Dialect dialect);

    /// Scans the part's next `size` bytes, with the implementation's
    /// instruction set.
    void feed(const Implementation& implementation, const char* data, std::size_t size) {
        implementation.scanChunk(*this, data, size);
    }

    /// Whether the part holds an odd number of double quotes that count.
    bool odd() const { return odd_ != 0; }

    /// Just past the part's first line feed that ends a row when the part
    /// starts outside (`inside` 0) or inside (1) a quoted section, from the
    /// part's start; npos when there is none.
    std::size_t rowStart(unsigned inside) const { return rowStart_[inside]; }

    /// Scans the next bytes of `scan` with the primitives `Simd`: the pass
    /// written once over an instruction set's primitives, instantiated in
    /// split.cpp for every set, for the table of implementations.
    template <typename Simd>
    static void scanChunk(PartScan& scan, const char* data, std::size_t size);

private:
    void find(unsigned state, std::uint64_t rowEnds, std::size_t offset);

    bool quotesCount_;       // false with '"' as the delimiter: then no quote opens a section
    std::uint64_t odd_ = 0;  // all ones after an odd number of double quotes
    std::size_t seen_ = 0;   // bytes scanned before the current feed
    std::size_t rowStart_[2] = {npos, npos};
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_SPLIT_HPP
