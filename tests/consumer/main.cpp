// SPDX-License-Identifier: MIT
// Uses every public operation once and checks the result, so that a build
// and a run show the header, the library and its symbols all fit together;
// prints the version tabrel_version.hpp gives, and checks it against the
// version of the package found (TABREL_PACKAGE_VERSION) when there is one.
#include <cstdio>
#include <iostream>
#include <string>

#include <tabrel.hpp>
#include <tabrel_version.hpp>

// Usable in the preprocessor, and one number made of the three parts.
#if !defined(TABREL_VERSION) || TABREL_VERSION < 10000
#error "tabrel_version.hpp does not give TABREL_VERSION 1.0.0 or later"
#endif
static_assert(TABREL_VERSION == TABREL_VERSION_MAJOR * 10000 + TABREL_VERSION_MINOR * 100 + TABREL_VERSION_PATCH,
              "TABREL_VERSION is MAJOR * 10000 + MINOR * 100 + PATCH");

namespace {

bool check(bool ok, const char* what) {
    if (!ok) {
        std::cerr << "consumer: " << what << " failed\n";
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const std::string strings = dir + "/consumer-strings.csv";
    const std::string numbers = dir + "/consumer-numbers.csv";

    const std::string parts = std::to_string(TABREL_VERSION_MAJOR) + "." + std::to_string(TABREL_VERSION_MINOR) + "." +
                              std::to_string(TABREL_VERSION_PATCH);
    // The string is the parts, with "+dev" after them in a development tree.
    const std::string string = TABREL_VERSION_STRING;
    bool ok = check(string == parts || string == parts + "+dev", "TABREL_VERSION_STRING agreeing with its parts");
#ifdef TABREL_PACKAGE_VERSION
    ok = check(string == TABREL_PACKAGE_VERSION, "the header's version agreeing with the package's") && ok;
#endif
    std::cout << "consumer: tabrel " << string << " (TABREL_VERSION " << TABREL_VERSION << ")\n";

    Tabrel unused;  // the constructor is exported too
    static_cast<void>(unused);

    Tabrel::StringTable parsed = Tabrel::parse("name,note\nx,\"a, b\"\n", ',');
    ok = check(parsed == Tabrel::StringTable{{"name", "note"}, {"x", "a, b"}}, "parse") && ok;

    ok = check(Tabrel::write(strings, parsed, ";"), "write of strings") && ok;
    Tabrel::StringTable loaded;
    ok = check(Tabrel::parseFromFile(strings, loaded, ';') && loaded == parsed, "parseFromFile") && ok;

    Tabrel::NumberTable values{{1, 2.5}, {-0.25}};
    ok = check(Tabrel::write(numbers, values, ","), "write of numbers") && ok;
    ok = check(Tabrel::parseFromFile(numbers, loaded, ',') &&
                   loaded == Tabrel::StringTable{{"1.000000", "2.500000"}, {"-0.250000"}},
               "reading the numbers back") &&
         ok;

    std::remove(strings.c_str());
    std::remove(numbers.c_str());
    if (ok) {
        std::cout << "consumer: all operations work\n";
    }
    return ok ? 0 : 1;
}
