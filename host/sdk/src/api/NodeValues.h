// Reads and writes of a node's attributes by name for the function sets
// that present host nodes (cameras, lights, render settings). A missing
// attribute or node gives a failing status and the neutral value.
#pragma once

#include "vexa/VNodes.h"

namespace vexahost {

double attrNumber(const VObject& node, const char* attr, VStatus* status);
bool attrBool(const VObject& node, const char* attr, VStatus* status);
VString attrString(const VObject& node, const char* attr, VStatus* status);
// A three-number compound (colour or vector).
VColor attrColor(const VObject& node, const char* attr, VStatus* status);
VStatus setAttrNumber(const VObject& node, const char* attr, double value);
VStatus setAttrColor(const VObject& node, const char* attr, const VColor& color);

} // namespace vexahost
