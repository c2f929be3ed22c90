// SPDX-License-Identifier: MIT
// Writing a NumberTable: the memory one call adds at its peak, against the
// size of the file it writes, and its time; for write_peak.py.
//
//   numbers_run ROWS COLUMNS OUT [upward]
//
// Builds a table of ROWS rows of COLUMNS values (deterministic, of many
// magnitudes, most of them written in 10 to 15 bytes), then resets the
// process's peak resident size (/proc/self/clear_refs) and calls
// Tabrel::write once, with `upward` under the rounding mode FE_UPWARD.
// Prints the file's size, the peak resident size less the resident size
// before the call (VmHWM - VmRSS, both from /proc/self/status) and the
// call's time.
#include <sys/stat.h>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tabrel.hpp"

namespace {

/// A field of /proc/self/status, in bytes (-1 when missing).
long statusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name + ":") {
            long kib = 0;
            status >> kib;
            return kib * 1024;
        }
        std::getline(status, key);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool upward = argc == 5 && std::string(argv[4]) == "upward";
    if (argc != 4 && !upward) {
        std::fprintf(stderr, "usage: numbers_run ROWS COLUMNS OUT [upward]\n");
        return 2;
    }
    const auto rows = static_cast<std::size_t>(std::atol(argv[1]));
    const auto columns = static_cast<std::size_t>(std::atol(argv[2]));
    Tabrel::NumberTable table(rows, std::vector<double>(columns));
    std::uint64_t seed = 88172645463325252ull;
    for (std::vector<double>& row : table) {
        for (double& value : row) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            const double unit = static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
            switch (seed % 4) {
                case 0:
                    value = static_cast<double>(seed % 1000000);
                    break;  // an integer
                case 1:
                    value = unit * 2000 - 1000;
                    break;  // a few digits
                case 2:
                    value = (unit - 0.5) * 2e6;
                    break;  // up to a million
                default:
                    value = unit / 1000;
                    break;  // below one
            }
        }
    }
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    if (upward) {
        std::fesetround(FE_UPWARD);
    }
    const long before = statusBytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    if (!Tabrel::write(argv[3], table, ",")) {
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long peak = statusBytes("VmHWM");
    struct stat written {};
    if (::stat(argv[3], &written) != 0) {
        return 1;
    }
    std::printf("bytes=%lld peak_added=%ld seconds=%.6f\n", static_cast<long long>(written.st_size), peak - before,
                took.count());
    return 0;
}
