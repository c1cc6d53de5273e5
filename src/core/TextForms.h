// The text form shared by vectors and matrix rows: "(a, b, c)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

// "(" values joined by ", " ")", each written as a default string stream
// writes it (floating values: six significant digits, %g style).
[[nodiscard]] std::string formatTuple(const float* values, size_t count);
[[nodiscard]] std::string formatTuple(const double* values, size_t count);
[[nodiscard]] std::string formatTuple(const int32_t* values, size_t count);

} // namespace kx
