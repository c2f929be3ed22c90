// SPDX-License-Identifier: MIT
// The OS layer (file.hpp): POSIX calls, or Win32 calls on Windows, for
// File, cpusAvailable and CancellationBlocked, and std::current_exception()
// for unwindingNotThrown. Nothing else in the library sees a descriptor, a
// handle or what a catch (...) holds.
#include "file.hpp"

#include <exception>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <limits>
#else
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace tabrel_detail {

void File::fail(int reason) const {
    int none = 0;
    error_.compare_exchange_strong(none, reason);
    errno = reason;
}

#if defined(_WIN32)

namespace {

HANDLE handleOf(void* handle) {
    return static_cast<HANDLE>(handle);
}

/// The UTF-16 form of a UTF-8 path, or an empty string when the bytes are
/// not UTF-8 (or the path is empty).
std::wstring widePath(const std::string& path) {
    if (path.empty() || path.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::wstring();
    }
    const int bytes = static_cast<int>(path.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), bytes, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), bytes, wide.data(), length);
    return wide;
}

/// The most bytes one ReadFile or WriteFile call is given: a DWORD counts
/// them.
constexpr std::size_t mostPerCall = std::size_t{1} << 30;

/// The errno value for a Win32 error code, as POSIX would report the same
/// case; EIO for the codes no POSIX value fits.
int reasonFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        default:
            return EIO;
    }
}

/// Whether the open handle is a directory's.
bool isDirectory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/// The errno value for a failed read: a directory's handle, which opens for
/// reading, gives EISDIR, as read(2) does on POSIX.
int readFailureReason(HANDLE handle, DWORD error) {
    return isDirectory(handle) ? EISDIR : reasonFor(error);
}

}  // namespace

File::~File() {
    if (handle_ != nullptr) {
        const int reason = errno;
        ::CloseHandle(handleOf(handle_));
        errno = reason;
    }
}

bool File::open(const std::string& path, bool forWriting) {
    if (path.find('\0') != std::string::npos) {
        fail(EINVAL);
        return false;
    }
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        fail(path.empty() ? ENOENT : EINVAL);
        return false;
    }
    // Others may read, write, rename or delete the file meanwhile, as on
    // POSIX, and the handle is not inherited by child processes. A directory
    // opens for reading (FILE_FLAG_BACKUP_SEMANTICS) and fails at the first
    // read, as it does on POSIX. Writing creates the file or truncates it.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE handle = forWriting ? ::CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                                     : ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A directory refuses to open for writing with "access denied";
        // POSIX calls it EISDIR.
        const DWORD attributes = error == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(wide.c_str()) : 0;
        const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        fail(directory ? EISDIR : reasonFor(error));
        return false;
    }
    handle_ = handle;
    return true;
}

bool File::openForReading(const std::string& path) {
    return open(path, false);
}

bool File::openForWriting(const std::string& path) {
    return open(path, true);
}

long File::read(char* data, std::size_t size) {
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle_), data, static_cast<DWORD>(std::min(size, mostPerCall)), &n, nullptr)) {
        // The writing end of a pipe closed: the end of the text, as on POSIX.
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) {
            return 0;
        }
        fail(readFailureReason(handleOf(handle_), error));
        return -1;
    }
    return static_cast<long>(n);
}

