// SPDX-License-Identifier: MIT
// A failing call from a global's initializer, in a program linking the
// static library: the library's objects are initialised after the
// program's, so the call may come before anything has constructed the
// standard streams. It must still give false, ENOENT and its line on
// standard error. A program of its own, without GoogleTest: this file must
// not include <iostream>, whose inclusion constructs the standard streams
// in this file's own initialisation and would hide the fault.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tabrel.hpp"

namespace {

const char* const missing = "tabrel-no-such-directory/missing.csv";

/// Standard error, which goes to a temporary file while the globals are
/// initialised (this one first: it comes first in the file).
struct Capture {
    Capture() : file(std::tmpfile()), original(::dup(2)) {
        if (file == nullptr || original < 0 || ::dup2(::fileno(file), 2) < 0) {
            std::_Exit(2);
        }
    }
    /// Puts standard error back and gives what was written to it.
    std::string end() const {
        ::dup2(original, 2);
        std::string text;
        std::rewind(file);
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, n);
        }
        return text;
    }
    std::FILE* file;
    int original;
};
const Capture capture;

struct Outcome {
    bool result;
    int error;
};
const Outcome startup = [] {
    Tabrel::StringTable table;
    errno = 0;
    const bool result = Tabrel::parseFromFile(missing, table, ',');
    return Outcome{result, errno};
}();

}  // namespace

int main() {
    const std::string written = capture.end();
    const std::string expected = std::string("Unable to open file: ") + missing + " for reading.\n";
    const bool right = !startup.result && startup.error == ENOENT && written == expected;
    std::printf("result %s, errno %s, standard error \"%s\" (expected \"%s\"): %s\n", startup.result ? "true" : "false",
                std::strerror(startup.error), written.c_str(), expected.c_str(), right ? "right" : "wrong");
    return right ? 0 : 1;
}
