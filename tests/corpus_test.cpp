// SPDX-License-Identifier: MIT
// Real files from other projects' test suites (the odd files their users
// sent in bug reports, and CPython's csv read cases), read where they lie: in
// the folder TABREL_CORPUS_DIR names when the build is configured, never
// copied here, as they are those projects' files. Every file, with every
// delimiter it uses, loads as the byte-at-a-time model reads it (parse,
// parseFromFile, the reading core of every implementation fed in small
// chunks, and the split read on several threads, from text and from the
// file), and the table, written with that delimiter as separator, gives the
// model writer's bytes and reads back unchanged. Where the folder is absent,
// as in a clone on its own, each test skips, naming the path it looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core_support.hpp"
#include "file.hpp"
#include "implementation.hpp"
#include "load.hpp"
#include "reference_reader.hpp"
#include "reference_writer.hpp"
#include "source.hpp"
#include "support.hpp"
#include "tabrel.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& corpusFolder() {
    static const fs::path folder = fs::u8path(TABREL_CORPUS_DIR);
    return folder;
}

/// The path as the library takes it: UTF-8 on Windows, the bytes elsewhere.
std::string pathText(const fs::path& path) {
    return path.u8string();
}

/// The bytes shown with everything outside printable ASCII as \xHH, cut to
/// `limit` bytes.
std::string shown(const std::string& bytes, std::size_t limit = 50) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += bytes[i];
        } else {
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return bytes.size() > limit ? out + "..." : out;
}

/// Where two tables first differ; empty when they are equal.
std::string firstDifference(const Tabrel::StringTable& actual, const Tabrel::StringTable& expected) {
    for (std::size_t row = 0; row < std::min(actual.size(), expected.size()); ++row) {
        const std::vector<std::string>& a = actual[row];
        const std::vector<std::string>& e = expected[row];
        for (std::size_t field = 0; field < std::min(a.size(), e.size()); ++field) {
            if (a[field] != e[field]) {
                // From a little before the first byte that differs.
                const std::string& x = a[field];
                const std::string& y = e[field];
                const std::size_t at =
                    static_cast<std::size_t>(std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin());
                const std::size_t from = at < 20 ? 0 : at - 20;
                return "row " + std::to_string(row) + ", field " + std::to_string(field) + " (" +
                       std::to_string(x.size()) + " bytes, expected " + std::to_string(y.size()) + "), from byte " +
                       std::to_string(from) + ": \"" + shown(x.substr(from)) + "\", expected \"" +
                       shown(y.substr(from)) + "\"";
            }
        }
        if (a.size() != e.size()) {
            return "row " + std::to_string(row) + " has " + std::to_string(a.size()) + " fields, expected " +
                   std::to_string(e.size());
        }
    }
    if (actual.size() != expected.size()) {
        return std::to_string(actual.size()) + " rows, expected " + std::to_string(expected.size());
    }
    return {};
}

/// The file's bytes, read whole at the size it has now; false when that
/// fails.
bool readBytes(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size < 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(&bytes[0], size);
    return static_cast<bool>(in);
}

/// One file of the corpus, its bytes and the delimiters it is read with.
struct RealFile {
    fs::path path;
    std::string name;  // under the folder, for messages
    std::string text;
    std::string delimiters;
};

/// The delimiters a file is read with: the comma always; the tab where its
/// name says .tsv or .tab; the tab, semicolon, vertical bar and NUL where
/// the file holds one (CPython's cases read one file with NUL); and the
/// delimiter two files name in their own name.
std::string delimitersOf(const std::string& name, const std::string& text) {
    const auto named = [&name](const char* part) { return name.find(part) != std::string::npos; };
    std::string delimiters = ",";
    if (named(".tsv") || named(".tab")) {
        delimiters += '\t';
    }
    for (const char c : {'\t', ';', '|', '\0'}) {
        if (delimiters.find(c) == std::string::npos && text.find(c) != std::string::npos) {
            delimiters += c;
        }
    }
    if (named("-colon.")) {
        delimiters += ':';  // the Rust csv crate's smallpop-colon.csv
    }
    if (named("delimiter_0x20.")) {
        delimiters += ' ';  // DuckDB's pollock/file_field_delimiter_0x20.csv
    }
    return delimiters;
}