long File::readAt(char* data, std::size_t size, std::size_t offset) const {
    // ReadFile at the offset an OVERLAPPED gives; on a handle opened for
    // synchronous use the call waits for its bytes, and the system lets one
    // such call at a time run on the handle: threads reading at once get the
    // right bytes, one call after the other.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFULL);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD n = 0;
    if (!::ReadFile(handleOf(handle_), data, static_cast<DWORD>(std::min(size, mostPerCall)), &n, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        fail(readFailureReason(handleOf(handle_), error));
        return -1;
    }
    return static_cast<long>(n);
}

File::Version File::version() const {
    BY_HANDLE_FILE_INFORMATION information{};
    Version version;
    if (::GetFileInformationByHandle(handleOf(handle_), &information)) {
        version.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
        // The last write time, in 100-nanosecond units.
        const unsigned long long written =
            (static_cast<unsigned long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
            information.ftLastWriteTime.dwLowDateTime;
        version.seconds = static_cast<long long>(written / 10000000ULL);
        version.nanoseconds = static_cast<long>(written % 10000000ULL * 100);
        // The change time, which the by-handle information does not hold.
        FILE_BASIC_INFO basic{};
        if (::GetFileInformationByHandleEx(handleOf(handle_), FileBasicInfo, &basic, sizeof basic)) {
            const auto changed = static_cast<unsigned long long>(basic.ChangeTime.QuadPart);
            version.changeSeconds = static_cast<long long>(changed / 10000000ULL);
            version.changeNanoseconds = static_cast<long>(changed % 10000000ULL * 100);
        }
        version.regular = ::GetFileType(handleOf(handle_)) == FILE_TYPE_DISK &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    return version;
}

bool File::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        if (!::WriteFile(handleOf(handle_), data, static_cast<DWORD>(std::min(size, mostPerCall)), &n, nullptr)) {
            fail(reasonFor(::GetLastError()));
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool File::truncate(std::uint64_t size) {
    // SetEndOfFile cuts at the file position, which is moved there first; the
    // writer writes nothing after a cut.
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(handleOf(handle_), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(handleOf(handle_));
}

bool File::close() {
    const HANDLE handle = handleOf(handle_);
    handle_ = nullptr;
    if (::CloseHandle(handle) == 0) {
        fail(reasonFor(::GetLastError()));
        return false;
    }
    return true;
}

std::size_t cpusAvailable() {
    // The process's affinity mask covers one processor group; on a machine
    // of several groups, the processors of them all.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetActiveProcessorGroupCount() == 1 && ::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        const std::size_t count = std::bitset<sizeof(DWORD_PTR) * 8>(process).count();
        if (count > 0) {
            return count;
        }
    }
    return std::max<std::size_t>(1, ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

// Windows threads are not cancelled from outside: nothing to block.
CancellationBlocked::CancellationBlocked() = default;
CancellationBlocked::~CancellationBlocked() = default;

#else  // POSIX

// The build defines _FILE_OFFSET_BITS=64 (CMakeLists.txt): without it a
// 32-bit system's off_t is 32 bits, and no file of 2 GiB or more could be
// read or written past that size.
static_assert(sizeof(off_t) >= 8, "tabrel is built with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

/// Whether `offset` is a position the system's off_t holds.
bool isFileOffset(std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

}  // namespace

File::~File() {
    if (fd_ >= 0) {
        // close is a cancellation point, and a cancellation acted on in a
        // destructor (which may not throw) would end the process: a thread
        // cancelled just as its file is closed acts on it at its next
        // cancellation point instead. The reason of a failure before it
        // stays in errno.
        const CancellationBlocked blocked;
        const int reason = errno;
        ::close(fd_);
        errno = reason;
    }
}

bool File::open(const std::string& path, int flags) {
    if (path.find('\0') != std::string::npos) {
        fail(EINVAL);
        return false;
    }
    do {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool File::openForReading(const std::string& path) {
    return open(path, O_RDONLY);
}

bool File::openForWriting(const std::string& path) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

long File::read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

long File::readAt(char* data, std::size_t size, std::size_t offset) const {
    if (!isFileOffset(offset)) {
        fail(EOVERFLOW);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

File::Version File::version() const {
    struct stat status {};
    Version version;
    if (::fstat(fd_, &status) == 0) {
        version.size = static_cast<std::uint64_t>(status.st_size);
#if defined(__APPLE__)
        const struct timespec modified = status.st_mtimespec;
        const struct timespec changed = status.st_ctimespec;
#else
        const struct timespec modified = status.st_mtim;
        const struct timespec changed = status.st_ctim;
#endif
        version.seconds = static_cast<long long>(modified.tv_sec);
        version.nanoseconds = static_cast<long>(modified.tv_nsec);
        version.changeSeconds = static_cast<long long>(changed.tv_sec);
        version.changeNanoseconds = static_cast<long>(changed.tv_nsec);
        version.regular = S_ISREG(status.st_mode);
    }
    return version;
}

bool File::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::truncate(std::uint64_t size) {
    if (!isFileOffset(size)) {
        errno = EFBIG;
        return false;
    }
    for (;;) {
        if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool File::close() {
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is released even when close reports EINTR, so
    // it is never retried.
    if (::close(fd) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

std::size_t cpusAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());  // more CPUs than the set holds
#else
    // No affinity call that every POSIX system has: the CPUs online.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : std::max(1U, std::thread::hardware_concurrency());
#endif
}

CancellationBlocked::CancellationBlocked() {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
}

CancellationBlocked::~CancellationBlocked() {
    ::pthread_setcancelstate(previous_, nullptr);
}

#endif

bool unwindingNotThrown() {
    // Inside a handler, std::current_exception() is empty only for what is
    // no C++ exception: the C++ runtimes (libstdc++ and libc++abi alike)
    // give an empty pointer for a foreign exception, such as the forced
    // unwind of a cancelled thread.
    return std::current_exception() == nullptr;
}

}  // namespace tabrel_detail
