/*
 * Looks for a nearby surface on both sides of the shaded point and returns the colour, normal or
 * signed distance found there. The three output nodes share one path: RaySamplerInputs::sample
 * casts a ray along the normal and one against it, raySamplerPicksFront chooses between the hits,
 * and the chosen one is converted to a full intersection record. An output then reads that record,
 * or its own background input when sample returns false. Inputs are linked in init and only read
 * afterwards, and each output traces its own pair of rays.
 */
#include "convert/ownnodes/RaySampler.h"

#include "core/Matrix.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "scene/Instance.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <cmath>
#include <memory>
#include <utility>

namespace kx {

using V3 = Vec3<float>;

// A distance of 0 is a hit; only a negative one is a miss. With one miss the other side wins; with
// two the answer is false, and the caller then finds the miss in the back candidate.
bool raySamplerPicksFront(int selectionMode, float frontT, float backT, float nfDotNc, float nbDotNc) {
    const bool front = frontT >= 0.0f;
    const bool back = backT >= 0.0f;
    if (!front || !back) return front;
    // With nf = 0.4 and nb = -0.2 the front hit wins even at distance 5 against 1. When both
    // normals face the same side, the distance decides as in the other modes.
    if (selectionMode == 1) {
        if (nfDotNc > 0.0f && nbDotNc <= 0.0f) return true;
        if (nfDotNc <= 0.0f && nbDotNc > 0.0f) return false;
    }
    // Ties go to the back hit.
    return frontT < backT;
}

// The normal (0, 0.6, 0.8) becomes (0.5, 0.8, 0.9). Inverting a channel after coding equals
// negating the component before it: with flip 2, the 0.8 becomes 0.2, which is the code of -0.6.
V3 raySamplerEncodeNormal(const V3& n, int flipNormalChannel) {
    V3 c((n.x + 1.0f) * 0.5f, (n.y + 1.0f) * 0.5f, (n.z + 1.0f) * 0.5f);
    switch (flipNormalChannel) {
    case 1: c.x = 1.0f - c.x; break;
    case 2: c.y = 1.0f - c.y; break;
    case 3: std::swap(c.x, c.y); break;
    default: break;
    }
    return c;
}

namespace {

// One traced ray of the pair; distance -1 without a hit.
struct Candidate {
    Ray ray;
    RayHit hit;
    bool front = true;
};

// The hit a sample chose, converted to a full record.
struct Sampled {
    Intersection record;
    Candidate candidate;
};

// The inputs every output links first, and the sampling they share.
class RaySamplerInputs {
public:
    [[nodiscard]] bool linkRays(ShaderBlock& block) {
        return (frontRange = ShaderNode::linkFloatInput("frontRange", block)) &&
               (backRange = ShaderNode::linkFloatInput("backRange", block)) &&
               (frontBias = ShaderNode::linkFloatInput("frontBias", block)) &&
               (backBias = ShaderNode::linkFloatInput("backBias", block));
    }
    [[nodiscard]] bool linkModes(ShaderBlock& block) {
        int envelope = 0;
        return block.getConstantInt("selectionMode", selectionMode, true) &&
               block.getConstantInt("envelopeMode", envelope, true);
    }

    // False when neither ray meets another object within its range.
    bool sample(ShaderContext& context, const ShaderNode& pointNode, const ShaderNode& normalNode,
                Sampled& out) const {
        if (!context.intersection) return false;
        const V3 P = pointNode.evalVec3(context);
        const V3 N = normalNode.evalVec3(context);
        Candidate front;
        Candidate back;
        back.front = false;
        cast(context, P, N, frontRange->calcFloat(context), frontBias->calcFloat(context), front);
        cast(context, P, -N, backRange->calcFloat(context), backBias->calcFloat(context), back);

        float nf = 0.0f;
        float nb = 0.0f;
        Intersection frontRecord;
        Intersection backRecord;
        const bool both = front.hit.distance >= 0.0f && back.hit.distance >= 0.0f;
        // The picker reads nf and nb only when both rays hit and the mode is 1, so the normals are
        // worked out just for that case. Both hits are then converted for their normals, and the
        // chosen one again below.
        if (both && selectionMode == 1) {
            const V3& Nc = context.intersection->normal;
            nf = interpolatedNormal(context, front, frontRecord).dot(Nc);
            nb = interpolatedNormal(context, back, backRecord).dot(Nc);
        }
        // If both rays missed, this takes the back candidate, whose distance of -1 fails the next
        // test.
        out.candidate = raySamplerPicksFront(selectionMode, front.hit.distance, back.hit.distance, nf, nb)
                            ? front
                            : back;
        if (out.candidate.hit.distance < 0.0f) return false;
        return convert(context, out.candidate, out.record);
    }

private:
    static void cast(ShaderContext& context, const V3& P, const V3& direction, float range, float bias,
                     Candidate& out) {
        out.hit.distance = -1.0f;
        // A range of 0 casts nothing: that side has no hit.
        if (!(range > 0.0f)) return;
        out.ray.type = RayReflection;
        // A positive bias moves the start along the ray itself, so the front ray starts above the
        // point and the back ray below it.
        out.ray.origin = P + direction * bias;
        out.ray.direction = direction;
        out.ray.parent = context.ray;
        // Moving objects must be met at the same moment as by the ray being shaded.
        if (context.ray) out.ray.time = context.ray->time;
        // The distance is reset after a failed trace because sample tells hits from misses by its
        // sign alone.
        if (!context.intersect(out.ray, out.hit, range)) out.hit.distance = -1.0f;
        // The object being shaded never gives the sample.
        if (out.hit.instance == context.intersection->instance) out.hit.distance = -1.0f;
    }

