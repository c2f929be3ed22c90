// SPDX-License-Identifier: MIT
// The sources of bytes every load reads through, on one thread or on
// several: text in memory and an open file, each handing out a range of its
// bytes at a time, so that the loads are written once for both.
#ifndef TABREL_SRC_SOURCE_HPP
#define TABREL_SRC_SOURCE_HPP

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

#include "file.hpp"

namespace tabrel_detail {

/// Files are read this many bytes at a time, by one thread or by each
/// thread of a split read, so that a file is never held whole.
constexpr std::size_t readChunkSize = std::size_t{1} << 20;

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
/// device, a file of /proc).
///
/// Positions in the file are counted in std::size_t, as the text is in
/// memory: a regular file whose size that cannot hold (4 GiB or more on a
/// 32-bit system), or a read that would go past the largest count, fails
/// with EOVERFLOW, kept by the File, rather than read a part of the file.
class FileSource {
public:
    /// The size and the version come from one look at the file: the size is
    /// a regular file's, 0 for anything else. `beforeRead`, when given, is
    /// called with the offset before each read of the file (the tests change
    /// the file there).
    explicit FileSource(File& file, const std::function<void(std::size_t)>* beforeRead = nullptr)
        : FileSource(file, file.version(), beforeRead) {}

    /// As above, with `size` standing for the file's size.
    FileSource(File& file, std::size_t size, const std::function<void(std::size_t)>* beforeRead = nullptr)
        : FileSource(file, file.version(), size, beforeRead) {}

    /// The file's size when the source was made: only a hint for sizing the
    /// table and for cutting parts, since the file may change (0 when the
    /// system cannot tell).
    std::size_t size() const { return size_; }

    /// Whether a range can be read more than once, and by several threads.
    bool positional() const { return positional_; }

    /// Calls take(data, length) with the bytes [from, to) (to npos: to the
    /// end of the file), a chunk at a time, until `stop` is raised. It is
    /// const as a positional read is: several threads may call it at once.
    /// A source that is not positional moves the file's position instead, so
    /// it is read once, by one caller (the split read declines it).
    template <typename Take>
    Range read(std::size_t from, std::size_t to, const std::atomic<bool>& stop, const Take& take) const {
        if (tooLarge_) {
            file_.fail(EOVERFLOW);
            return Range::failed;
        }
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
            if (static_cast<std::size_t>(n) >= npos - from) {
                // The file grew past what the count holds; npos is no
                // position either, it stands for the end.
                file_.fail(EOVERFLOW);
                return Range::failed;
            }
            take(buffer.get(), static_cast<std::size_t>(n));
            from += static_cast<std::size_t>(n);
        }
        return Range::whole;
    }

    /// Whether the file's size, modification time or change time differ
    /// from when the source was made.
    bool changed() const { return !(file_.version() == version_); }

private:
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    FileSource(File& file, const File::Version& version, const std::function<void(std::size_t)>* beforeRead)
        : FileSource(file, version, version.regular && version.size < npos ? static_cast<std::size_t>(version.size) : 0,
                     beforeRead) {}
    FileSource(File& file, const File::Version& version, std::size_t size,
               const std::function<void(std::size_t)>* beforeRead)
        : file_(file),
          size_(size),
          version_(version),
          positional_(version.regular && size > 0),
          tooLarge_(version.regular && version.size >= npos),
          beforeRead_(beforeRead) {}

    File& file_;
    std::size_t size_;
    File::Version version_;
    bool positional_;
    bool tooLarge_;  // a regular file whose size no std::size_t holds
    const std::function<void(std::size_t)>* beforeRead_;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_SOURCE_HPP
