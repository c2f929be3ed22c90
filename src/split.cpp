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
// One crew of threads (crew.hpp), started once per call, does steps 1 and 3;
// it is joined before the call returns or throws, a cancellation included.
// The steps follow in that order, then readSplit, which runs them.

#include "split.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "crew.hpp"
#include "reader.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"
#include "source.hpp"
#include "tuning.hpp"

namespace tabrel_detail {

namespace {

constexpr std::size_t npos = PartScan::npos;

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

}  // namespace

// 1. The pass over one part.

PartScan::PartScan(Dialect dialect) : quotesCount_(dialect.delimiter != quote) {}

template <typename Simd>
void PartScan::scanChunk(PartScan& scan, const char* data, std::size_t size) {
    const char* const end = data + size;
    // A block's line feeds (as its `ends`) and double quotes that count.
    const auto masks = [&](const char* bytes) {
        return BlockMasks{Simd::byteMask(bytes, lineFeed), scan.quotesCount_ ? Simd::byteMask(bytes, quote) : 0};
    };
    for (const char* block = data; block < end; block += blockSize) {
        const BlockMasks found =
            static_cast<std::size_t>(end - block) >= blockSize ? masks(block) : tailMasks(block, end, masks);
        const std::uint64_t lineFeeds = found.ends;
        const std::uint64_t quotes = found.quotes;
        const std::uint64_t inside = Simd::prefixParity(quotes) ^ scan.odd_;
        if (scan.rowStart_[0] == npos || scan.rowStart_[1] == npos) {
            const std::size_t offset = scan.seen_ + static_cast<std::size_t>(block - data);
            scan.find(0, lineFeeds & ~inside, offset);
            scan.find(1, lineFeeds & inside, offset);
        }
        scan.odd_ = (inside >> 63) != 0 ? ~std::uint64_t{0} : 0;
    }
    scan.seen_ += size;
}

template void PartScan::scanChunk<Scalar>(PartScan& scan, const char* data, std::size_t size);
#if defined(TABREL_HAVE_SSE2)
template void PartScan::scanChunk<Sse2>(PartScan& scan, const char* data, std::size_t size);
#endif

void PartScan::find(unsigned state, std::uint64_t rowEnds, std::size_t offset) {
    if (rowStart_[state] == npos && rowEnds != 0) {
        rowStart_[state] = offset + static_cast<std::size_t>(__builtin_ctzll(rowEnds)) + 1;
    }
}

namespace {

/// 1. Each part's parity and row starts.
template <typename Source>
std::vector<PartScan> scanParts(const Source& source, Dialect dialect, const std::vector<std::size_t>& parts,
                                const Implementation& implementation, Crew& crew, Reads& reads) {
    std::vector<PartScan> scans(parts.size(), PartScan(dialect));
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
std::vector<Tabrel::StringTable> readSegments(const Source& source, Dialect dialect,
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
        Reader reader(dialect, implementation);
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

}  // namespace

template <typename Source>
Outcome readSplit(const Source& source, Dialect dialect, const std::vector<std::size_t>& parts, std::size_t threads,
                  const Implementation& implementation, Tabrel::StringTable& table) {
    const tuning::Switches tuned = tuning::switches();
    Crew crew(threads);
    Reads reads;
    const std::vector<PartScan> scans = scanParts(source, dialect, parts, implementation, crew, reads);
    std::vector<Tabrel::StringTable> segments;
    if (reads.worst() == Range::whole) {
        segments = readSegments(source, dialect, rowStarts(parts, scans), implementation, tuned.growHeap, crew, reads);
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

template Outcome readSplit(const TextSource& source, Dialect dialect, const std::vector<std::size_t>& parts,
                           std::size_t threads, const Implementation& implementation, Tabrel::StringTable& table);
template Outcome readSplit(const FileSource& source, Dialect dialect, const std::vector<std::size_t>& parts,
                           std::size_t threads, const Implementation& implementation, Tabrel::StringTable& table);

}  // namespace tabrel_detail
