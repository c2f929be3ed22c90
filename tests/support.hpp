// SPDX-License-Identifier: MIT
// Small helpers shared by the tests and the fuzz targets: a scratch
// directory, file contents, environment variables, the TABREL_THREADS
// variable, a stream's buffer swapped for a test's, "@" patterns, random
// texts, an address-space limit and the lowest free descriptor.
#ifndef TABREL_TESTS_SUPPORT_HPP
#define TABREL_TESTS_SUPPORT_HPP

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <system_error>
#endif

// Sanitizers reserve more address space than any limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TABREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TABREL_TEST_SANITIZED 1
#endif
#endif

namespace test_support {

#if !defined(_WIN32)
/// The lowest descriptor free now: the one the system gives next.
inline int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    return fd;
}
#endif

/// Sets the environment variable `name` to `value`; unsets it when `value`
/// is null. (Windows's C runtime has no setenv and cannot hold an empty
/// value: there an empty value unsets the variable too.)
inline void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    ::_putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
#endif
}

/// A fresh directory, removed with everything in it when the object dies.
class ScratchDir {
public:
    ScratchDir() {
#if defined(_WIN32)
        // No mkdtemp: a random name, taken only if no directory has it yet.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto name = std::filesystem::temp_directory_path() / ("tabrel-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(name, error)) {
                path_ = name;
            }
        }
        if (path_.empty()) {
            std::abort();
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "tabrel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
#endif
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const {
        return (path_ / name).string();
    }
    std::string path() const {
        return path_.string();
    }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Sets the environment variable `name` for the life of the object (null:
/// unsets it), and unsets it at the end.
class Variable {
public:
    Variable(const char* name, const char* value) : name_(name) { setVariable(name, value); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    ~Variable() { setVariable(name_, nullptr); }

private:
    const char* name_;
};

/// TABREL_THREADS set for the life of the object (null: unset).
class ThreadsVariable : public Variable {
public:
    explicit ThreadsVariable(const char* value) : Variable("TABREL_THREADS", value) {}
};

/// Puts `buffer` in `stream` (std::cerr, say) for the life of the object,
/// then puts back the stream's own buffer and exception mask, so that a
/// failed assertion that leaves the test early leaves no stream pointing at
/// a buffer that is gone.
class SwappedBuffer {
public:
    SwappedBuffer(std::ios& stream, std::streambuf* buffer)
        : stream_(stream), original_(stream.rdbuf(buffer)), mask_(stream.exceptions()) {}
    SwappedBuffer(const SwappedBuffer&) = delete;
    SwappedBuffer& operator=(const SwappedBuffer&) = delete;
    ~SwappedBuffer() {
        stream_.exceptions(std::ios_base::goodbit);
        stream_.rdbuf(original_);  // which clears the state
        stream_.exceptions(mask_);
    }

private:
    std::ios& stream_;
    std::streambuf* original_;
    std::ios_base::iostate mask_;
};

/// `pattern` with its first "@" replaced by `text` (unchanged without one).
inline std::string expandAt(const std::string& pattern, const std::string& text) {
    const std::size_t at = pattern.find('@');
    return at == std::string::npos ? pattern : pattern.substr(0, at) + text + pattern.substr(at + 1);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// `length` bytes, each drawn from `alphabet` (a byte that stands in it
/// twice is drawn twice as often).
inline std::string randomText(std::mt19937& random, std::size_t length, std::string_view alphabet) {
    std::string text(length, ' ');
    for (char& c : text) {
        c = alphabet[random() % alphabet.size()];
    }
    return text;
}

#if !defined(_WIN32)
/// Limits this process's address space to what it maps now plus `extra`
/// bytes; false when that cannot be done.
inline bool limitAddressSpace(std::size_t extra) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit addressSpace{limit, limit};
    return pages != 0 && ::setrlimit(RLIMIT_AS, &addressSpace) == 0;
}
#endif

}  // namespace test_support

#endif  // TABREL_TESTS_SUPPORT_HPP
