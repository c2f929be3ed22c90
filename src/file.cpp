// SPDX-License-Identifier: MIT
#include "file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace tabrel_detail {

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool File::open(const std::string& path, int flags) {
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    do {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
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
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

long File::readAt(char* data, std::size_t size, std::size_t offset) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

std::size_t File::size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return static_cast<std::size_t>(status.st_size);
}

File::Version File::version() const {
    struct stat status {};
    Version version;
    if (::fstat(fd_, &status) == 0) {
        version.size = static_cast<std::size_t>(status.st_size);
        version.seconds = static_cast<long long>(status.st_mtim.tv_sec);
        version.nanoseconds = static_cast<long>(status.st_mtim.tv_nsec);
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
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::truncate(std::size_t size) {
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
    return ::close(fd) == 0;
}

std::size_t cpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());  // more CPUs than the set holds
}

CancellationBlocked::CancellationBlocked() {
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_);
}

CancellationBlocked::~CancellationBlocked() {
    ::pthread_setcancelstate(previous_, nullptr);
}

}  // namespace tabrel_detail
