// The output-shader step of the translation. Output shaders are not handed
// to the cameras yet: the step succeeds and changes nothing.
#include "translate/VexaSceneTranslator.h"

namespace kx {

bool VexaSceneTranslator::createOutputShader(RenderIOInterface* /*progress*/, Scene& /*scene*/,
                                             const RenderSettingsBase& /*render*/, const FrameSettingsBase& /*frame*/) {
    return true;
}

} // namespace kx
