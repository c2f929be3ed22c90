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
// Every thread is joined before any of these returns or throws.

#include "split.hpp"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "bytes.hpp"
#include "reader.hpp"
#include "simd_scalar.hpp"
#include "simd_sse2.hpp"

namespace tabrel_detail {

namespace {

constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
constexpr std::size_t pieceSize = readChunkSize;  // what a thread reads or feeds at a time

/// Calls `job(i, first)` for i from 0 to count - 1 on up to `threads`
/// threads, the caller's included; the jobs are handed out in order, and
/// `first` tells a thread's first job. An exception in a
/// job raises `stop`, which ends every thread at its next job (and any job
/// that looks at it), and is rethrown once all threads are joined. A thread
/// that cannot be started is no error: the others do its jobs.
template <typename Job>
void runJobs(std::size_t count, std::size_t threads, std::atomic<bool>& stop, const Job& job) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto fail = [&] {
        stop = true;
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) {
            failure = std::current_exception();
        }
    };
    const auto work = [&] {
        try {
            bool first = true;
            for (std::size_t i = next++; i < count && !stop; i = next++) {
                job(i, first);
                first = false;
            }
        } catch (...) {
            fail();
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(threads, count);
    if (wanted > 1) {
        helpers.reserve(wanted - 1);
    }
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        } catch (...) {
            fail();
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

/// With glibc's defaults, the heap of a thread's arena grows by just what
/// each allocation needs, an mprotect call each time, and each call stalls
/// the page faults of every thread of the process: a split read of 100 MB
/// of short fields made some 60,000 such calls a thread and spent most of
/// its time there. Allocating, then freeing, blocks just below the size that
/// malloc maps on their own grows this thread's heap in a few hundred calls,
/// and the freed space stays in the heap for the rows read next. Its size:
/// eight times the bytes the thread is about to read (the tables of the four
/// datasets take 1.4 to 12 times their text), at most 56 MiB (the heap holds
/// 64). Measured interleaved on 15 cores, 100 MB, glibc's defaults, load
/// times without, with 28 MiB and with 56 MiB (one thread in brackets):
/// short numeric fields 0.75, 0.37, 0.38 s (0.72 s); long text 0.26, 0.16,
/// 0.21 s (0.28 s); 1-2 tiny fields a row 1.90, 1.51, 1.17 s (2.0 s). Under
/// another allocator, or with MALLOC_TOP_PAD_ set, it is a few hundred
/// allocations and nothing more.
void growThisThreadsHeap(std::size_t bytesToRead) {
#if defined(__GLIBC__)
    constexpr std::size_t blockSize = std::size_t{127} << 10;
    constexpr std::size_t mostBlocks = (std::size_t{56} << 20) / blockSize;
    void* blocks[mostBlocks];
    const std::size_t count = std::min(mostBlocks, bytesToRead / blockSize * 8);
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i] = std::malloc(blockSize);
    }
    for (std::size_t i = count; i-- > 0;) {
        std::free(blocks[i]);
    }
#else
    (void)bytesToRead;
#endif
}

// The pass over the parts is memory-bound; SSE2 where there is SSE2.
#if defined(TABREL_HAVE_SSE2)
using ScanSimd = Sse2;
#else
using ScanSimd = Scalar;
#endif

/// What the split needs to know of one part, found in one pass over it.
class PartScan {
public:
    explicit PartScan(char delimiter) : quotesCount_(delimiter != '"') {}

    /// Scans the part's next `size` bytes.
    void feed(const char* data, std::size_t size) {
        const char* const end = data + size;
        for (const char* block = data; block < end; block += blockSize) {
            // A last block of fewer than 64 bytes is scanned from a copy,
            // padded with bytes that are neither line feeds nor quotes.
            const char* bytes = block;
            char tail[blockSize];
            if (end - block < static_cast<std::ptrdiff_t>(blockSize)) {
                std::memset(tail, 0, blockSize);
                std::memcpy(tail, block, static_cast<std::size_t>(end - block));
                bytes = tail;
            }
            const std::uint64_t lineFeeds = ScanSimd::byteMask(bytes, '\n');
            const std::uint64_t quotes = quotesCount_ ? ScanSimd::byteMask(bytes, '"') : 0;
            const std::uint64_t inside = ScanSimd::prefixParity(quotes) ^ odd_;
            if (rowStart_[0] == npos || rowStart_[1] == npos) {
                const std::size_t offset = seen_ + static_cast<std::size_t>(block - data);
                find(0, lineFeeds & ~inside, offset);
                find(1, lineFeeds & inside, offset);
            }
            odd_ = (inside >> 63) != 0 ? ~std::uint64_t{0} : 0;
        }
        seen_ += size;
    }

