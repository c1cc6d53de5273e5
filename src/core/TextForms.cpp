/*
 * Writes an array of numbers as a parenthesised list through one template behind all three
 * overloads, so their forms cannot drift apart.
 */
#include "core/TextForms.h"

#include <sstream>

namespace kx {

namespace {

template <typename T>
std::string formatValues(const T* values, size_t count) {
    std::ostringstream out;
    out << '(';
    for (size_t i = 0; i < count; ++i) {
        // The separator precedes each value but the first; a count of 0 gives "()".
        if (i > 0) out << ", ";
        out << values[i];
    }
    out << ')';
    return out.str();
}

} // namespace

std::string formatTuple(const float* values, size_t count) { return formatValues(values, count); }

std::string formatTuple(const double* values, size_t count) { return formatValues(values, count); }

std::string formatTuple(const int32_t* values, size_t count) { return formatValues(values, count); }

} // namespace kx
