// SPDX-License-Identifier: MIT
// Runs one tabrel operation on one file, for compare.py:
//   tabrel_run parse-file FILE REPS   Tabrel::parseFromFile, then the table destroyed
//   tabrel_run parse FILE REPS        Tabrel::parse of the file's text held in memory, then
//                                     the table destroyed
//   tabrel_run write FILE OUT REPS    Tabrel::write of the file's table to OUT
// Prints the row and field counts, the fastest time and the part of it spent
// destroying the table. With TABREL_RUN_PERTURB=N in the environment (glibc),
// the program first sets malloc's perturbation byte to N through mallopt, as
// test harnesses do, which the library cannot see.
#include <cstdlib>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "run_support.hpp"
#include "tabrel.hpp"

using namespace bench_support;

int main(int argc, char** argv) {
    const char* usageText = "tabrel_run parse-file|parse FILE REPS | write FILE OUT REPS";
#if defined(__GLIBC__)
    if (const char* perturb = std::getenv("TABREL_RUN_PERTURB")) {
        ::mallopt(M_PERTURB, std::atoi(perturb));
    }
#endif
    if (argc < 4) {
        usage(usageText);
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    std::size_t rows = 0;
    std::size_t fields = 0;
    double seconds = 0;
    double destroySeconds = 0;
    if (mode == "parse-file") {
        seconds = fastestLoad(
            std::atoi(argv[3]),
            [&] {
                Tabrel::StringTable table;
                if (!Tabrel::parseFromFile(path, table, ',')) {
                    std::exit(1);
                }
                return table;
            },
            rows, fields, &destroySeconds);
    } else if (mode == "parse") {
        const std::string text = readWholeFile(path);
        seconds = fastestLoad(
            std::atoi(argv[3]), [&] { return Tabrel::parse(text, ','); }, rows, fields, &destroySeconds);
    } else if (mode == "write" && argc == 5) {
        Tabrel::StringTable table;
        if (!Tabrel::parseFromFile(path, table, ',')) {
            return 1;
        }
        rows = table.size();
        fields = fieldCount(table);
        seconds = fastest(std::atoi(argv[4]), [&] {
            if (!Tabrel::write(argv[3], table, ",")) {
                std::exit(1);
            }
        });
    } else {
        usage(usageText);
    }
    report(rows, fields, seconds, " destroy_seconds=" + std::to_string(destroySeconds));
}
