// The light step of the translation. Host lights are not converted yet:
// the step succeeds with no light, so a scene that asks for the default
// light gets it.
#include "translate/VexaSceneTranslator.h"

namespace kx {

bool VexaSceneTranslator::createLights(RenderIOInterface* /*progress*/, Scene& /*scene*/,
                                       bool /*ignoreLightLinks*/) {
    return true;
}

bool VexaSceneTranslator::addIBLLight(const EnvironmentSettingsBase& /*environment*/, Scene& /*scene*/) {
    return true;
}

} // namespace kx
