// SPDX-License-Identifier: MIT
// Small helpers shared by the tests: a scratch directory, file contents and
// the TABREL_THREADS variable.
#ifndef TABREL_TESTS_SUPPORT_HPP
#define TABREL_TESTS_SUPPORT_HPP

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Sanitizers reserve more address space than any limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TABREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TABREL_TEST_SANITIZED 1
#endif
#endif

namespace test_support {

/// A fresh directory, removed with everything in it when the object dies.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tabrel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Sets TABREL_THREADS for the life of the object (null: unsets it), and
/// unsets it at the end.
class ThreadsVariable {
public:
    explicit ThreadsVariable(const char* value) {
        if (value == nullptr) {
            ::unsetenv("TABREL_THREADS");
        } else {
            ::setenv("TABREL_THREADS", value, 1);
        }
    }
    ThreadsVariable(const ThreadsVariable&) = delete;
    ThreadsVariable& operator=(const ThreadsVariable&) = delete;
    ~ThreadsVariable() { ::unsetenv("TABREL_THREADS"); }
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

}  // namespace test_support

#endif  // TABREL_TESTS_SUPPORT_HPP
