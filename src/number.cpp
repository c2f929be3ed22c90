// SPDX-License-Identifier: MIT
// Rendering of a double as the numeric writer puts it in a file.

#include "number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include <langinfo.h>

namespace tabrel_detail {

void appendNumber(std::string& out, double value, const std::string& decimalPoint) {
    if (!std::isfinite(value)) {
        // to_string goes through printf's %f, which spells these in lower case
        // with a minus sign for negative values, NaNs included.
        if (std::signbit(value)) {
            out += '-';
        }
        out += std::isnan(value) ? "nan" : "inf";
        return;
    }
    // The largest finite double has 309 integer digits; with a sign, the
    // decimal point and six decimals it fits in 317 bytes.
    std::array<char, 320> text;
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    const char* const begin = text.data();
    const char* const stop = result.ptr;
    const char* const point = stop - 7;  // six decimals follow the point
    if (decimalPoint.size() == 1 && decimalPoint[0] == '.') {
        out.append(begin, stop);
    } else {
        out.append(begin, point);
        out += decimalPoint;
        out.append(point + 1, stop);
    }
}

std::string currentDecimalPoint() {
    // The calling thread's locale (uselocale's, else the global one), read
    // from the locale's own data: localeconv would fill one structure that
    // every thread shares.
    const char* point = ::nl_langinfo(RADIXCHAR);
    return point != nullptr ? std::string(point) : std::string(".");
}

}  // namespace tabrel_detail
