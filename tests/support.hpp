// SPDX-License-Identifier: MIT
// Small helpers shared by the tests and the fuzz targets: a scratch
// directory, file contents, the TABREL_THREADS variable and random texts.
#ifndef TABREL_TESTS_SUPPORT_HPP
#define TABREL_TESTS_SUPPORT_HPP

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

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

/// `length` bytes, each drawn from `alphabet` (a byte that stands in it
/// twice is drawn twice as often).
inline std::string randomText(std::mt19937& random, std::size_t length, std::string_view alphabet) {
    std::string text(length, ' ');
    for (char& c : text) {
        c = alphabet[random() % alphabet.size()];
    }
    return text;
}

}  // namespace test_support

#endif  // TABREL_TESTS_SUPPORT_HPP
