#include "convert/ownnodes/UVMappingVisualizer.h"

#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/ShaderNode.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace kx {

namespace {

Vec3<float> toWorld(const Instance* instance, const Vec3<float>& p) {
    return instance ? instance->transformPoint(p) : p;
}

// Local to this file: the sampling library has visitors of the same names
// (over an instance that must exist), and two classes of one name would
// share one set of member functions.

// The world-space area of the visited primitive at a hit.
class PrimitiveArea final : public PrimitiveVisitor {
public:
    explicit PrimitiveArea(const Intersection& hit) : hit(&hit) {}
    bool visitPoint(const Point&) override {
        area = 0.0f;
        return true;
    }
    bool visitCylinder(const Cylinder& cylinder) override {
        const float ra = cylinder.getRadius(0);
        const float rb = cylinder.getRadius(1);
        const Vec3<float> d =
            toWorld(hit->instance, cylinder.getEndPoint(1)) - toWorld(hit->instance, cylinder.getEndPoint(0));
        area = std::numbers::pi_v<float> * (ra + rb) * std::sqrt((ra - rb) * (ra - rb) + d.dot(d));
        return true;
    }
    bool visitMotionTriangle(const MotionTriangle& triangle) override { return visitTriangle(triangle.getTriangle()); }
    bool visitTriangle(const Triangle& triangle) override {
        const Vec3<float> a = toWorld(hit->instance, triangle.getPosition(0));
        const Vec3<float> b = toWorld(hit->instance, triangle.getPosition(1));
        const Vec3<float> c = toWorld(hit->instance, triangle.getPosition(2));
        const Vec3<float> n = vec3Cross(b - a, c - a);
        area = 0.5f * std::sqrt(n.dot(n));
        return true;
    }
    float area = 0.0f;

private:
    const Intersection* hit;
};

// The UV-space area of the visited primitive, in the UV set its vertex list
// selects; a cylinder counts as one unit.
class PrimitiveUVArea final : public PrimitiveVisitor {
public:
    bool visitPoint(const Point&) override {
        area = 0.0f;
        return true;
    }
    bool visitCylinder(const Cylinder&) override {
        area = 1.0f;
        return true;
    }
    bool visitMotionTriangle(const MotionTriangle& triangle) override { return visitTriangle(triangle.getTriangle()); }
    bool visitTriangle(const Triangle& triangle) override {
        area = 0.0f;
        if (!triangle.shape || !triangle.shape->vertexList) return true;
        const uint64_t set = triangle.shape->vertexList->getDefaultUVSet();
        if (set >= triangle.getUVSetCount()) return true;
        const Vec2<float> a = triangle.getUV(0, set);
        const Vec2<float> b = triangle.getUV(1, set);
        const Vec2<float> c = triangle.getUV(2, set);
        area = 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
        return true;
    }
    float area = 0.0f;
};

} // namespace

class UVMappingVisualizer::OutputNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // All three are read so that each failing one is tried.
        const bool size = block.getConstantFloat("mapSize", mapSize, true);
        const bool high = block.getConstantFloat("maxTexels", maxTexels, true);
        const bool low = block.getConstantFloat("minTexels", minTexels, true);
        if (size && high && low) return true;
        printMessage(ERROR, kChannelShading, "All inputs to UVMappingVisualizer must be constants");
        return false;
    }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        const Intersection* hit = context.intersection;
        if (!hit || !hit->primitive) return Color(0, 0, 0, 1);
        PrimitiveArea world(*hit);
        PrimitiveUVArea uv;
        (void)hit->primitive->accept(world);
        (void)hit->primitive->accept(uv);
        // Where the density is undefined (both areas zero) or the ramp has no
        // width (maxTexels equal to minTexels), the result is black rather
        // than NaN or infinity.
        if (world.area == 0.0f && uv.area == 0.0f) return Color(0, 0, 0, 1);
        const float low = minTexels / mapSize;
        const float width = maxTexels / mapSize - low;
        if (!(width != 0.0f) || !std::isfinite(width)) return Color(0, 0, 0, 1);
        float g = (std::sqrt(uv.area / world.area) - low) / width;
        if (g >= 1.0f) g = 1.0f;
        if (g <= 0.0f) g = 0.0f;
        // A NaN (from a NaN setting) fails both tests; black as well.
        if (std::isnan(g)) g = 0.0f;
        return Color(g, g, g, 1.0f);
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }

private:
    float mapSize = 0.0f;
    float maxTexels = 0.0f;
    float minTexels = 0.0f;
};

UVMappingVisualizer::UVMappingVisualizer(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutputNode>());
}

} // namespace kx
