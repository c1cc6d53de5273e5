// Finding a host render layer by name and making it the current one, so that
// the translation and pass lists that follow see its membership.
#pragma once

#include <string>

class VObject;

namespace kx {

// Sets `layer` to the render layer of that name (null when none); true when found.
bool findRenderLayer(const std::string& name, VObject& layer);
// True when the layer exists (a switch the host refuses is logged as an
// ERROR and counts as done); an unknown layer logs an ERROR and gives false
// without running any VEL.
bool setCurrentRenderLayer(const std::string& name);

} // namespace kx
