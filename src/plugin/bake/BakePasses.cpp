/*
 * Turns the switched-on bake components and the custom shader names into entries of a render pass
 * table, and translates the layers of a baked frame back into pass numbers and channel names.
 * addBakeOutputPasses runs addComponentPasses first and then judges by the table's size alone, so
 * passes already in the table before the call count as output too. The lookup in passLayerNumber
 * expects a pass name with a group digit appended: "tpDiffuse" is found as "tpDiffuse0". Renaming
 * a pass therefore means changing both tables here.
 */
#include "plugin/bake/BakePasses.h"

#include "config/BakeComponentSettings.h"
#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Layer.h"
#include "scene/MaterialConverterInterface.h"
#include "scene/Scene.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"
#include "shading/interfaces/MaterialInterface.h"

#include <map>
#include <memory>

namespace kx {

namespace {

// Resets the handler's merge flag however the conversion ends.
struct GlobalGatherRegistration {
    explicit GlobalGatherRegistration(GatherEventHandler& handler) : handler(handler) {
        handler.mergeNamedCallbacks = true;
    }
    ~GlobalGatherRegistration() { handler.mergeNamedCallbacks = false; }
    // Not copyable: the destructor of a copy would clear the flag while the first object still
    // needs it set.
    GlobalGatherRegistration(const GlobalGatherRegistration&) = delete;
    GlobalGatherRegistration& operator=(const GlobalGatherRegistration&) = delete;
    GatherEventHandler& handler;
};

} // namespace

void addComponentPasses(const RenderComponentsBase& components, RenderPassTable& passes, Scene& scene,
                        GatherEventHandler& gatherHandler) {
    const std::pair<const KXCType<bool>*, const char*> table[] = {
        {&components.fullShading, "beauty"},
        {&components.illumination, "tpIllumination"},
        {&components.indirectIllumination, "tpIndirectIllumination"},
        {&components.albedo, "tpAlbedo"},
        {&components.diffuse, "tpDiffuse"},
        {&components.specular, "tpSpecular"},
        {&components.ambient, "tpAmbient"},
        {&components.incandescence, "tpIncandescence"},
        {&components.sss, "tpSss"},
        {&components.reflections, "tpReflections"},
        {&components.refractions, "tpRefractions"},
    };
    // The returned pass is dropped because the call is made for its effect on the table, which
    // addBakeOutputPasses relies on when it tests the size.
    for (const auto& [on, name] : table)
        if (on->get()) (void)passes.getPass(name);

    const KXCTypedVector<std::string>& custom = components.customPasses;
    if (custom.size() == 0) return;
    // Looked up only when custom passes are wanted, so a scene without a converter can still bake
    // plain components. The return below leaves the component passes made above in place.
    MaterialConverterInterface* converter = scene.getMaterialConverter();
    if (!converter) {
        printMessage(ERROR, kChannelGeneral, "No material converter in the scene: custom passes not created");
        return;
    }
    for (int32_t i = 0; i < custom.size(); ++i) {
        const std::string& shaderName = custom.stringAt(i);
        const MaterialInterface* material = nullptr;
        {
            // The inner block limits the merge flag to this one conversion: it is cleared again
            // before the material is tested and before `continue` can leave the iteration.
            const GlobalGatherRegistration global(gatherHandler);
            material = converter->getNodeMaterial(shaderName);
        }
        // Baking it would give black texels under a finished pass's name.
        if (!material || !material->surface) {
            printMessage(WARNING, kChannelGeneral, "Custom pass skipped: no shader named \"%s\"", shaderName.c_str());
            continue;
        }
        passes.replacePass(shaderName, std::make_unique<ReplaceShaderPass>(shaderName, material->surface));
    }
}

bool addBakeOutputPasses(const RenderComponentsBase& components, RenderPassTable& passes, Scene& scene,
                         GatherEventHandler& gatherHandler) {
    addComponentPasses(components, passes, scene, gatherHandler);
    // Any pass is enough: if one of three custom shaders was skipped, the bake goes on with the
    // other two.
    if (passes.size() != 0) return true;
    // Full shading stands in only when nothing was asked for: a bake of
    // custom passes that were all skipped has nothing to write.
    if (components.customPasses.size() != 0) {
        printMessage(ERROR, kChannelGeneral, "No custom pass could be made: nothing to bake");
        return false;
    }
    printMessage(WARNING, kChannelGeneral, "No output specified");
    printMessage(WARNING, kChannelGeneral, "Full shading will be used");
    (void)passes.getPass("beauty");
    return true;
}

int passLayerNumber(const std::string& layerName) {
    // Built once on the host's main thread, the only caller; "tpDispacement"
    // is spelled as stored bakes name it.
    static const std::map<std::string, int> numbers = {
        {"beauty0", 0},        {"tpIllumination0", 1}, {"tpIndirectIllumination0", 2},
        {"tpDiffuse0", 3},     {"tpSpecular0", 4},     {"tpAmbient0", 5},
        {"tpIncandescence0", 6}, {"tpSss0", 7},        {"tpReflections0", 8},
        {"tpRefractions0", 9}, {"custom0", 10},        {"tpNormals0", 11},
        {"tpDispacement0", 12}, {"tpDirOcc0", 13},     {"tpLua0", 14},
        {"tpPtm0", 15},        {"tpPtm1", 16},         {"tpPtm2", 17},
        {"tpPtm3", 18},        {"tpPtm4", 19},         {"tpPtm5", 20},
        {"tpRnm0", 21},        {"tpRnm1", 22},         {"tpRnm2", 23},
        {"tpOcclusion0", 24},
    };
    // The match is on the whole name, digit included: "tpRnm2" gives 23, while "tpRnm" without its
    // digit gives 10.
    const auto found = numbers.find(layerName);
    return found == numbers.end() ? 10 : found->second;
}

// Names are appended and `names` is not cleared, so the caller passes an empty vector to get the
// channels of one layer only.
void layerChannelNames(const Layer& layer, std::vector<std::string>& names) {
    const std::string& name = layer.getName();
    switch (layer.getType()) {
    case LayerType::Color:
        // "beauty" gives "R", while "tpDiffuse" gives "tpDiffuse.R".
        for (const char* channel : {"R", "G", "B", "A"})
            names.push_back(name == "beauty" ? std::string(channel) : name + "." + channel);
        break;
    case LayerType::CustomFloat: {
        // The cast relies on the type tested by the switch. A layer of three channels named
        // "tpRnm" gives "tpRnm0", "tpRnm1" and "tpRnm2".
        const int count = static_cast<const CustomFloatLayer&>(layer).getNumChannels();
        for (int i = 0; i < count; ++i) names.push_back(name + std::to_string(i));
        break;
    }
    default:
        break;
    }
}

} // namespace kx
