// SPDX-License-Identifier: MIT
// What a process keeps after loads: CALLERS threads at once each load FILE
// LOADS times with parseFromFile and free the table; then the resident
// memory of the process is printed, and again after malloc_trim(0) where
// glibc offers it.
//   kept_run FILE CALLERS LOADS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "run_support.hpp"
#include "tabrel.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        bench_support::usage("kept_run FILE CALLERS LOADS");
    }
    const std::string path = argv[1];
    const int callers = std::atoi(argv[2]);
    const int loads = std::atoi(argv[3]);
    const long before = bench_support::residentBytes();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < loads; ++i) {
                Tabrel::StringTable table;
                if (!Tabrel::parseFromFile(path, table, ',')) {
                    std::exit(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const long after = bench_support::residentBytes();
    long trimmed = after;
#if defined(__GLIBC__)
    malloc_trim(0);
    trimmed = bench_support::residentBytes();
#endif
    std::printf("before_mib=%.0f kept_mib=%.0f after_trim_mib=%.0f\n", before / 1048576.0, after / 1048576.0,
                trimmed / 1048576.0);
}
