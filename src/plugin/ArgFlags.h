// Readers that pick a flag and its values straight out of a command's
// argument list by the flag's short or long name (each with its leading
// "-"). Every position is compared, values of other flags included, and the
// first match wins: a string value equal to a flag name counts as that flag.
// A reader that needs k values finds the flag only where k values follow.
// When a value does not read as its type the reader returns false and leaves
// the destination as it was, so the command can report the bad value.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <cstdint>
#include <string>

class VArgList;

namespace kx {

bool hasArgFlag(const VArgList& args, const char* shortName, const char* longName);
bool getArgFlagBool(const VArgList& args, const char* shortName, const char* longName, bool& value);
bool getArgFlagInt(const VArgList& args, const char* shortName, const char* longName, int32_t& value);
// An enum-like field read as a 32-bit int.
bool getArgFlagUnsigned(const VArgList& args, const char* shortName, const char* longName, int32_t& value);
bool getArgFlagFloat(const VArgList& args, const char* shortName, const char* longName, float& value);
bool getArgFlagDouble(const VArgList& args, const char* shortName, const char* longName, double& value);
bool getArgFlagInt2(const VArgList& args, const char* shortName, const char* longName, int32_t& a, int32_t& b);
bool getArgFlagFloat3(const VArgList& args, const char* shortName, const char* longName, float& a, float& b,
                      float& c);
bool getArgFlagVec3(const VArgList& args, const char* shortName, const char* longName, Vec3<float>& value);
// r, g and b; alpha stays.
bool getArgFlagColor(const VArgList& args, const char* shortName, const char* longName, Color& value);
bool getArgFlagFloat4(const VArgList& args, const char* shortName, const char* longName, float& a, float& b,
                      float& c, float& d);
bool getArgFlagString(const VArgList& args, const char* shortName, const char* longName, std::string& value);

} // namespace kx
