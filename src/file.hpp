// SPDX-License-Identifier: MIT
// The OS layer: everything the library asks of the operating system and of
// the C++ runtime beneath it, behind one interface for the reading and the
// writing side. One owner for an open file (a POSIX file descriptor, or a
// Win32 handle on Windows) with the path check; the number of CPUs the
// process may run on; whether what a catch (...) holds is a thread's
// cancellation rather than an exception; and blocking a thread's
// cancellation while it waits for others. It is named for File, what most
// of the library uses of it; the rest is there because it is the same kind
// of code: system calls and their #if branches, kept out of the algorithms.
#ifndef TABREL_SRC_FILE_HPP
#define TABREL_SRC_FILE_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tabrel_detail {

/// Owns one open file and closes it on every path.
///
/// A call that fails leaves the system's reason in errno (on Windows, the
/// errno value that stands for the system's error code) and keeps the first
/// such reason for error(), since a read of the split load may fail on a
/// thread other than the caller's, whose errno is its own. Closing in the
/// destructor leaves errno as it was.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    /// Opens `path` for reading, or for writing (created or truncated, mode
    /// 0666 less the umask). A path holding a NUL byte is never handed to the
    /// system, since the system would read only the part before it: it fails
    /// with EINVAL. On Windows the path's bytes are read as UTF-8 and opened
    /// by their UTF-16 name; bytes that are not UTF-8 open nothing (EINVAL),
    /// and the empty path fails with ENOENT, as on POSIX.
    bool openForReading(const std::string& path);
    bool openForWriting(const std::string& path);

    /// Reads up to `size` bytes; returns the count, 0 at the end of the file,
    /// or -1 on an error. Interrupted reads are retried.
    long read(char* data, std::size_t size);
    /// Reads up to `size` bytes at `offset` without moving the file position,
    /// so that several threads may read one file at once; returns as read().
    /// An offset past the system's largest fails with EOVERFLOW.
    long readAt(char* data, std::size_t size, std::size_t offset) const;
    /// What tells one state of the file's contents from another: its size,
    /// its modification time and its change time (the status change: a
    /// write, or a modification time set back, as cp -p, rsync -t and tar
    /// do, moves it), all zero when the system cannot tell, and whether it
    /// is a regular file, which readAt can read anywhere. The size is the
    /// system's, whole: on a 32-bit system it may not fit a std::size_t.
    struct Version {
        std::uint64_t size = 0;
        long long seconds = 0;
        long nanoseconds = 0;
        long long changeSeconds = 0;
        long changeNanoseconds = 0;
        bool regular = false;
        bool operator==(const Version& other) const {
            return size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds &&
                   changeSeconds == other.changeSeconds && changeNanoseconds == other.changeNanoseconds &&
                   regular == other.regular;
        }
    };
    Version version() const;
    /// Writes all `size` bytes; false on any error.
    bool writeAll(const char* data, std::size_t size);
    /// Cuts the file to its first `size` bytes (a count of the file's, which
    /// on a 32-bit system may pass what a std::size_t holds); false when the
    /// system cannot (a pipe or a device, for example; EFBIG for a size past
    /// the system's largest offset). Its failure is not kept for error(): a
    /// cut is the cleanup after a failed write.
    bool truncate(std::uint64_t size);
    /// Closes the file; false when the system reports an error.
    bool close();

    /// The errno value of the first failed open, read, write or close of
    /// this object, or of the first fail(), on any thread; 0 when none
    /// failed.
    int error() const { return error_.load(); }

    /// Keeps `reason` for error() unless an earlier one is kept, and sets
    /// errno to it on the calling thread: for the failures of the file's
    /// calls, and for those its reader finds in what they return (an offset
    /// that its std::size_t cannot count).
    void fail(int reason) const;

private:
    mutable std::atomic<int> error_{0};
#if defined(_WIN32)
    bool open(const std::string& path, bool forWriting);
    void* handle_ = nullptr;  // a HANDLE, null when no file is open
#else
    bool open(const std::string& path, int flags);
    int fd_ = -1;
#endif
};

/// The CPUs this process may run on, at least 1: its affinity where the
/// system tells it, otherwise the CPUs online.
std::size_t cpusAvailable();

/// Inside a catch (...): whether what is caught is no C++ exception but an
/// unwinding that must go on, such as the forced unwind of a cancelled
/// thread (glibc's abi::__forced_unwind, which is not caught by name: it has
/// no exception object, and UndefinedBehaviorSanitizer rejects the null
/// reference): it must be rethrown, never kept or swallowed.
bool unwindingNotThrown();

/// Keeps the calling thread from acting on a cancellation request for the
/// life of the object (where threads can be cancelled: POSIX threads): a
/// wait for other threads is then no cancellation point, so that a thread
/// cancelled while it waits still joins them all before it unwinds. A
/// request that arrives meanwhile acts at the next cancellation point.
class CancellationBlocked {
public:
    CancellationBlocked();
    CancellationBlocked(const CancellationBlocked&) = delete;
    CancellationBlocked& operator=(const CancellationBlocked&) = delete;
    ~CancellationBlocked();

private:
    int previous_ = 0;
};

}  // namespace tabrel_detail

#endif  // TABREL_SRC_FILE_HPP
