// SPDX-License-Identifier: MIT
// The numeric writer puts std::to_string of each value in the file, encoded
// as the string writer encodes it, with any separator.
//
// Input: a separator of up to three bytes, the row count, then each row's
// value count and values: a byte choosing the kind, then eight bytes that
// are either a double of any bit pattern or an integer scaled by a power of
// two (values of ordinary size, where rounding at the sixth decimal matters).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "reference_writer.hpp"
#include "tabrel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::Input input(data, size);
    const std::string separator = input.string(3);
    Tabrel::NumberTable table(input.below(9));
    for (auto& row : table) {
        row.resize(input.below(7));
        for (double& value : row) {
            const std::size_t kind = input.byte();
            const std::uint64_t bits = input.u64();
            if (kind % 2 == 0) {
                std::memcpy(&value, &bits, sizeof value);
            } else {
                // A signed integer of up to 53 bits, times 2^-80 to 2^20.
                const int scale = static_cast<int>(kind / 2 % 101) - 80;
                value = std::ldexp(static_cast<double>(static_cast<std::int64_t>(bits) >> 11), scale);
            }
        }
    }
    const Tabrel::NumberTable before = table;

    Tabrel::StringTable rendered;
    for (const auto& row : table) {
        auto& texts = rendered.emplace_back();
        for (const double value : row) {
            texts.push_back(std::to_string(value));
        }
    }
    const std::string& path = fuzz_support::scratchFile();
    if (!Tabrel::write(path, table, separator)) {
        fuzz_support::fail("write failed");
    }
    if (fuzz_support::readFile(path) != reference::written(rendered, separator)) {
        fuzz_support::fail("written bytes differ from std::to_string encoded by the reference writer");
    }
    // The table is compared bit for bit, NaNs included.
    if (table.size() != before.size()) {
        fuzz_support::fail("write changed the table");
    }
    for (std::size_t r = 0; r < table.size(); ++r) {
        if (table[r].size() != before[r].size() ||
            (!table[r].empty() &&
             std::memcmp(table[r].data(), before[r].data(), table[r].size() * sizeof(double)) != 0)) {
            fuzz_support::fail("write changed the table");
        }
    }
    return 0;
}