    static bool convert(ShaderContext& context, Candidate& candidate, Intersection& record) {
        const RenderContext* rc = context.renderContext;
        return IntersectionConverter(candidate.hit, candidate.ray, record, rc ? rc->settings : nullptr,
                                     rc ? rc->objectDataCache : nullptr)
            .convert();
    }

    // The hit primitive's own interpolated normal, not turned towards the ray.
    static V3 interpolatedNormal(ShaderContext& context, Candidate& candidate, Intersection& record) {
        // A failed conversion gives a zero normal, whose dot product of 0 counts as not facing the
        // shaded side.
        if (!convert(context, candidate, record)) return V3(0, 0, 0);
        return record.isFlipped() ? -record.normal : record.normal;
    }

    ShaderNode* frontRange = nullptr;
    ShaderNode* backRange = nullptr;
    ShaderNode* frontBias = nullptr;
    ShaderNode* backBias = nullptr;
    int selectionMode = 0;
};

// The context of the current hit with the sampled record in its place; the
// ray stays the current ray.
ShaderContext sampledContext(const ShaderContext& context, Intersection& record) {
    // The copy points at the caller's record, which must outlive it; the original context keeps
    // its own hit.
    ShaderContext copy(context);
    copy.intersection = &record;
    return copy;
}

} // namespace

class RaySampler::OutColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (point = linkVec3Input("pointWorld", block)) && (normal = linkVec3Input("normalWorld", block)) &&
               rays.linkRays(block) && (background = linkColorInput("colorBackground", block)) &&
               block.getConstantInt("colorMode", colorMode, true) && rays.linkModes(block);
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        Sampled s;
        // The background is evaluated at the shaded point, in the unchanged context. Modes 0 and 1
        // instead evaluate the sampled material with the sampled hit in place, and an unknown mode
        // gives black with alpha 0.
        if (!rays.sample(context, *point, *normal, s)) return background->evalColor(context);
        switch (colorMode) {
        case 0: {
            ShaderContext copy = sampledContext(context, s.record);
            const MaterialInterface* material = s.record.material;
            const ShadingSampleInterface* sample =
                material && material->surface ? material->surface->sample.get() : nullptr;
            if (!sample) return Color(0, 0, 0, 0);
            // The albedo: the diffuse colour times the diffuse weight.
            return colorScale(sample->diffuseColor(copy), sample->diffuse(copy));
        }
        case 1: return fullShading(context, s.record);
        // Lighting is asked for at the sampled point, with the normal as the record holds it and
        // without the turning back that OutNormalNode applies.
        case 2: return context.illuminateAt(s.record.position, s.record.normal);
        case 3: return context.sumPassLight(s.record.position, s.record.normal);
        default: return Color(0, 0, 0, 0);
        }
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }

private:
    // As a shaded ray would see it: through the active pass when there is one.
    static Color fullShading(const ShaderContext& context, Intersection& record) {
        ShaderContext copy = sampledContext(context, record);
        Color out(0, 0, 0, 0);
        const RenderPass* pass = context.renderContext ? context.renderContext->renderPass : nullptr;
        const MaterialInterface* material = record.material;
        // An active pass comes first, together with the material if the hit has one. Without a
        // material only a pass that overrides shading can answer, and without a pass the surface
        // shades directly. In the remaining cases the result stays black with alpha 0.
        if (material && pass)
            shadeWithPass(*pass, *material, copy, out);
        else if (pass && pass->overridesShading)
            pass->evaluate(copy, nullptr, out);
        else if (material && material->surface)
            material->surface->shade(copy, out);
        return out;
    }

    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* background = nullptr;
    RaySamplerInputs rays;
    int colorMode = 0;
};

