/*
 * Evaluates a shader's displacement and bounds it for culling and tessellation-style queries that
 * need a range instead of a value. Construction finds the block's float output, copies its
 * constant settings and keeps a range helper if a file texture feeds the input directly; the const
 * methods afterwards only read that state. Value queries build a temporary hit with UV derivatives
 * and run the node on it. Bounds come from the user's limits when automatic bounds are off,
 * otherwise from the node, the texture or a grid of samples.
 */
#include "convert/DisplacementShaderImp.h"

#include "convert/StandbyRenderContext.h"
#include "core/Log.h"
#include "raytrace/DisplacedTriangle.h"
#include "raytrace/DisplacementQuery.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "scene/TrianglePrimitive.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace kx {

namespace {

// Starting value of the sampled minimum and, negated, of the maximum, so that the first sample
// replaces both.
constexpr float kFloatMax = 3.4028235e38f;

// A context around `hit` whose UV derivatives are the stored pair, on the
// calling thread's stand-by render context: evaluations run outside renders
// too, and threads evaluating at once must not share a generator.
ShaderContext derivativeContext(Intersection& hit, Ray* ray, const Vec2<float>& d1, const Vec2<float>& d2) {
    // The context is given pointers to the hit and the ray, so the caller keeps both alive until
    // the evaluation is over. The ray may be null, as it is for displacementAtPoint.
    ShaderContext context(&hit, ray, &standbyRenderContext());
    context.hasDerivativeOverride = 1;
    context.dTdXOverride = d1;
    context.dTdYOverride = d2;
    return context;
}

} // namespace

DisplacementShaderImp::DisplacementShaderImp(ShaderBlock& block)
    : DisplacementShaderInterface(block.getName()), block(&block) {
    // The cast gives null both for a missing output and for one that is not a float node, so both
    // end in the message below.
    displacementNode = dynamic_cast<FloatNode*>(block.getOutputNode("displacement"));
    if (!displacementNode) {
        printMessage(ERROR, kChannelShading, "No displacement node found for shader %s", block.getName().c_str());
        // The parameter hides the member of the same name, hence this->. The settings keep their
        // defaults, and the value queries return 0 because displacementNode is null.
        this->block = nullptr;
        return;
    }
    readSettings();
    // The cast succeeds only when the file texture is the input itself. With another node in
    // between, textureRange stays empty and the bounds of a triangle are sampled instead.
    if (const auto* source = dynamic_cast<const FileTextureRangeSource*>(block.getInputNode("displacement")))
        textureRange = source->makeRangeHelper();
}

DisplacementShaderImp::~DisplacementShaderImp() = default;

void DisplacementShaderImp::readSettings() {
    // A reference, so the pointers in the table write straight into the member.
    DisplacementShaderSettings& v = values;
    // A setting without a constant input keeps its default after the message.
    const struct {
        const char* input;
        std::variant<int32_t*, float*, bool*> value;
        const char* message;
    } table[] = {
        {"kxrDisplacementMethod", &v.method,
         "Could not read kxrDisplacementMethod, using default value Pre-tessellation. Connect a Displacement node"},
        {"kxrDisplacementScale", &v.scale,
         "Could not read Displacement Scale, using default value 1.0. Connect a Displacement node"},
        {"kxrSmoothBaseMesh", &v.smoothBaseMesh,
         "Could not read kxrSmoothBaseMesh, using default value NO. Connect a Displacement node"},
        {"kxrMTMaxTriangles", &v.mtMaxTriangles,
         "Could not read kxrMTMaxTriangles, using default value 100. Connect a Displacement node"},
        {"kxrMTLod", &v.mtLod,
         "Could not read kxrMTLod, using default value YES. Connect a Displacement node"},
        {"kxrMTLodMultiplier", &v.mtLodMultiplier,
         "Could not read kxrMTLodMultiplier, using default value 1.5. Connect a Displacement node"},
        {"kxrMTMaxRayOffset", &v.mtMaxRayOffset,
         "Could not read kxrMTMaxRayOffset, using default value 0.0. Connect a Displacement node"},
        {"kxrPTMaxSubdivs", &v.ptMaxSubdivs,
         "Could not read kxrPTMaxSubdivs, using default value 2. Connect a Displacement node"},
        {"kxrPTEdgeLength", &v.ptEdgeLength,
         "Could not read kxrPTEdgeLength, using default value 0.001. Connect a Displacement node"},
        {"kxrPTEdgeHeight", &v.ptEdgeHeight,
         "Could not read kxrPTEdgeHeight, using default value 0.0. Connect a Displacement node"},
        {"kxrDispNormals", &v.dispNormals,
         "Could not read kxrDispNormals, using default value true. Connect a Displacement node"},
        {"kxrDispNormalsThreshold", &v.dispNormalsThreshold,
         "Could not read kxrDispNormalsThreshold, using default value 180. Connect a Displacement node"},
        {"kxrAutoBounds", &v.autoBounds,
         "Could not read kxrAutoBounds, using default value 1. Connect a Displacement node"},
        {"kxrLowerBound", &v.lowerBound,
         "Could not read kxrLowerBound, using default value 0.0. Connect a Displacement node"},
        {"kxrUpperBound", &v.upperBound,
         "Could not read kxrUpperBound, using default value 1.0. Connect a Displacement node"},
    };
    for (const auto& row : table) {
        // The readers leave the default in place when they fail.
        const bool read = std::visit(
            [&](auto* value) {
                using T = std::remove_pointer_t<decltype(value)>;
                // The type of the target pointer selects the reader at compile time. Whatever is
                // neither int32_t nor float goes to the bool reader, so a further type in the
                // variant needs its own branch.
                if constexpr (std::is_same_v<T, int32_t>) return block->getConstantInt(row.input, *value, true);
                else if constexpr (std::is_same_v<T, float>) return block->getConstantFloat(row.input, *value, true);
                else return block->getConstantBool(row.input, *value, true);
            },
            row.value);
        if (!read) printMessage(ERROR, kChannelShading, "%s", row.message);
    }
    // Has to follow the loop, which reads both the method and the offset, and precede any use of
    // the offset.
    if (v.method == DisplacementSettings::kPreTessellation) v.mtMaxRayOffset = 0.0f;

    // These are copies, so a later change to values would not reach them. The scale and the ray
    // offset are in neither copy and are kept in values alone.
    geometrySettings.method = v.method;
    geometrySettings.smoothBaseMesh = v.smoothBaseMesh;
    geometrySettings.ptMaxSubdivs = v.ptMaxSubdivs;
    geometrySettings.ptEdgeLength = v.ptEdgeLength;
    geometrySettings.ptEdgeHeight = v.ptEdgeHeight;
    geometrySettings.dispNormals = v.dispNormals;
    geometrySettings.dispNormalsThreshold = v.dispNormalsThreshold;
    geometrySettings.autoBounds = v.autoBounds;
    geometrySettings.lowerBound = v.lowerBound;
    geometrySettings.upperBound = v.upperBound;

    latticeSettings.maxTriangles = v.mtMaxTriangles;
    latticeSettings.lod = v.mtLod;
    latticeSettings.lodMultiplier = v.mtLodMultiplier;
}

