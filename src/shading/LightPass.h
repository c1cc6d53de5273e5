// The light pass: per bake target, the light of a chosen subset of the
// scene's lights, baked as a light map, a shadow map or full shading.
#pragma once

#include "config/BakePassSettings.h"
#include "config/KXCTypeVector.h"
#include "scene/LightManager.h"
#include "shading/interfaces/RenderPass.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class IntersectionExtraDataHandler;

// Made by a bake command with its list of "LightPassEntry" settings; set up
// by the bake front-end before each output (on the command thread), then
// evaluated by every bake thread at once, reading only its records.
class LightPass final : public RenderPass {
public:
    // The lights of one entry and how they are baked.
    struct EntryRecord {
        int32_t bakeType = LightPassLightMap; // "LightPassType" value
        std::unique_ptr<LightManager> lights; // does not own the scene's lights
    };

    // Named "LightPass"; defines "targetIntersection" and "targetBakeShape"
    // in `handler` and carries both slots; copies `entries`. Not set up.
    LightPass(const KXCTypedComplexVector<LightPassEntry>& entries, IntersectionExtraDataHandler& handler);
    ~LightPass() override;

    // Rebuilds the records: per entry, in order, a light manager over the
    // scene's lights named in its "lights" (names that match no light are
    // ignored), prepared for `scene`; every name of its "affectedTargets"
    // then maps to it, a later entry replacing an earlier one.
    void setup(Scene& scene) override;
    // The entry of the sample's target (the "targetBakeShape" slot of the
    // hit, or of the target intersection of a transfer bake) evaluated with
    // the entry's lights: "LightMap" the illumination over the material's
    // normal, "ShadowMap" the material's shadow pass, "FullShading" its
    // shading, any other type (1, 0, 0, 0). A sample whose target no entry
    // lists, or without that slot, is (0, 0, 0, 0). Any ray type.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;

    // The record baking target `name`, or null.
    [[nodiscard]] const EntryRecord* findTarget(const std::string& name) const;

    std::map<std::string, const EntryRecord*> targets;        // affected target name to its entry
    std::vector<std::unique_ptr<EntryRecord>> entryRecords;   // one per entry, in list order
    int32_t targetSlot = -1;                                  // "targetIntersection"
    int32_t shapeSlot = -1;                                   // "targetBakeShape"
    bool setUp = false;
    KXCTypedComplexVector<LightPassEntry> entries;
};

} // namespace kx
