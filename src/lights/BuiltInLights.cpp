/*
 * Appends up to two lights to the scene's light list, each linked to all objects by the "*"
 * pattern.
 */
#include "lights/BuiltInLights.h"

#include "core/Log.h"
#include "lights/DefaultLight.h"
#include "lights/IndirectDiffuseLight.h"
#include "scene/Scene.h"

#include <memory>
#include <string>
#include <vector>

namespace kx {

void addBuiltInLights(Scene& scene, bool defaultLight, bool enableGI, const Mtx4<float>& cameraToWorld) {
    const std::vector<std::string> everyObject{"*"};
    // Tested before the GI light is added below, so that light cannot suppress the default one: an
    // empty scene with both settings on gets both.
    if (defaultLight && scene.getLightManager()->getLights().empty()) {
        scene.addLight(std::make_unique<DefaultLight>(scene.newLightId(), cameraToWorld), everyObject,
                       LightManager::kLinkIncluding);
        printMessage(INFO, kChannelGeneral, "A default light has been created");
    }
    if (enableGI)
        scene.addLight(std::make_unique<IndirectDiffuseLight>(scene.newLightId()), everyObject,
                       LightManager::kLinkIncluding);
}

} // namespace kx
