// The common mechanism of the options readers: the options node, and one
// read per member with the member's current value as the default.
#pragma once

#include "config/KXCEnum.h"
#include "config/KXCType.h"

#include "vexa/VNodes.h"

#include <string>

namespace kx::options {

// The options node wrapped for reading; false with ERROR "Couldn't find
// options nodes" (channel 6) when there is none.
bool findOptions(VFnDependencyNode& node);

// Unsigned members are read as int and stored back bit for bit, so a
// missing attribute keeps them whatever their value.
void read(const VFnDependencyNode& node, const char* attribute, KXCType<int>& member);
void read(const VFnDependencyNode& node, const char* attribute, KXCType<unsigned>& member);
void read(const VFnDependencyNode& node, const char* attribute, KXCType<bool>& member);
void read(const VFnDependencyNode& node, const char* attribute, KXCType<float>& member);
void read(const VFnDependencyNode& node, const char* attribute, KXCType<std::string>& member);
void read(const VFnDependencyNode& node, const char* attribute, KXCEnumBase& member);

// The attribute named as the member.
template <class Member>
void readSame(const VFnDependencyNode& node, Member& member) {
    read(node, member.getName().c_str(), member);
}

} // namespace kx::options