    /// Whether the part holds an odd number of double quotes that count.
    bool odd() const { return odd_ != 0; }

    /// Just past the part's first line feed that ends a row when the part
    /// starts outside (`inside` 0) or inside (1) a quoted section, from the
    /// part's start; npos when there is none.
    std::size_t rowStart(unsigned inside) const { return rowStart_[inside]; }

private:
    void find(unsigned state, std::uint64_t rowEnds, std::size_t offset) {
        if (rowStart_[state] == npos && rowEnds != 0) {
            rowStart_[state] = offset + static_cast<std::size_t>(__builtin_ctzll(rowEnds)) + 1;
        }
    }

    bool quotesCount_;       // false with '"' as the delimiter: then no quote opens a section
    std::uint64_t odd_ = 0;  // all ones after an odd number of double quotes
    std::size_t seen_ = 0;   // bytes scanned before the current feed
    std::size_t rowStart_[2] = {npos, npos};
};

/// Text held in memory, handed out a piece at a time.
class TextSource {
public:
    TextSource(const char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }

    /// Calls take(piece, length) for the bytes [from, to) (to npos: to the
    /// end), a piece of at most 1 MiB at a time, until `stop` is raised.
    template <typename Take>
    bool read(std::size_t from, std::size_t to, const std::atomic<bool>& stop, const Take& take) const {
        to = std::min(to, size_);
        for (; from < to && !stop; from += pieceSize) {
            take(data_ + from, std::min(pieceSize, to - from));
        }
        return true;
    }

private:
    const char* data_;
    std::size_t size_;
};

/// An open file, read with pread into a buffer of the calling thread's own.
class FileSource {
public:
    FileSource(const File& file, std::size_t size) : file_(file), size_(size) {}

    std::size_t size() const { return size_; }

