/*
 * Looks up command flags by scanning the argument list afresh on each call, with no parsed state
 * kept between calls. The typed readers share one path: findFlag locates the name, readValues
 * fetches the values after it into a temporary array, and the reader copies them out only once all
 * have been read. Float readers go through readFloats, which adds a narrowing step. A false result
 * therefore means either an absent flag or an unreadable value; hasArgFlag can tell the two apart.
 */
#include "plugin/ArgFlags.h"

#include "vexa/VCommands.h"

#include <array>

namespace kx {

namespace {

// Position of the first argument naming the flag with `valueCount` arguments
// after it. Written as i + k < L so that a list shorter than k never wraps.
bool findFlag(const VArgList& args, const char* shortName, const char* longName, unsigned valueCount,
              unsigned& position) {
    // For three values in a list of four arguments only position 0 is tried; in a list of three,
    // none is, so a flag with too few values after it counts as absent. The bound also keeps every
    // later read at position + 1 + k inside the list.
    const unsigned length = args.length();
    for (unsigned i = 0; i + valueCount < length; ++i) {
        VStatus status;
        const std::string text = args.asString(i, &status).str();
        // An argument that does not read as a string cannot be a flag name, so the scan steps over
        // it.
        if (!status) continue;
        if (text == shortName || text == longName) {
            position = i;
            return true;
        }
    }
    return false;
}

// The K values after the first match, all read before any is handed out.
template <class T, size_t K>
bool readValues(const VArgList& args, const char* shortName, const char* longName, std::array<T, K>& values) {
    unsigned position = 0;
    // Only the first match is used: "-s 1 -s 2" gives 1, and if the first value cannot be read,
    // the second flag is not tried.
    if (!findFlag(args, shortName, longName, K, position)) return false;
    std::array<T, K> read{};
    for (size_t k = 0; k < K; ++k)
        if (!args.get(position + 1 + static_cast<unsigned>(k), read[k])) return false;
    values = read;
    return true;
}

// Reads the arguments as doubles and rounds them to float; values stays untouched on failure.
template <size_t K>
bool readFloats(const VArgList& args, const char* shortName, const char* longName, std::array<float, K>& values) {
    std::array<double, K> read{};
    if (!readValues(args, shortName, longName, read)) return false;
    for (size_t k = 0; k < K; ++k) values[k] = static_cast<float>(read[k]);
    return true;
}

} // namespace

bool hasArgFlag(const VArgList& args, const char* shortName, const char* longName) {
    unsigned position = 0;
    // Zero required values lets the flag match even as the last argument.
    return findFlag(args, shortName, longName, 0, position);
}

bool getArgFlagBool(const VArgList& args, const char* shortName, const char* longName, bool& value) {
    std::array<bool, 1> v{};
    if (!readValues(args, shortName, longName, v)) return false;
    value = v[0];
    return true;
}

bool getArgFlagInt(const VArgList& args, const char* shortName, const char* longName, int32_t& value) {
    std::array<int, 1> v{};
    if (!readValues(args, shortName, longName, v)) return false;
    value = v[0];
    return true;
}

bool getArgFlagUnsigned(const VArgList& args, const char* shortName, const char* longName, int32_t& value) {
    // No range check is made, so a negative number is passed on with its sign.
    return getArgFlagInt(args, shortName, longName, value);
}

bool getArgFlagFloat(const VArgList& args, const char* shortName, const char* longName, float& value) {
    std::array<float, 1> v{};
    if (!readFloats(args, shortName, longName, v)) return false;
    value = v[0];
    return true;
}

bool getArgFlagDouble(const VArgList& args, const char* shortName, const char* longName, double& value) {
    std::array<double, 1> v{};
    if (!readValues(args, shortName, longName, v)) return false;
    value = v[0];
    return true;
}

bool getArgFlagInt2(const VArgList& args, const char* shortName, const char* longName, int32_t& a, int32_t& b) {
    std::array<int, 2> v{};
    if (!readValues(args, shortName, longName, v)) return false;
    a = v[0];
    b = v[1];
    return true;
}

bool getArgFlagFloat3(const VArgList& args, const char* shortName, const char* longName, float& a, float& b,
                      float& c) {
    std::array<float, 3> v{};
    if (!readFloats(args, shortName, longName, v)) return false;
    a = v[0];
    b = v[1];
    c = v[2];
    return true;
}

bool getArgFlagVec3(const VArgList& args, const char* shortName, const char* longName, Vec3<float>& value) {
    // The components are bound by reference and assigned together after all three reads succeed,
    // so a failure never leaves a half-written vector.
    return getArgFlagFloat3(args, shortName, longName, value.x, value.y, value.z);
}

bool getArgFlagColor(const VArgList& args, const char* shortName, const char* longName, Color& value) {
    return getArgFlagFloat3(args, shortName, longName, value.r, value.g, value.b);
}

bool getArgFlagFloat4(const VArgList& args, const char* shortName, const char* longName, float& a, float& b,
                      float& c, float& d) {
    std::array<float, 4> v{};
    if (!readFloats(args, shortName, longName, v)) return false;
    a = v[0];
    b = v[1];
    c = v[2];
    d = v[3];
    return true;
}

bool getArgFlagString(const VArgList& args, const char* shortName, const char* longName, std::string& value) {
    std::array<VString, 1> v{};
    // The value is taken as it stands, even if it looks like a flag: "-n -c" yields "-c" for -n.
    if (!readValues(args, shortName, longName, v)) return false;
    value = v[0].str();
    return true;
}

} // namespace kx
