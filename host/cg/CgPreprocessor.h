// The part of the shading language's preprocessor that decides which text
// a compile sees: #define, #undef, #if/#ifdef/#ifndef/#elif/#else/#endif
// with defined() and integer arithmetic, over the -D options.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cghost {

using Macros = std::map<std::string, std::string>;

// The macros named by "-DNAME" (value 1) and "-DNAME=VALUE" options.
Macros macrosFromArgs(const std::vector<std::string>& args);
// The source with inactive lines and directives blanked (lines keep their
// numbers); false with `error` for an unbalanced conditional.
bool preprocess(const std::string& source, Macros macros, std::string& out, std::string& error);

} // namespace cghost
