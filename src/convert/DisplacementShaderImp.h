// The displacement shader over a converted host displacement block.
#pragma once

#include "convert/FileTextureRangeInterface.h"
#include "raytrace/DisplacementMethod.h"
#include "raytrace/DisplacementRayOffset.h"
#include "raytrace/MicroTriangleSettings.h"
#include "scene/DisplacementSettings.h"
#include "shading/interfaces/DisplacementShaderInterface.h"

#include <cstdint>
#include <memory>

namespace kx {

class ShaderBlock;
class ShaderNode;

// The block's displacement settings, in the order of their inputs.
struct DisplacementShaderSettings {
    int32_t method = DisplacementSettings::kPreTessellation; // "kxrDisplacementMethod"
    float scale = 1.0f;                                      // "kxrDisplacementScale"
    bool smoothBaseMesh = false;                             // "kxrSmoothBaseMesh"
    int32_t mtMaxTriangles = 100;                            // "kxrMTMaxTriangles"
    bool mtLod = true;                                       // "kxrMTLod"
    float mtLodMultiplier = 1.5f;                            // "kxrMTLodMultiplier"
    float mtMaxRayOffset = 0.0f;                             // "kxrMTMaxRayOffset"; 0 for pre-tessellation
    int32_t ptMaxSubdivs = 2;                                // "kxrPTMaxSubdivs"
    float ptEdgeLength = 0.001f;                             // "kxrPTEdgeLength"
    float ptEdgeHeight = 0.0f;                               // "kxrPTEdgeHeight"
    bool dispNormals = true;                                 // "kxrDispNormals"
    float dispNormalsThreshold = 180.0f;                     // "kxrDispNormalsThreshold"
    bool autoBounds = true;                                  // "kxrAutoBounds"
    float lowerBound = 0.0f;                                 // "kxrLowerBound"
    float upperBound = 1.0f;                                 // "kxrUpperBound"
};

// Built on the main thread; the point queries run on every render thread,
// the bound queries while geometry is built. Without a float "displacement"
// output (ERROR at construction) it displaces nothing. The settings reach
// geometry building and the ray-tracing core through the mixed-in
// interfaces, which is how a render learns to displace at render time.
class DisplacementShaderImp : public DisplacementShaderInterface,
                              public DisplacementSettingsInterface,
                              public DisplacementMethodInterface,
                              public MicroTriangleSettingsInterface,
                              public DisplacementRayOffsetInterface {
public:
    explicit DisplacementShaderImp(ShaderBlock& block);
    ~DisplacementShaderImp() override;

    [[nodiscard]] float displacementAtPoint(const Vec2<float>& uv, const Vec2<float>& dUVdu, const Vec2<float>& dUVdv,
                                            const Vec3<float>& position) const override;
    [[nodiscard]] float displacementAtHit(const DisplacementQuery& query, const Ray& ray) const override;
    void displacementBounds(float& minimum, float& maximum) const override;
    void displacementBoundsForTriangle(float& minimum, float& maximum, const Triangle& triangle,
                                       const Instance* instance) const override;
    [[nodiscard]] const DisplacementSettings& getDisplacementSettings() const override { return geometrySettings; }
    [[nodiscard]] int32_t getDisplacementMethod() const override { return values.method; }
    [[nodiscard]] const MicroTriangleSettings& getMicroTriangleSettings() const override { return latticeSettings; }
    [[nodiscard]] float getMaxRayOffset() const override { return values.mtMaxRayOffset; }

    [[nodiscard]] const DisplacementShaderSettings& settings() const { return values; }
    // The lattice the triangle bounds sample: steps of 1/count along both
    // barycentric axes. The triangle count for render-time displacement, else
    // 2^subdivisions but at least 128; always between 1 and kMaxBoundSteps.
    [[nodiscard]] int32_t boundSteps() const;

    static constexpr int32_t kMaxBoundSteps = 1024;

private:
    void readSettings();
    // The node at barycentric (s, t) of `triangle`, plus the point-normal
    // offset where asked for.
    [[nodiscard]] float evaluateOnTriangle(const Triangle& triangle, const Instance* instance, const Vec2<float>& bary,
                                           Ray& ray) const;
    [[nodiscard]] float clampToBounds(float value) const;
    // N: the triangle count as a divisor, at least 1.
    [[nodiscard]] float derivativeDivisor() const;

    ShaderBlock* block;
    ShaderNode* displacementNode = nullptr;
    DisplacementShaderSettings values;
    DisplacementSettings geometrySettings;
    MicroTriangleSettings latticeSettings;
    std::unique_ptr<FileTextureRange> textureRange;
};

} // namespace kx
