// The passes the current render layer's switches ask for.
#include "translate/OptionsReaders.h"

#include "core/Log.h"
#include "shading/RenderPassTable.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VRender.h"

namespace kx {

namespace {

// One row of the table below: a switch read from the render layer's node, the value it takes when
// the node has no such attribute, and the pass it asks for.
struct PassSwitch {
    const char* attribute;
    bool defaultValue;
    // Not always the attribute's own name: "kxrAlbedo" on the layer asks for "tpAlbedo".
    const char* pass;
};

// The host's five switches, then the renderer's own, in reading order.
constexpr PassSwitch kPassSwitches[] = {
    {"beauty", true, "beauty"},
    {"shadow", false, "shadow"},
    {"color", false, "color"},
    {"specular", false, "specular"},
    {"diffuse", false, "diffuse"},
    {"kxrIllumination", false, "tpIllumination"},
    {"kxrIndirectIllumination", false, "tpIndirectIllumination"},
    {"kxrAlbedo", false, "tpAlbedo"},
    {"kxrDiffuse", false, "tpDiffuse"},
    {"kxrSpecular", false, "tpSpecular"},
    {"kxrAmbient", false, "tpAmbient"},
    {"kxrIncandescence", false, "tpIncandescence"},
    {"kxrSss", false, "tpSss"},
    {"kxrReflections", false, "tpReflections"},
    {"kxrRefractions", false, "tpRefractions"},
};

} // namespace

bool readRenderLayerPasses(RenderPassTable& passes) {
    VStatus status;
    const VObject current = VFnRenderLayer::currentLayer(&status);
    const VFnRenderLayer layer(current, &status);
    if (!status) {
        printMessage(WARNING, kChannelGeneral, "Render layer not found: %s", layer.name().asChar());
        (void)passes.getPass("beauty");
        return false;
    }
    // Only "beauty" is on by default, so a layer with none of these attributes asks for that pass
    // alone. Getting a pass by name is the request itself, so the result is dropped.
    for (const PassSwitch& entry : kPassSwitches)
        if (getBoolPlugValue(layer, entry.attribute, entry.defaultValue)) (void)passes.getPass(entry.pass);
    // Reached with "beauty" switched off and nothing else on. The whole table is tested, so passes
    // requested before this call also keep the fallback away.
    if (passes.size() == 0) {
        printMessage(WARNING, kChannelGeneral, "No pass specified for layer %s", layer.name().asChar());
        printMessage(WARNING, kChannelGeneral, "Beauty pass will be rendered");
        (void)passes.getPass("beauty");
    }
    return true;
}

} // namespace kx
