// SPDX-License-Identifier: MIT
// Rendering of a double as the numeric writer puts it in a file.

#include "number.hpp"

#include <algorithm>
#include <array>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <langinfo.h>
#endif

namespace tabrel_detail {

namespace {

/// Appends what std::to_string(value) writes, formatting as it does: with
/// printf's %f, which rounds in the calling thread's mode and spells
/// infinities and NaNs (the sign of a NaN included) as the platform does.
/// The point printf puts between a finite value's integer digits and its
/// six decimals is the same locale's, and is replaced by `decimalPoint` all
/// the same, as appendNumber's other path puts it.
void appendAsPrintf(std::string& out, double value, const std::string& decimalPoint) {
    // Room for 317 bytes and a point of 83, more than any locale's (one
    // character, of at most 6 bytes).
    std::array<char, 400> text;
    const int length = std::snprintf(text.data(), text.size(), "%f", value);
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
        return;
    }
    const char* const begin = text.data();
    const char* const stop = begin + length;
    if (!std::isfinite(value)) {
        out.append(begin, stop);
        return;
    }
    const char* const digitsEnd =
        std::find_if(begin + (*begin == '-' ? 1 : 0), stop, [](char c) { return c < '0' || c > '9'; });
    out.append(begin, digitsEnd);
    out += decimalPoint;
    out.append(stop - 6, stop);
}

}  // namespace

Rounding currentRounding() {
    return std::fegetround() == FE_TONEAREST ? Rounding::toNearest : Rounding::other;
}

void appendNumber(std::string& out, double value, const std::string& decimalPoint, Rounding rounding) {
    // The largest finite double has 309 integer digits; with a sign, the
    // decimal point and six decimals it fits in 317 bytes.
    std::array<char, 320> text;
    if (rounding == Rounding::toNearest && std::isfinite(value)) {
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
        return;
    }
    appendAsPrintf(out, value, decimalPoint);
}

namespace {

/// The largest number of integer digits a finite double is written with.
constexpr std::size_t mostIntegerDigits = 309;

/// Thresholds[d]: a magnitude below it is written with at most d integer
/// digits, when rounding to six decimals takes a magnitude to 10^d from
/// `reach` below it on. Each threshold is taken a trillionth lower than
/// 10^d - reach, more than the rounding of its own computation, so that a
/// count is never short.
constexpr std::array<double, mostIntegerDigits> digitThresholds(double reach) {
    std::array<double, mostIntegerDigits> thresholds{};
    double power = 1;
    for (std::size_t d = 1; d < mostIntegerDigits; ++d) {
        power *= 10;
        thresholds[d] = (power - reach) * (1 - 0x1p-40);
    }
    return thresholds;
}

/// To nearest, a magnitude takes d + 1 digits once it reaches 10^d - 0.5e-6
/// (10^d itself, for the doubles from 10^10 on, which are more than a
/// millionth apart). In the other modes it can take them once it is above
/// 10^d - 1e-6: upward for a positive value, downward for a negative one.
constexpr std::array<double, mostIntegerDigits> toNearestThresholds = digitThresholds(5e-7);
constexpr std::array<double, mostIntegerDigits> otherThresholds = digitThresholds(1e-6);

}  // namespace

std::size_t finiteNumberSizeAtMost(double value, std::size_t pointSize, Rounding rounding) {
    const std::array<double, mostIntegerDigits>& thresholds =
        rounding == Rounding::toNearest ? toNearestThresholds : otherThresholds;
    const double magnitude = std::fabs(value);
    std::size_t digits = 1;
    while (digits < mostIntegerDigits && magnitude >= thresholds[digits]) {
        ++digits;
    }
    return (std::signbit(value) ? 1 : 0) + digits + pointSize + 6;
}

std::string currentDecimalPoint() {
#if defined(_WIN32)
    // The C runtime has no nl_langinfo, and its localeconv fills one
    // structure that a setlocale on another thread may replace or free. Its
    // printf takes a reference to the calling thread's locale for the length
    // of the call (the thread's own after _configthreadlocale, else the
    // global one), and std::to_string formats through that printf: so the
    // point is whatever printf writes between the digits of 0.5.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%.1f", 0.5);
    if (length < 3 || static_cast<std::size_t>(length) >= sizeof text || text[0] != '0' || text[length - 1] != '5') {
        return ".";
    }
    return std::string(text + 1, text + length - 1);
#else
    // The calling thread's locale (uselocale's, else the global one), read
    // from the locale's own data: localeconv would fill one structure that
    // every thread shares.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the locale's own data, copied at once
    const char* point = ::nl_langinfo(RADIXCHAR);
    return point != nullptr ? std::string(point) : std::string(".");
#endif
}

}  // namespace tabrel_detail
