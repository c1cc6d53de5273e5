/*
 * Defines the output nodes behind three shader blocks and adds them to each block under their
 * output names. The nodes of the first two blocks hold no state: each evaluation reads the colour
 * under evaluation or the hit from the ShaderContext and falls back to a fixed value when that
 * pointer is null. The normal map's node has to run init first, which stores links and constants
 * as members. Its evaluation is const and only reads them, decoding a colour into a direction and
 * turning it into the output space.
 */
#include "convert/ownnodes/SimpleOwnNodes.h"

#include "core/Matrix.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderNode.h"

#include <memory>

namespace kx {

// Passes on the colour the context points at, alpha included. Without one the result is
// transparent black, so the node can be evaluated outside an output shader pass.
class OutputShaderBackendNode::OutColorNode : public ColorNode {
public:
    [[nodiscard]] Color minColor() const override { return Color(0, 0, 0, 0); }
    [[nodiscard]] Color maxColor() const override { return Color(1, 1, 1, 1); }
    [[nodiscard]] bool init(ShaderBlock&) override { return true; }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        return context.colorUnderEvaluation ? *context.colorUnderEvaluation : Color(0, 0, 0, 0);
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
};

// The alpha of the same colour that OutColorNode returns, with the same null rule, so the two
// outputs agree: no colour gives 0 here and an alpha of 0 there.
class OutputShaderBackendNode::OutAlphaNode : public FloatNode {
public:
    [[nodiscard]] float minFloat() const override { return 0.0f; }
    [[nodiscard]] float maxFloat() const override { return 1.0f; }
    [[nodiscard]] bool init(ShaderBlock&) override { return true; }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        return context.colorUnderEvaluation ? context.colorUnderEvaluation->a : 0.0f;
    }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
};

OutputShaderBackendNode::OutputShaderBackendNode(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
    addNode("outAlpha", std::make_unique<OutAlphaNode>());
}

class PolyColorPerVertex::PolyColorPerVertexColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock&) override { return true; }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        // The hit's colour goes out unchanged, with its own alpha still in the a channel; only the
        // separate alpha output inverts it.
        return context.intersection ? context.intersection->color : Color(0, 0, 0, 0);
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }
};

class PolyColorPerVertex::PolyColorPerVertexAlphaNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock&) override { return true; }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        // The complement of the stored alpha: 0.25 at the hit gives 0.75. Without a hit the stored
        // alpha counts as 0, so the result is 1.
        return 1.0f - (context.intersection ? context.intersection->color.a : 0.0f);
    }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return calcFloat(context); }
};

PolyColorPerVertex::PolyColorPerVertex(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<PolyColorPerVertexColorNode>());
    addNode("outAlpha", std::make_unique<PolyColorPerVertexAlphaNode>());
}

namespace {

// The upper 3x3 of a column-major matrix applied to v.
Vec3<float> applyUpper3x3(const Mtx4<float>& m, const Vec3<float>& v) {
    // Column-major means row i, column j sits at m[4 * j + i], so the x row is 0, 4, 8. Elements
    // 12 to 14, the translation, are left out because v is a direction.
    return Vec3<float>(m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
                       m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z);
}

// The transpose of the upper 3x3 applied to v.
Vec3<float> applyUpper3x3Transposed(const Mtx4<float>& m, const Vec3<float>& v) {
    return Vec3<float>(m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z, m.m[4] * v.x + m.m[5] * v.y + m.m[6] * v.z,
                       m.m[8] * v.x + m.m[9] * v.y + m.m[10] * v.z);
}

} // namespace

// One class serves both outputs. The world flag decides in init which normal and tangent inputs
// are linked, and evaluate needs no flag of its own: for the world output worldToEye stays null,
// which skips the camera step.
class NormalMap::OutNormalNode : public Vec3Node {
public:
    explicit OutNormalNode(bool world) : world(world) {}