// Number of parts into which a triangle's UV edges are cut to get the derivatives of one
// evaluation. With a count of 100, an edge 0.5 long in UV gives a derivative of 0.005.
float DisplacementShaderImp::derivativeDivisor() const {
    // A count of 0 or below would divide by zero or flip the derivatives.
    return static_cast<float>(std::max<int32_t>(values.mtMaxTriangles, 1));
}

// Number of intervals along each triangle edge in the sampling grid of
// displacementBoundsForTriangle; n intervals give (n + 1)(n + 2) / 2 samples, for example 8385 for
// 128.
int32_t DisplacementShaderImp::boundSteps() const {
    // On integers, so that a large exponent cannot stall a float step, and
    // capped, so that the sample count per triangle stays bounded.
    if (values.method == DisplacementSettings::kRenderTime)
        return std::clamp<int32_t>(values.mtMaxTriangles, 1, kMaxBoundSteps);
    // Low subdivision levels still get 128 intervals, so that fine detail is not missed; levels 8
    // and 9 give 256 and 512. These two checks also keep the shift below within 8 to 9, whatever
    // the setting holds.
    if (values.ptMaxSubdivs <= 7) return 128;
    if (values.ptMaxSubdivs >= 10) return kMaxBoundSteps;
    return int32_t{1} << values.ptMaxSubdivs;
}

// Limits from 0 to 1 turn 1.3 into 1, while automatic bounds let it through unchanged. std::clamp
// requires lowerBound not to exceed upperBound.
float DisplacementShaderImp::clampToBounds(float value) const {
    return values.autoBounds ? value : std::clamp(value, values.lowerBound, values.upperBound);
}

// Works without a triangle: the caller passes the UV change over a whole edge, which is divided
// here just as evaluateOnTriangle divides its own edges. No smoothing offset is added, since that
// needs a triangle and an instance.
float DisplacementShaderImp::displacementAtPoint(const Vec2<float>& uv, const Vec2<float>& dUVdu,
                                                 const Vec2<float>& dUVdv, const Vec3<float>& position) const {
    if (!displacementNode) return 0.0f;
    Intersection hit;
    hit.position = position;
    hit.uv = uv;
    const float n = derivativeDivisor();
    ShaderContext context = derivativeContext(hit, nullptr, Vec2<float>(dUVdu.x / n, dUVdu.y / n),
                                              Vec2<float>(dUVdv.x / n, dUVdv.y / n));
    return clampToBounds(displacementNode->calcFloat(context));
}