/// Every regular file under the corpus folder, in the order of their names,
/// read once for the whole program.
const std::vector<RealFile>& realFiles() {
    static const std::vector<RealFile> files = [] {
        std::vector<RealFile> found;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(corpusFolder())) {
            if (!entry.is_regular_file()) {
                continue;
            }
            RealFile file;
            file.path = entry.path();
            file.name = entry.path().lexically_relative(corpusFolder()).generic_u8string();
            if (!readBytes(file.path, file.text)) {
                ADD_FAILURE() << "cannot read " << file.name;
            }
            file.delimiters = delimitersOf(file.name, file.text);
            found.push_back(std::move(file));
        }
        std::sort(found.begin(), found.end(), [](const RealFile& a, const RealFile& b) { return a.name < b.name; });
        return found;
    }();
    return files;
}

/// Gathers one test's mismatches over the whole corpus: the first few are
/// reported in full and the rest counted, so that a broken rule, which
/// breaks hundreds of files at once, still gives a readable failure.
class Mismatches {
public:
    Mismatches() = default;
    Mismatches(const Mismatches&) = delete;
    Mismatches& operator=(const Mismatches&) = delete;
    ~Mismatches() {
        if (count_ > shownCount) {
            ADD_FAILURE() << count_ - shownCount << " more mismatches";
        }
    }

    void add(const std::string& message) {
        if (++count_ <= shownCount) {
            ADD_FAILURE() << message;
        }
    }

    /// Adds one when `actual` is not `expected`.
    void compare(const std::string& what, const Tabrel::StringTable& actual, const Tabrel::StringTable& expected) {
        if (actual != expected) {
            add(what + ": " + firstDifference(actual, expected));
        }
    }

private:
    static constexpr std::size_t shownCount = 12;
    std::size_t count_ = 0;
};

/// "name, delimiter ','": the file and delimiter a message is about.
std::string about(const RealFile& file, char delimiter) {
    return file.name + ", delimiter '" + shown(std::string(1, delimiter)) + "'";
}

class RealFiles : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory(corpusFolder())) {
            GTEST_SKIP() << "no real-file corpus at " << pathText(corpusFolder())
                         << " (configure with -DTABREL_CORPUS_DIR=<folder> to name one)";
        }
        ASSERT_FALSE(realFiles().empty()) << "no file in " << pathText(corpusFolder());
    }
};

// The folder holds the files its list names and no other, where it has one
// (SOURCES.tsv beside it, the file's path under the folder first on each
// line after the heading), so that a file gone missing fails instead of
// leaving the other tests with less to read.
TEST_F(RealFiles, MatchTheirList) {
    const fs::path list = corpusFolder().parent_path() / "SOURCES.tsv";
    if (!fs::exists(list)) {
        GTEST_SKIP() << "no list of the files at " << pathText(list);
    }
    std::ifstream in(list, std::ios::binary);
    std::set<std::string> listed;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        if (!line.empty()) {
            listed.insert(line.substr(0, line.find('\t')));
        }
    }
    std::set<std::string> present;
    for (const RealFile& file : realFiles()) {
        present.insert(file.name);
    }
    std::vector<std::string> missing;
    std::set_difference(listed.begin(), listed.end(), present.begin(), present.end(), std::back_inserter(missing));
    std::vector<std::string> unlisted;
    std::set_difference(present.begin(), present.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
    EXPECT_TRUE(missing.empty()) << missing.size() << " listed files missing, the first " << missing.front();
    EXPECT_TRUE(unlisted.empty()) << unlisted.size() << " files not listed, the first " << unlisted.front();
}

TEST_F(RealFiles, LoadAsTheModelReads) {
    Mismatches mismatches;
    for (const RealFile& file : realFiles()) {
        for (const char delimiter : file.delimiters) {
            const std::string what = about(file, delimiter);
            const Tabrel::StringTable expected = reference::read(file.text, delimiter);
            mismatches.compare(what + ", parse", Tabrel::parse(file.text, delimiter), expected);
            Tabrel::StringTable loaded;
            if (Tabrel::parseFromFile(pathText(file.path), loaded, delimiter)) {
                mismatches.compare(what + ", parseFromFile", loaded, expected);
            } else {
                mismatches.add(what + ": parseFromFile failed");
            }
            // In chunks of an odd size, so that a chunk ends at every kind
            // of byte somewhere in the corpus.
            for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
                mismatches.compare(what + ", " + implementation->name + " in chunks",
                                   test_support::readInChunks(*implementation, file.text, delimiter, 4093), expected);
            }
        }
    }
}