    [[nodiscard]] bool init(ShaderBlock& block) override {
        // Every link except matrixWorldToEye is required. The first one missing ends init with
        // false, because evaluate dereferences the others without a null test.
        if (!(input = linkVec3Input("input", block))) return false;
        if (world) {
            if (!(normal = linkVec3Input("normalWorld", block))) return false;
            if (!(tangentU = linkVec3Input("tangentUWorld", block))) return false;
            if (!(tangentV = linkVec3Input("tangentVWorld", block))) return false;
        } else {
            if (!(normal = linkVec3Input("normalCamera", block))) return false;
            if (!(tangentU = linkVec3Input("tangentUCamera", block))) return false;
            if (!(tangentV = linkVec3Input("tangentVCamera", block))) return false;
            // Optional: without it the result stays in world space.
            worldToEye = linkMatrixInput("matrixWorldToEye", block);
        }
        if (!(worldToObject = linkMatrixInput("matrixWorldToObject", block))) return false;
        // Both settings are read once as constants, so the choice of space cannot vary from hit to
        // hit.
        if (!block.getConstantInt("coordSys", coordSys, true)) return false;
        return block.getConstantBool("faceTangents", faceTangents, true);
    }

    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override { return evaluate(context, false); }
    [[nodiscard]] Vec3<float> calcVec3Secondary(ShaderContext& context) const override {
        return evaluate(context, true);
    }

private:
    Vec3<float> eval(const ShaderNode& node, ShaderContext& context, bool secondary) const {
        // Only the vector inputs have a separate secondary evaluation here; the matrices go
        // through evalMatrix for both kinds of ray.
        return secondary ? node.evalVec3Secondary(context) : node.evalVec3(context);
    }

    Vec3<float> evaluate(ShaderContext& context, bool secondary) const {
        const Vec3<float> c = eval(*input, context, secondary);
        // Maps each channel from 0..1 to -1..1. The colour (0.5, 0.5, 1) becomes (0, 0, 1), which
        // in tangent space leaves the surface normal as it is.
        const Vec3<float> n(2.0f * c.x - 1.0f, 2.0f * c.y - 1.0f, 2.0f * c.z - 1.0f);
        Vec3<float> r;
        if (coordSys == 1) {
            // Object space to world space. Normals transform by the inverse transpose of
            // object-to-world, which is the transpose of world-to-object. With an object stretched
            // by 2 in x the matrix holds 0.5 there, so n.x is halved and the normal stays
            // perpendicular to the stretched surface.
            r = applyUpper3x3Transposed(worldToObject->evalMatrix(context), n);
            if (worldToEye) r = applyUpper3x3(worldToEye->evalMatrix(context), r);
        } else if (coordSys == 2) {
            // For value 2 the decoded vector already is in world space, so only the camera step
            // can apply.
            r = n;
            if (worldToEye) r = applyUpper3x3(worldToEye->evalMatrix(context), r);
        } else {
            Vec3<float> N;
            Vec3<float> U;
            Vec3<float> V;
            // Any other value is tangent space without face tangents.
            if (coordSys == 0 && faceTangents && context.intersection) {
                // The frame comes straight from the hit, and the linked normal and tangent inputs
                // are not evaluated on this path. Without a hit the linked inputs below are used
                // even when faceTangents is set.
                N = context.intersection->geometricNormal;
                context.intersection->getSurfaceDerivatives(U, V);
            } else {
                N = eval(*normal, context, secondary);
                U = eval(*tangentU, context, secondary);
                V = eval(*tangentV, context, secondary);
            }
            // n.x weighs the U tangent, n.y the V tangent and n.z the normal. The three are used
            // at the length they come in, so a longer tangent tilts the result further; only the
            // sum is normalised.
            r = U * n.x + V * n.y + N * n.z;
        }
        const float len2 = r.dot(r);
        // A zero result stays zero rather than dividing by its length.
        return len2 > 0.0f ? r * (1.0f / std::sqrt(len2)) : r;
    }

    ShaderNode* input = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* tangentU = nullptr;
    ShaderNode* tangentV = nullptr;
    // Null for the world output, and for the camera output when the matrix has no link.
    ShaderNode* worldToEye = nullptr;
    ShaderNode* worldToObject = nullptr;
    int coordSys = 0;
    bool world;
    bool faceTangents = false;
};

// Each output gets its own node, with its own links and its own copy of the two constants, so
// neither depends on the other having been initialised.
NormalMap::NormalMap(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outNormal", std::make_unique<OutNormalNode>(false));
    addNode("outNormalWorld", std::make_unique<OutNormalNode>(true));
}

} // namespace kx
