// SPDX-License-Identifier: MIT
// Rendering of a double as the numeric writer puts it in a file.
#ifndef TABREL_SRC_NUMBER_HPP
#define TABREL_SRC_NUMBER_HPP

#include <string>

namespace tabrel_detail {

/// Appends to `out` exactly the bytes std::to_string(value) gives: fixed
/// notation, six decimals, the numeric locale's decimal point, and the
/// platform's spelling of infinities and NaNs. `decimalPoint` is the
/// locale's decimal point, looked up once per table.
void appendNumber(std::string& out, double value, const std::string& decimalPoint);

/// The decimal point of the numeric locale in force.
std::string currentDecimalPoint();

}  // namespace tabrel_detail

#endif  // TABREL_SRC_NUMBER_HPP
