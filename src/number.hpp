// SPDX-License-Identifier: MIT
// Rendering of a double as the numeric writer puts it in a file.
#ifndef TABREL_SRC_NUMBER_HPP
#define TABREL_SRC_NUMBER_HPP

#include <cstddef>
#include <string>

namespace tabrel_detail {

/// How a value is rounded to six decimals: as printf rounds it, in the
/// calling thread's rounding mode. To nearest (the default mode),
/// std::to_chars gives printf's digits, faster; in any other mode printf
/// itself gives them.
enum class Rounding { toNearest, other };

/// The calling thread's rounding mode, looked up once per table.
Rounding currentRounding();

/// Appends to `out` exactly the bytes std::to_string(value) gives: fixed
/// notation, six decimals rounded in the mode `rounding` names, the numeric
/// locale's decimal point, and the platform's spelling of infinities and
/// NaNs. `decimalPoint` is the locale's decimal point, looked up once per
/// table.
void appendNumber(std::string& out, double value, const std::string& decimalPoint, Rounding rounding);

/// For a finite value, at least as many bytes as appendNumber appends for
/// it with a decimal point of `pointSize` bytes: exactly as many, but for
/// one byte more for a value just below the point at which rounding to six
/// decimals gives it one more integer digit (within about a trillionth of
/// it to nearest, within a millionth in another mode).
std::size_t finiteNumberSizeAtMost(double value, std::size_t pointSize, Rounding rounding);

/// The decimal point of the numeric locale in force.
std::string currentDecimalPoint();

}  // namespace tabrel_detail

#endif  // TABREL_SRC_NUMBER_HPP
