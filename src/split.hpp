// SPDX-License-Identifier: MIT
// Reading one text on several threads, when TABREL_THREADS asks for them:
// the text is cut into parts, each part's quote parity and first row end are
// found in parallel, and the segments between true row starts are read by
// the reading core, each by a Reader of its own.
#ifndef TABREL_SRC_SPLIT_HPP
#define TABREL_SRC_SPLIT_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "file.hpp"
#include "implementation.hpp"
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

/// The parts that `threads` threads read `size` bytes in.
std::vector<std::size_t> partsFor(std::size_t size, std::size_t threads);

/// How a read of a range of a source went.
enum class Range {
    whole,      // every byte of the range, or to the end of the source
    shortened,  // the source ended before the range's end
    failed,     // a read error
};

/// Text held in memory, handed out a range at a time.
class TextSource {
public:
    TextSource(const char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }

    /// Calls take(data, length) once with the bytes [from, to) (to npos: to
    /// the end), unless `stop` is raised.
    template <typename Take>
    Range read(std::size_t from, std::size_t to, const std::atomic<bool>& stop, const Take& take) const {
        to = std::min(to, size_);
        if (from < to && !stop) {
            take(data_ + from, to - from);
        }
        return Range::whole;
    }

    /// Text in memory can be read any number of times, and does not change
    /// while it is read.
    static bool positional() { return true; }
    static bool changed() { return false; }

private:
    const char* data_;
    std::size_t size_;
};

/// An open file, read readChunkSize bytes at a time into a buffer of the
/// reading thread's own: with pread where it is a regular file of a known
/// size, so that several threads can read it at once and it can be read
/// again, and with read from where it stands otherwise (a pipe, a FIFO, a
/// device, a file of /proc). The one-thread load and
/// every thread of a split read go through read() below.
class FileSource {
public:
    /// `beforeRead`, when given, is called with the offset before each read
    /// of the file (the tests change the file there).
    explicit FileSource(File& file, const std::function<void(std::size_t)>* beforeRead = nullptr)
        : FileSource(file, file.size(), beforeRead) {}

    /// As above, with `size` standing for the file's size.
    FileSource(File& file, std::size_t size, const std::function<void(std::size_t)>* beforeRead = nullptr)
        : file_(file),
          size_(size),
          version_(file.version()),
          positional_(version_.regular && size > 0),
          beforeRead_(beforeRead) {}

    std::size_t size() const { return size_; }

    /// Whether a range can be read more than once, and by several threads.
    bool positional() const { return positional_; }

    /// Calls take(data, length) with the bytes [from, to) (to npos: to the
    /// end of the file), a chunk at a time, until `stop` is raised.
    template <typename Take>
    Range read(std::size_t from, std::size_t to, const std::atomic<bool>& stop, const Take& take) const {
        constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
        const std::unique_ptr<char[]> buffer(new char[readChunkSize]);
        while (from < to && !stop) {
            const std::size_t wanted = std::min(readChunkSize, to - from);
            if (beforeRead_ != nullptr) {
                (*beforeRead_)(from);
            }
            const long n = positional_ ? file_.readAt(buffer.get(), wanted, from) : file_.read(buffer.get(), wanted);
            if (n < 0) {
                return Range::failed;
            }
            if (n == 0) {
                return to == npos ? Range::whole : Range::shortened;
            }
            take(buffer.get(), static_cast<std::size_t>(n));
            from += static_cast<std::size_t>(n);
        }
        return Range::whole;
    }

    /// Whether the file's size or modification time differ from when the
    /// source was made.
    bool changed() const { return !(file_.version() == version_); }

private:
    File& file_;
    std::size_t size_;
    File::Version version_;
    bool positional_;
    const std::function<void(std::size_t)>* beforeRead_;
};

/// How a read on threads ended.
enum class Outcome {
    read,      // the table is read
    failed,    // a read error, the table untouched
    declined,  // the table untouched: the caller reads on its own thread
};

/// The load on several threads, when TABREL_THREADS asks for them and the
/// source is large enough: decides the threads and the parts. Declines when
/// one thread is to read, when the threaded attempt runs out of memory
/// (everything it built is freed), and for a file that changed while it
/// was read (a part met the end of the file early, or its size or
/// modification time are not what they were): a later part may then have
/// read bytes written after an earlier one, and a one-thread read of the
/// file as it is gives a table that one thread could have read, where
/// keeping a prefix would rest on parts read at different moments.
Outcome readOnThreads(const TextSource& source, char delimiter, Tabrel::StringTable& table);
Outcome readOnThreads(const FileSource& source, char delimiter, Tabrel::StringTable& table);

/// The one-thread load: one Reader over the whole source, on the caller's
/// thread, starting no thread. False on a read error, with `table`
/// untouched.
bool readOnOneThread(const TextSource& source, char delimiter, Tabrel::StringTable& table);
bool readOnOneThread(const FileSource& source, char delimiter, Tabrel::StringTable& table);

/// Reads [data, data + size) as one Reader would, with up to `threads`
/// threads (the caller's included; 1 runs every step on the caller's
/// thread, starting none), scanning with `implementation`. `parts` are the
/// starts of the parts, in ascending order, the first 0: any cutting gives
/// the same table.
Tabrel::StringTable parseSplit(const char* data, std::size_t size, char delimiter,
                               const std::vector<std::size_t>& parts, std::size_t threads);
Tabrel::StringTable parseSplit(const char* data, std::size_t size, char delimiter,
                               const std::vector<std::size_t>& parts, std::size_t threads,
                               const Implementation& implementation);

/// Reads the file of `source` as the facade does, in the given parts on up
/// to `threads` threads, and once more on the caller's thread where the
/// split read declines. False on a read error, with `table` untouched.
bool parseFileSplit(const FileSource& source, char delimiter, const std::vector<std::size_t>& parts,
                    std::size_t threads, Tabrel::StringTable& table);

/// What the split needs to know of one part, found in one pass over it.
class PartScan {
public:
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    explicit PartScan(char delimiter);

    /// Scans the part's next `size` bytes, with the implementation's
    /// instruction set.
    void feed(const Implementation& implementation, const char* data, std::size_t size) {
        implementation.scanPart(*this, data, size);
    }

    /// Whether the part holds an odd number of double quotes that count.
    bool odd() const { return odd_ != 0; }

    /// Just past the part's first line feed that ends a row when the part
    /// starts outside (`inside` 0) or inside (1) a quoted section, from the
    /// part's start; npos when there is none.
    std::size_t rowStart(unsigned inside) const { return rowStart_[inside]; }

private:
    // The pass, written once over an instruction set's primitives
    // (split.cpp); the functions below instantiate it for the table of
    // implementations.
    template <typename Simd>
    void scan(const char* data, std::size_t size);
    friend void scanPartScalar(PartScan& scan, const char* data, std::size_t size);
    friend void scanPartSse2(PartScan& scan, const char* data, std::size_t size);

    void find(unsigned state, std::uint64_t rowEnds, std::size_t offset);

    bool quotesCount_;       // false with '"' as the delimiter: then no quote opens a section
    std::uint64_t odd_ = 0;  // all ones after an odd number of double quotes
    std::size_t seen_ = 0;   // bytes scanned before the current feed
    std::size_t rowStart_[2] = {npos, npos};
};

void scanPartScalar(PartScan& scan, const char* data, std::size_t size);
void scanPartSse2(PartScan& scan, const char* data, std::size_t size);

}  // namespace tabrel_detail

#endif  // TABREL_SRC_SPLIT_HPP
