/*
 * Bakes targets with only the lights chosen for them. setup turns the configured entries into
 * records, each with its own filtered light manager, and maps target names to those records.
 * evaluate goes the other way: it recovers the target name from the extra data of the hit, finds
 * the record and runs the illumination, shadow or shading path under that record's lights. setup
 * has to come first, because with an empty map evaluate leaves its output at colorBlack.
 */
#include "shading/LightPass.h"

#include "lights/LightSource.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "scene/Scene.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "shading/PassRegistry.h"
#include "shading/RenderPassTable.h"

#include <cstring>
#include <set>

namespace kx {

LightPass::LightPass(const KXCTypedComplexVector<LightPassEntry>& entries, IntersectionExtraDataHandler& handler)
    : RenderPass("LightPass"), entries(entries) {
    overridesShading = true;
    targetSlot = handler.define(kTargetIntersectionSlot, static_cast<int32_t>(sizeof(Intersection)));
    shapeSlot = handler.define(kTargetBakeShapeSlot, static_cast<int32_t>(sizeof(const std::string*)));
    slotNames.insert(kTargetIntersectionSlot);
    slotNames.insert(kTargetBakeShapeSlot);
}

LightPass::~LightPass() = default;

void LightPass::setup(Scene& scene) {
    // The map goes before the records because its values are raw pointers into them.
    targets.clear();
    entryRecords.clear();
    const LightManager* sceneLights = scene.getLightManager();
    for (int32_t e = 0; e < entries.size(); ++e) {
        const LightPassEntry& entry = entries.typedAt(e);
        // A set makes repeated names harmless and lookups cheap. The walk below follows the
        // scene's lights, so the record receives them in scene order, not in the order of the
        // entry's list, and two lights sharing a listed name both get in.
        std::set<std::string> names;
        for (int32_t i = 0; i < entry.lights.size(); ++i) names.insert(entry.lights.stringAt(i));

        auto record = std::make_unique<EntryRecord>();
        record->bakeType = entry.bakeType.get();
        record->lights = std::make_unique<LightManager>(false, LightManager::kLinkIncluding);
        if (sceneLights) {
            LightIterator walk;
            sceneLights->iterateAllLights(walk);
            while (LightSourceBase* light = walk.next())
                if (names.count(light->name) != 0) record->lights->addLight(light);
        }
        record->lights->prepare(scene);
        // The raw pointer stays valid after the move below: moving the unique_ptr changes its
        // holder, not the address of the record.
        for (int32_t i = 0; i < entry.affectedTargets.size(); ++i)
            targets[entry.affectedTargets.stringAt(i)] = record.get();
        entryRecords.push_back(std::move(record));
    }
    setUp = true;
}

const LightPass::EntryRecord* LightPass::findTarget(const std::string& name) const {
    const auto found = targets.find(name);
    return found == targets.end() ? nullptr : found->second;
}

void LightPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    out = colorBlack;
    // The target's name: the "targetBakeShape" slot of the hit, or of the
    // target record a transfer bake stored with it.
    Intersection target;
    if (!targetIntersection(targetSlot, context, target) || !target.objectData || !context.renderContext) return;
    // The slot holds the address of a string, not its characters, so the string has to outlive the
    // bake of this sample. memcpy reads that address without assuming that the slot is aligned for
    // a pointer.
    const unsigned char* stored = target.objectData->getSlot(shapeSlot);
    if (!stored) return;
    const std::string* shapeName = nullptr;
    std::memcpy(static_cast<void*>(&shapeName), stored, sizeof(shapeName));
    if (!shapeName) return;
    const EntryRecord* record = findTarget(*shapeName);
    if (!record) return;

    const LightSubsetScope scope(context, record->lights.get());
    switch (record->bakeType) {
    case LightPassLightMap:
        out = context.illuminateAt(context.intersection->position, materialNormal(context, surface));
        break;
    case LightPassShadowMap:
        if (surface) surface->shadowPass(context, out);
        break;
    case LightPassFullShading:
        if (surface) surface->shade(context, out);
        break;
    default: out = Color(1, 0, 0, 0); break;
    }
}

} // namespace kx
