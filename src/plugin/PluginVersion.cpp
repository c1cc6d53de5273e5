/*
 * Holds the version texts as literals and folds a dotted version into one float.
 */
#include "plugin/PluginVersion.h"

#include <cstdlib>
#include <string>

namespace kx {

const char* getVersionString() { return "5.4.0.2"; }
const char* getBuildDate() { return "2012-04-25"; }

float versionFloatOf(std::string_view version) {
    version = version.substr(0, 71);
    std::string folded;
    bool seenDot = false;
    for (char c : version) {
        if (c == '.') {
            if (seenDot) continue;
            seenDot = true;
        }
        folded += c;
    }
    // strtof stops at the first character that cannot belong to a number, so "5.4b1" gives 5.4.
    return std::strtof(folded.c_str(), nullptr);
}

float getVersionFloat() { return versionFloatOf(getVersionString()); }

} // namespace kx
