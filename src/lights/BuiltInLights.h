// The lights the scene translation adds after the host's own lights and the
// image-based light, just before the lights are prepared.
#pragma once

#include "core/Matrix.h"

namespace kx {

class Scene;

// On the host thread, before Scene::prepareLights. With `defaultLight` (the
// render setting) and no light in the scene yet, adds a DefaultLight behind
// the camera `cameraToWorld` and logs it (INFO); with `enableGI` (the GI
// setting) adds an IndirectDiffuseLight whatever else exists. Each gets the
// scene's next light identifier and reaches every object ("*").
void addBuiltInLights(Scene& scene, bool defaultLight, bool enableGI, const Mtx4<float>& cameraToWorld);

} // namespace kx