class RaySampler::OutNormalNode : public Vec3Node {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (point = linkVec3Input("pointWorld", block)) && (normal = linkVec3Input("normalWorld", block)) &&
               (tangentU = linkVec3Input("tangentUWorld", block)) &&
               (tangentV = linkVec3Input("tangentVWorld", block)) && rays.linkRays(block) &&
               (background = linkColorInput("normalBackground", block)) &&
               block.getConstantInt("normalSpace", normalSpace, true) &&
               block.getConstantBool("useBumpMaps", useBumpMaps, true) &&
               block.getConstantBool("faceTangents", faceTangents, true) &&
               block.getConstantInt("flipNormalChannel", flipNormalChannel, true) && rays.linkModes(block);
    }

    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override {
        Sampled s;
        if (!rays.sample(context, *point, *normal, s)) {
            const Color c = background->evalColor(context);
            return V3(c.r, c.g, c.b);
        }
        // The source's own orientation: a back face met by the probe ray is
        // not turned towards it, or a source around the target would come
        // out inverted.
        V3 n = s.record.isFlipped() ? -s.record.normal : s.record.normal;
        if (useBumpMaps) {
            const MaterialInterface* material = s.record.material;
            if (const ShadingSampleInterface* sample =
                    material && material->surface ? material->surface->sample.get() : nullptr) {
                // The material's normal is evaluated at the sampled hit and needs the same turning
                // back as the interpolated one it replaces.
                ShaderContext copy = sampledContext(context, s.record);
                n = sample->normal(copy);
                if (s.record.isFlipped()) n = -n;
            }
        }
        // Space 0 expresses the normal in the tangent frame of the shaded point and 1 in the
        // object space of the hit instance; other values leave it in world space.
        if (normalSpace == 0) {
            V3 U;
            V3 V;
            if (faceTangents) {
                context.intersection->getSurfaceDerivatives(U, V);
            } else {
                U = tangentU->evalVec3(context);
                V = tangentV->evalVec3(context);
            }
            // Each component is the projection on one axis of the frame. A sampled normal equal to
            // the shaded one, with U and V at right angles to it, ends as (0, 0, 1) and is coded
            // as (0.5, 0.5, 1).
            n = V3(U.dot(n), V.dot(n), context.intersection->normal.dot(n));
        } else if (normalSpace == 1 && s.record.instance) {
            n = mtx4TransformVector(s.record.instance->getWorldToObject(), n);
        }
        // The projection or the transform can change the length, while the coding expects a unit
        // vector. A zero vector is left as it is and comes out as 0.5 in each channel.
        const float len2 = n.dot(n);
        if (len2 > 0.0f) n = n * (1.0f / std::sqrt(len2));
        return raySamplerEncodeNormal(n, normalSpace == 0 ? flipNormalChannel : 0);
    }
    [[nodiscard]] V3 calcVec3Secondary(ShaderContext& context) const override { return calcVec3(context); }

private:
    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* tangentU = nullptr;
    ShaderNode* tangentV = nullptr;
    ShaderNode* background = nullptr;
    RaySamplerInputs rays;
    int normalSpace = 0;
    bool useBumpMaps = false;
    bool faceTangents = false;
    int flipNormalChannel = 0;
};

class RaySampler::OutDisplacementNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (point = linkVec3Input("pointWorld", block)) && (normal = linkVec3Input("normalWorld", block)) &&
               rays.linkRays(block) && (scale = linkFloatInput("displacementScale", block)) &&
               (offset = linkFloatInput("displacementOffset", block)) &&
               (background = linkFloatInput("displacementBackground", block)) && rays.linkModes(block);
    }

    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        Sampled s;
        // A miss returns the background as it is, without offset or scale.
        if (!rays.sample(context, *point, *normal, s)) return background->calcFloat(context);
        // Hits behind the surface count as negative. With offset 0.1 and scale 2, a front hit at
        // 0.3 gives (0.1 + 0.3) * 2 = 0.8, and a back hit at 0.3 gives -0.4.
        const float t = s.candidate.front ? s.candidate.hit.distance : -s.candidate.hit.distance;
        return (offset->calcFloat(context) + t) * scale->calcFloat(context);
    }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }

private:
    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* scale = nullptr;
    ShaderNode* offset = nullptr;
    ShaderNode* background = nullptr;
    RaySamplerInputs rays;
};

// The three sampling outputs hold null inputs until init has linked them; the two overrides are
// plain constants and trace no rays.
RaySampler::RaySampler(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
    addNode("outNormal", std::make_unique<OutNormalNode>());
    addNode("outDisplacement", std::make_unique<OutDisplacementNode>());
    addNode("colorOverride", ColorConstantNode::create(Color(0.1f, 0.1f, 0.1f, 1.0f)));
    addNode("transparencyOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
}

} // namespace kx