// The split read that TABREL_THREADS starts for a large text, given its
// parts so that files of a few bytes are split too: about seven parts on
// four threads, from the text in memory and from the file.
TEST_F(RealFiles, LoadSplitAcrossThreadsAsTheModelReads) {
    constexpr std::size_t threads = 4;
    Mismatches mismatches;
    for (const RealFile& file : realFiles()) {
        tabrel_detail::File opened;
        if (!opened.openForReading(pathText(file.path))) {
            mismatches.add(file.name + ": cannot be opened");
            continue;
        }
        const std::size_t size = file.text.size();
        const std::vector<std::size_t> parts = tabrel_detail::partsOf(size, size / 7 + 1);
        for (const char delimiter : file.delimiters) {
            const std::string what = about(file, delimiter);
            const Tabrel::StringTable expected = reference::read(file.text, delimiter);
            const tabrel_detail::Dialect dialect{delimiter};
            for (const tabrel_detail::Implementation* implementation : tabrel_detail::supportedImplementations()) {
                Tabrel::StringTable table;
                tabrel_detail::load(tabrel_detail::TextSource(file.text.data(), size), dialect, parts, threads,
                                    *implementation, table);
                mismatches.compare(what + ", " + implementation->name + " split text", table, expected);
            }
            Tabrel::StringTable table;
            if (tabrel_detail::load(tabrel_detail::FileSource(opened), dialect, parts, threads,
                                    tabrel_detail::chosenImplementation(), table)) {
                mismatches.compare(what + ", split file", table, expected);
            } else {
                mismatches.add(what + ": the split file load failed");
            }
        }
    }
}

// README's round trip: a table written with a one-byte separator other
// than LF and the double quote reads back unchanged with that byte as the
// delimiter (a table read from text has no row without fields, the one
// exception). The written bytes are the model writer's, and what reads back
// is what the model reads from them. (The table is parse's, which the load
// test holds to the model.)
TEST_F(RealFiles, WriteAsTheModelWritesAndReadBack) {
    test_support::ScratchDir dir;
    const std::string out = dir.file("written");
    Mismatches mismatches;
    for (const RealFile& file : realFiles()) {
        for (const char delimiter : file.delimiters) {
            const std::string what = about(file, delimiter);
            const std::string separator(1, delimiter);
            Tabrel::StringTable table = Tabrel::parse(file.text, delimiter);
            const std::string expectedBytes = reference::written(table, separator);
            const Tabrel::StringTable expectedBack = reference::read(expectedBytes, delimiter);
            mismatches.compare(what + ", the model's own round trip", expectedBack, table);
            if (!Tabrel::write(out, table, separator)) {
                mismatches.add(what + ": write failed");
                continue;
            }
            std::string bytes;
            if (!readBytes(out, bytes)) {
                mismatches.add(what + ": the written file cannot be read");
            } else if (bytes != expectedBytes) {
                const auto at = std::mismatch(bytes.begin(), bytes.end(), expectedBytes.begin(), expectedBytes.end());
                const auto offset = static_cast<std::size_t>(at.first - bytes.begin());
                const std::size_t from = offset < 20 ? 0 : offset - 20;
                mismatches.add(what + ": the written bytes differ at byte " + std::to_string(offset) + "; from byte " +
                               std::to_string(from) + ": \"" + shown(bytes.substr(from)) + "\", expected \"" +
                               shown(expectedBytes.substr(from)) + "\"");
            }
            Tabrel::StringTable back;
            if (Tabrel::parseFromFile(out, back, delimiter)) {
                mismatches.compare(what + ", read back", back, expectedBack);
            } else {
                mismatches.add(what + ": the written file cannot be read back");
            }
        }
    }
}

}  // namespace
