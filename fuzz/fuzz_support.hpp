// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a scratch file of the process's own,
// reading it back (with the tests' readFile), and stopping on a mismatch so
// that libFuzzer keeps the input.
#ifndef TABREL_FUZZ_FUZZ_SUPPORT_HPP
#define TABREL_FUZZ_FUZZ_SUPPORT_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "support.hpp"

namespace fuzz_support {

/// A file of this process's own, in memory-backed storage when there is
/// some, removed when the process exits.
inline const std::string& scratchFile() {
    static const std::string path = [] {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(dir) + "/tabrel-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::close(fd);
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] { ::unlink(removeAtExit.c_str()); });
        return pattern;
    }();
    return path;
}

using test_support::readFile;

/// Takes values from the fuzz input front to back; past its end every byte
/// reads as zero, so that every input decodes to something.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    /// A number below `bound` (at most 256).
    std::size_t below(std::size_t bound) { return byte() % bound; }

    std::uint64_t u64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value |= std::uint64_t{byte()} << (8 * i);
        }
        return value;
    }

    /// A length byte, then that many bytes (fewer at the end of the input).
    std::string string(std::size_t maxLength) {
        const std::size_t length = std::min(below(maxLength + 1), size_ - at_);
        std::string text(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

/// Reports a broken property and aborts, which makes libFuzzer save the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz_support

#endif  // TABREL_FUZZ_FUZZ_SUPPORT_HPP