// Returns the value before clamping, so the sampled bounds see what the node really yields. The
// caller must have checked that displacementNode is not null.
float DisplacementShaderImp::evaluateOnTriangle(const Triangle& triangle, const Instance* instance,
                                                const Vec2<float>& bary, Ray& ray) const {
    Intersection hit;
    hit.primitive = &triangle;
    hit.instance = instance;
    // A material set on the instance takes precedence over the triangle's own.
    hit.material = instance && instance->material ? instance->material : triangle.getMaterial();
    hit.barycentric = bary;
    hit.uv = triangle.interpolateUV(0, bary);
    const float n = derivativeDivisor();
    const Vec2<float>& uv0 = triangle.getUV(0, 0);
    const Vec2<float>& uv1 = triangle.getUV(1, 0);
    const Vec2<float>& uv2 = triangle.getUV(2, 0);
    // The derivatives are the UV edges from corner 0 to corners 1 and 2, divided by n: corners (0,
    // 0) and (1, 0) with n = 100 give (0.01, 0).
    ShaderContext context = derivativeContext(hit, &ray, Vec2<float>((uv1.x - uv0.x) / n, (uv1.y - uv0.y) / n),
                                              Vec2<float>((uv2.x - uv0.x) / n, (uv2.y - uv0.y) / n));
    float value = displacementNode->calcFloat(context);
    if (values.smoothBaseMesh && instance) value += computePNTriangleOffset(bary, triangle, *instance);
    return value;
}

float DisplacementShaderImp::displacementAtHit(const DisplacementQuery& query, const Ray& ray) const {
    if (!displacementNode || !query.triangle) return 0.0f;
    // Evaluation takes a modifiable ray, so it works on a copy and the caller's ray stays as it
    // was.
    Ray local = ray;
    // Clamping comes last, so the limits apply to the sum of displacement and smoothing offset.
    return clampToBounds(evaluateOnTriangle(*query.triangle, query.instance, Vec2<float>(query.u, query.v), local));
}

// Range for the shader as a whole, with no triangle to narrow it. A missing node falls back to the
// configured limits even when automatic bounds are on.
void DisplacementShaderImp::displacementBounds(float& minimum, float& maximum) const {
    if (values.autoBounds && displacementNode) {
        minimum = displacementNode->minFloat();
        maximum = displacementNode->maxFloat();
    } else {
        minimum = values.lowerBound;
        maximum = values.upperBound;
    }
}

// Tries the cheapest source first: the configured limits, then the texture's range over the
// triangle's UV box, and only then a grid of evaluations.
void DisplacementShaderImp::displacementBoundsForTriangle(float& minimum, float& maximum, const Triangle& triangle,
                                                          const Instance* instance) const {
    if (!values.autoBounds || !displacementNode) {
        minimum = values.lowerBound;
        maximum = values.upperBound;
        return;
    }
    if (textureRange) {
        const Vec2<float>& a = triangle.getUV(0, 0);
        const Vec2<float>& b = triangle.getUV(1, 0);
        const Vec2<float>& c = triangle.getUV(2, 0);
        const Vec2<float> low(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}));
        const Vec2<float> high(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
        // Moved by whole tiles so that the lower corner lies in [0, 1).
        const Vec2<float> shift(std::floor(low.x), std::floor(low.y));
        float lower = 0;
        float upper = 0;
        // For u from 2.25 to 3.5 the shift is 2 and the box becomes 0.25 to 1.5, so the upper
        // corner may lie beyond 1. Floor also handles negative UVs: -0.3 to 0.2 becomes 0.7 to
        // 1.2. If the helper reports no range, control falls through to the sampling below.
        if (textureRange->displacementRange(Vec2<float>(low.x - shift.x, low.y - shift.y),
                                            Vec2<float>(high.x - shift.x, high.y - shift.y), lower, upper)) {
            minimum = lower * values.scale;
            maximum = upper * values.scale;
            if (values.smoothBaseMesh && instance) {
                // Both start at 0, so the smoothing offset can widen the texture's range but never
                // narrow it.
                float lowest = 0.0f;
                float highest = 0.0f;
                // Quarter steps with i + j up to 4 visit 15 points, the corners and edges
                // included.
                for (int i = 0; i <= 4; ++i) {
                    for (int j = 0; i + j <= 4; ++j) {
                        const float offset = computePNTriangleOffset(
                            Vec2<float>(static_cast<float>(i) * 0.25f, static_cast<float>(j) * 0.25f), triangle,
                            *instance);
                        lowest = std::min(lowest, offset);
                        highest = std::max(highest, offset);
                    }
                }
                minimum += lowest;
                maximum += highest;
            }
            return;
        }
    }

    // Reached without a usable texture range. The condition i + j <= steps keeps the barycentric
    // pair inside the triangle, and the smoothing offset is already part of each sample.
    const int32_t steps = boundSteps();
    const float step = 1.0f / static_cast<float>(steps);
    float lowest = kFloatMax;
    float highest = -kFloatMax;
    // No real ray exists here, so one default ray serves all the samples.
    Ray ray;
    for (int32_t i = 0; i <= steps; ++i) {
        for (int32_t j = 0; i + j <= steps; ++j) {
            const float value = evaluateOnTriangle(
                triangle, instance, Vec2<float>(static_cast<float>(i) * step, static_cast<float>(j) * step), ray);
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    // Peaks between the samples can be missed, so the range grows by a tenth of its span at both
    // ends: 0.2 to 0.7 becomes 0.15 to 0.75. A constant displacement has no span and is not
    // widened.
    const float widen = 0.1f * std::fabs(highest - lowest);
    minimum = lowest - widen;
    maximum = highest + widen;
}

} // namespace kx
