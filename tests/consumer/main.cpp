// Uses every public operation once and checks the result, so that a build
// and a run show the header, the library and its symbols all fit together.
#include <cstdio>
#include <iostream>
#include <string>

#include <tabrel.hpp>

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

    Tabrel unused;  // the constructor is exported too
    static_cast<void>(unused);

    Tabrel::StringTable parsed = Tabrel::parse("name,note\nx,\"a, b\"\n", ',');
    bool ok = check(parsed == Tabrel::StringTable{{"name", "note"}, {"x", "a, b"}}, "parse");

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