    /// As TextSource::read; the end of the file ends the bytes early, and a
    /// read error gives false.
    template <typename Take>
    bool read(std::size_t from, std::size_t to, const std::atomic<bool>& stop, const Take& take) const {
        const std::unique_ptr<char[]> buffer(new char[pieceSize]);
        while (from < to && !stop) {
            const long n = file_.readAt(buffer.get(), std::min(pieceSize, to - from), from);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            take(buffer.get(), static_cast<std::size_t>(n));
            from += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    const File& file_;
    std::size_t size_;
};

/// Has the system back [begin, end) with memory now, on up to `threads`
/// threads, without changing a byte of it: the page faults that writing it
/// would take one after another on one thread are taken in parallel. Does
/// nothing below 16 MiB, or where the system cannot (MADV_POPULATE_WRITE
/// came with Linux 5.14).
void populate(void* begin, void* end, std::size_t threads) {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (last <= first || last - first < (std::uintptr_t{16} << 20)) {
        return;
    }
    const std::uintptr_t slice = ((last - first) / threads + page - 1) / page * page;
    std::atomic<bool> stop{false};
    runJobs(threads, threads, stop, [&](std::size_t i, bool) {
        const std::uintptr_t from = first + i * slice;
        if (from < last) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the address of the table's own memory
            ::madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(slice, last - from), MADV_POPULATE_WRITE);
        }
    });
#else
    (void)begin;
    (void)end;
    (void)threads;
#endif
}

/// Moves the segments' rows, in order, into one table sized once, freeing
/// each segment's row array as soon as its rows are out, so that the row
/// arrays are held twice only one segment at a time. (Moving them in
/// parallel into a table made at its full size first was no faster, measured
/// interleaved on 15 cores with 14.8 M rows, and held every row array twice
/// at once: 1.28x the one-thread peak against 1.03x.) The part of the new
/// row array that each segment fills is populated on every thread just
/// before its rows move in: the page faults were most of the time of the
/// move (14.8 M rows, 15 cores, interleaved, glibc's defaults: parse 1.37 s
/// without, 1.15 s with; parseFromFile 1.32 s and 1.21 s; a tie with
/// MALLOC_TOP_PAD_ set).
Tabrel::StringTable joinSegments(std::vector<Tabrel::StringTable>& segments, std::size_t threads) {
    std::size_t rows = 0;
    for (const Tabrel::StringTable& segment : segments) {
        rows += segment.size();
    }
    Tabrel::StringTable table = std::move(segments.front());
    table.reserve(rows);
    for (std::size_t k = 1; k < segments.size(); ++k) {
        Tabrel::StringTable::value_type* const end = table.data() + table.size();
        populate(end, end + segments[k].size(), threads);
        table.insert(table.end(), std::make_move_iterator(segments[k].begin()),
                     std::make_move_iterator(segments[k].end()));
        Tabrel::StringTable().swap(segments[k]);
    }
    return table;
}

/// The split read of any source; false on a read error.
template <typename Source>
bool readSplit(const Source& source, char delimiter, const std::vector<std::size_t>& parts, std::size_t threads,
               Tabrel::StringTable& table) {
    std::atomic<bool> stop{false};
    std::atomic<bool> readFailed{false};
    const std::size_t partCount = parts.size();
    const auto partEnd = [&](std::size_t i) { return i + 1 < partCount ? parts[i + 1] : source.size(); };

    // 1. Each part's parity and row starts.
    std::vector<PartScan> scans(partCount, PartScan(delimiter));
    runJobs(partCount, threads, stop, [&](std::size_t i, bool) {
        PartScan& scan = scans[i];
        if (!source.read(parts[i], partEnd(i), stop,
                         [&](const char* data, std::size_t size) { scan.feed(data, size); })) {
            readFailed = true;
            stop = true;
        }
    });
    if (readFailed) {
        return false;
    }

    // 2. The true row starts: a part whose state has no row end in it is
    // read with the part before.
    std::vector<std::size_t> starts{0};
    unsigned inside = 0;
    for (std::size_t i = 1; i < partCount; ++i) {
        inside ^= scans[i - 1].odd() ? 1 : 0;
        const std::size_t rowStart = scans[i].rowStart(inside);
        if (rowStart != npos) {
            starts.push_back(parts[i] + rowStart);
        }
    }

    // 3. Each segment by a Reader of its own; the last reads on to the end.
    std::vector<Tabrel::StringTable> segments(starts.size());
    runJobs(starts.size(), threads, stop, [&](std::size_t k, bool first) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : npos;
        const std::size_t expected = (end == npos ? source.size() : end) - std::min(starts[k], source.size());
        if (first && source.size() >= minBytesToSplit) {
            growThisThreadsHeap(expected);
        }
        Reader reader(delimiter);
        reader.expectTextSize(expected);
        if (!source.read(starts[k], end, stop, [&](const char* data, std::size_t size) { reader.feed(data, size); })) {
            readFailed = true;
            stop = true;
            return;
        }
        segments[k] = reader.finish();
    });
    if (readFailed) {
        return false;
    }

    // 4. One table.
    table = joinSegments(segments, threads);
    return true;
}

}  // namespace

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
    const char* value = std::getenv("TABREL_THREADS");
    if (value == nullptr || bytes < minBytesToSplit) {
        return 1;
    }
    return std::min(threadsAllowed(value, cpusAvailable()), bytes / minBytesPerThread);
}

std::vector<std::size_t> partsFor(std::size_t size, std::size_t threads) {
    // One part a thread: four a thread, handed out as threads become free,
    // measured no faster (interleaved, 15 cores, 100 MB).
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

Tabrel::StringTable parseSplit(const char* data, std::size_t size, char delimiter,
                               const std::vector<std::size_t>& parts, std::size_t threads) {
    Tabrel::StringTable table;
    readSplit(TextSource(data, size), delimiter, parts, threads, table);
    return table;
}

bool parseFileSplit(const File& file, std::size_t size, char delimiter, const std::vector<std::size_t>& parts,
                    std::size_t threads, Tabrel::StringTable& table) {
    return readSplit(FileSource(file, size), delimiter, parts, threads, table);
}

}  // namespace tabrel_detail
