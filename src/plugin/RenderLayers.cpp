/*
 * Looks up a host render layer by name and, once the lookup has succeeded, makes that layer
 * current through a VEL command.
 */
#include "plugin/RenderLayers.h"

#include "core/Log.h"

#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

namespace kx {

bool findRenderLayer(const std::string& name, VObject& layer) {
    layer = VFnRenderLayer::findLayerByName(VString(name));
    return !layer.isNull();
}

bool setCurrentRenderLayer(const std::string& name) {
    VObject layer;
    // The object found serves only as the existence test; the command below addresses the layer by
    // its name.
    if (!findRenderLayer(name, layer)) {
        printMessage(ERROR, kChannelGeneral, "The render layer %s does not exist", name.c_str());
        return false;
    }
    // Only a name the host resolved to a layer reaches the VEL text.
    const VStatus status = VGlobal::executeCommand(VString("editRenderLayerGlobals -currentRenderLayer " + name));
    if (!status)
        printMessage(ERROR, kChannelGeneral, "Failed to set current render layer %s (%s)", name.c_str(),
                     status.errorString().c_str());
    return true;
}

} // namespace kx
