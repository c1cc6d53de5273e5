// The plug-in's version texts, as the banner, the node types' version
// attribute and the internal-variables command show them.
#pragma once

#include <string_view>

namespace kx {

[[nodiscard]] const char* getVersionString(); // "5.4.0.2"
[[nodiscard]] const char* getBuildDate();     // "2012-04-25"
// getVersionString folded into one number: the text up to and with its
// first ".", then the rest with every further "." dropped ("5.4.0.2" gives
// 5.402).
[[nodiscard]] float getVersionFloat();
// The same folding for any version text of at most 71 characters with at
// least one "." (longer texts are cut to 71).
[[nodiscard]] float versionFloatOf(std::string_view version);

} // namespace kx
