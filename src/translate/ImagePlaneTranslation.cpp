// The image-plane step of the translation. Image planes are not converted
// yet: the step succeeds and adds nothing.
#include "translate/VexaSceneTranslator.h"

namespace kx {

bool VexaSceneTranslator::createImagePlanes(RenderIOInterface* /*progress*/, Scene& /*scene*/) { return true; }

} // namespace kx
