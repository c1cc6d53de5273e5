// Linking an input that is an array of compounds (layer stacks, ramps) into
// one list of member nodes per compound member.
#pragma once

#include "shading/interfaces/ShaderType.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace kx {

class ShaderBlock;
class ShaderNode;

// Links `name` of `block` as an array of compounds whose members have the
// simple types `members`, in order, and appends member k of every element to
// lists[k] (borrowed nodes, in element order). False, with the lists
// untouched, when the input cannot be linked (the link error is printed).
// Called from a node's init on the translating thread.
[[nodiscard]] bool linkCompoundArray(const std::string& name, std::initializer_list<int32_t> members,
                                     ShaderBlock& block, std::initializer_list<std::vector<ShaderNode*>*> lists);

} // namespace kx
