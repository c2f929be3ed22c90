// SPDX-License-Identifier: MIT
// Rendering of a double as the numeric writer puts it in a file.
#ifndef TABREL_SRC_NUMBER_HPP
#define TABREL_SRC_NUMBER_HPP

#include <cstddef>
#include <string>

namespace tabrel_detail {

/// Appends to `out` exactly the bytes std::to_string(value) gives: fixed
/// notation, six decimals, the numeric locale's decimal point, and the
/// platform's spelling of infinities and NaNs. `decimalPoint` is the
/// locale's decimal point, looked up once per table.
void appendNumber(std::string& out, double value, const std::string& decimalPoint);

/// For a finite value, at least as many bytes as appendNumber appends for
/// it with a decimal point of `pointSize` bytes: exactly as many, but for
/// one byte more for a value within about a trillionth below the point at
/// which rounding to six decimals gives it one more integer digit.
std::size_t finiteNumberSizeAtMost(double value, std::size_t pointSize);

/// The decimal point of the numeric locale in force.
std::string currentDecimalPoint();

}  // namespace tabrel_detail

#endif  // TABREL_SRC_NUMBER_HPP
