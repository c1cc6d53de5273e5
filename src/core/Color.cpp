/*
 * Turns colours into text: each colorToString copies its channels into an array, and one shared
 * helper joins them, so both print alike.
 */
#include "core/Color.h"

#include <cstdio>

namespace {

// "(a, b, ...)" with "%2.4f" values; sized first, as huge channels print in
// full fixed-point form.
std::string formatChannels(const float* values, int count) {
    std::string text = "(";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        const double v = values[i];
        // This call only measures: 0.5 prints as 0.5000, so n is 6, and the buffer takes a seventh
        // byte for the terminator, which resize drops.
        const int n = std::snprintf(nullptr, 0, "%2.4f", v);
        if (n <= 0) continue;
        std::string number(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(number.data(), number.size(), "%2.4f", v);
        number.resize(static_cast<size_t>(n));
        text += number;
    }
    text += ')';
    return text;
}

} // namespace

std::string colorToString(const kx::Color& c) {
    const float channels[4] = {c.r, c.g, c.b, c.a};
    return formatChannels(channels, 4);
}

std::string colorToString(const kx::_RGB<float>& c) {
    const float channels[3] = {c.r, c.g, c.b};
    return formatChannels(channels, 3);
}
