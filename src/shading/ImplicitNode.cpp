#include "shading/ImplicitNode.h"

#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace kx {

namespace {

enum ImplicitIndex : uint32_t {
    kIntersection = 0,
    kRay = 1,
    kNormal = 2,
    kColor = 3,
    kUVCoord = 4,
    kPointWorld = 6,
    kPointObj = 7,
    kRayDirection = 8,
    kRayDirectionWorld = 9,
    kRayOrg = 10,
    kRayDODX = 11,
    kRayDODY = 12,
    kFacingRatio = 13,
    kNormalCamera = 14,
    kPointCamera = 15,
    kRayDepth = 16,
    kRayReflectionDepth = 17,
    kRayRefractionDepth = 18,
    kRayDiffuseDepth = 19,
    kTangentUCamera = 20,
    kTangentVCamera = 21,
    kTangentUWorld = 22,
    kTangentVWorld = 23,
    kUVFilterSize = 24,
    kFilterSize = 25,
    kPixelCenter = 26,
    kFlippedNormal = 27,
    kMatrixEyeToWorld = 28,
    kMatrixWorldToObject = 29,
    kPixelAngle = 30,
    kRayDistance = 31,
    kMatrixWorldToEye = 32,
    kRayOrigin = 33,
    kScreenSize = 34,
    kBarycentric = 35,
};

struct Registry {
    std::map<std::string, uint32_t> names;
    std::vector<ShaderType> types = std::vector<ShaderType>(kNotImplicit, ShaderType(ShaderTypeVoid));
    std::once_flag fillOnce;
    std::atomic<bool> filled{false};
};

Registry& registry() {
    static Registry r;
    return r;
}

void define(Registry& r, const char* name, uint32_t index, int32_t type) {
    r.types[index] = ShaderType(type);
    r.names[name] = index;
}

void fill(Registry& r) {
    define(r, "ICintersection", kIntersection, ShaderTypeConstIntersection);
    define(r, "ICray", kRay, ShaderTypeConstRay);
    define(r, "ICnormal", kNormal, ShaderTypeVec3);
    define(r, "normalWorld", kNormal, ShaderTypeVec3);
    define(r, "normalWorldIntersection", kNormal, ShaderTypeVec3);
    define(r, "ICcolor", kColor, ShaderTypeColor);
    define(r, "uvCoord", kUVCoord, ShaderTypeVec2);
    define(r, "pointWorld", kPointWorld, ShaderTypeVec3);
    define(r, "pointObj", kPointObj, ShaderTypeVec3);
    define(r, "rayDirection", kRayDirection, ShaderTypeVec3);
    define(r, "rayDirectionWorld", kRayDirectionWorld, ShaderTypeVec3);
    define(r, "ICrayOrg", kRayOrg, ShaderTypeVec3);
    define(r, "ICrayDODX", kRayDODX, ShaderTypeVec3);
    define(r, "ICrayDODY", kRayDODY, ShaderTypeVec3);
    define(r, "facingRatio", kFacingRatio, ShaderTypeFloat);
    define(r, "normalCamera", kNormalCamera, ShaderTypeVec3);
    define(r, "pointCamera", kPointCamera, ShaderTypeVec3);
    define(r, "ICrayDepth", kRayDepth, ShaderTypeInt);
    define(r, "ICrayReflectionDepth", kRayReflectionDepth, ShaderTypeInt);
    define(r, "ICrayRefractionDepth", kRayRefractionDepth, ShaderTypeInt);
    define(r, "ICrayDiffuseDepth", kRayDiffuseDepth, ShaderTypeInt);
    define(r, "tangentUCamera", kTangentUCamera, ShaderTypeVec3);
    define(r, "tangentVCamera", kTangentVCamera, ShaderTypeVec3);
    define(r, "tangentUWorld", kTangentUWorld, ShaderTypeVec3);
    define(r, "tangentVWorld", kTangentVWorld, ShaderTypeVec3);
    define(r, "uvFilterSize", kUVFilterSize, ShaderTypeVec2);
    define(r, "filterSize", kFilterSize, ShaderTypeVec3);
    define(r, "pixelCenter", kPixelCenter, ShaderTypeVec2);
    define(r, "flippedNormal", kFlippedNormal, ShaderTypeBool);
    define(r, "matrixEyeToWorld", kMatrixEyeToWorld, ShaderTypeMatrix);
    define(r, "matrixWorldToObject", kMatrixWorldToObject, ShaderTypeMatrix);
    define(r, "pixelAngle", kPixelAngle, ShaderTypeFloat);
    define(r, "rayDistance", kRayDistance, ShaderTypeFloat);
    define(r, "matrixWorldToEye", kMatrixWorldToEye, ShaderTypeMatrix);
    define(r, "rayOrigin", kRayOrigin, ShaderTypeVec3);
    define(r, "screenSize", kScreenSize, ShaderTypeVec2);
    define(r, "barycentric", kBarycentric, ShaderTypeVec2);
}

// Stand-ins for the records of a context that has none (the shared zero
// context of the constant readers): every value read from them is zero, so
// such evaluations give zero values without dereferencing null.
const Intersection& hitOf(const ShaderContext& context) {
    static const Intersection noHit{};
    return context.intersection ? *context.intersection : noHit;
}

const Ray& rayOf(const ShaderContext& context) {
    static const Ray noRay{};
    return context.ray ? *context.ray : noRay;
}

Mtx4<float> worldToObject(const Intersection& hit) {
    return hit.instance ? hit.instance->getWorldToObject() : Mtx4<float>();
}

Vec2<float> uvFilterSize(const ShaderContext& context) {
    Vec2<float> a;
    Vec2<float> b;
    if (!context.getTextureDerivatives(a, b, Vec2<float>(1, 1))) return Vec2<float>(1e-6f, 1e-6f);
    const float su = std::fabs(a.x) + std::fabs(b.x);
    const float sv = std::fabs(a.y) + std::fabs(b.y);
    if (su <= 1e-4f || sv <= 1e-4f) return Vec2<float>(1e-4f, 1e-4f);
    // A rectangle of the footprint's area with the footprint's aspect.
    const float area = std::fabs(b.y * a.x - a.y * b.x);
    const float r = sv / su;
    return Vec2<float>(std::sqrt(area / r) / 2, std::sqrt(area * r) / 2);
}

float pixelAngle(const ShaderContext& context) {
    // Without a hit the distance is 0 and the quotient undefined.
    if (!context.intersection || !context.ray) return 0.0f;
    const Ray& ray = *context.ray;
    const Vec3<float>& d = ray.direction;
    const Vec3<float>& w = ray.dOdx.lengthSquared() > ray.dOdy.lengthSquared() ? ray.dOdx : ray.dOdy;
    return 2.0f * (w - d * d.dot(w)).length() / context.intersection->distance;
}

} // namespace

void registerImplicitValues() {
    Registry& r = registry();
    std::call_once(r.fillOnce, [&r] {
        fill(r);
        r.filled.store(true, std::memory_order_release);
    });
}

uint32_t lookupImplicitInput(const std::string& name) {
    Registry& r = registry();
    if (!r.filled.load(std::memory_order_acquire)) return kNotImplicit;
    const auto it = r.names.find(name);
    return it == r.names.end() ? kNotImplicit : it->second;
}

ShaderType getImplicitValueType(uint32_t index) {
    Registry& r = registry();
    if (index >= kNotImplicit || !r.filled.load(std::memory_order_acquire)) return ShaderType(ShaderTypeVoid);
    return r.types[index];
}

ImplicitNode::ImplicitNode(uint32_t index) : ShaderNode(getImplicitValueType(index)), index(index) {}

float ImplicitNode::minFloat() const { return index == kFacingRatio ? 0.0f : -FLT_MAX; }
float ImplicitNode::maxFloat() const { return index == kFacingRatio ? 1.0f : FLT_MAX; }

float ImplicitNode::calcFloat(ShaderContext& context) const {
    switch (index) {
    case kFacingRatio: return std::max(0.0f, -rayOf(context).direction.dot(hitOf(context).normal));
    case kPixelAngle: return pixelAngle(context);
    case kRayDistance: return hitOf(context).distance;
    default: break;
    }
    switch (getType().simpleId()) {
    case ShaderTypeInt: return static_cast<float>(calcInt(context));
    case ShaderTypeBool: return calcBool(context) ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

int ImplicitNode::calcInt(ShaderContext& context) const {
    switch (index) {
    case kRayDepth: return rayOf(context).depth;
    case kRayReflectionDepth: return rayOf(context).reflectionDepth;
    case kRayRefractionDepth: return rayOf(context).refractionDepth;
    case kRayDiffuseDepth: return rayOf(context).diffuseDepth;
    default: break;
    }
    switch (getType().simpleId()) {
    case ShaderTypeFloat: return truncateToInt(calcFloat(context));
    case ShaderTypeBool: return calcBool(context) ? 1 : 0;
    default: return 0;
    }
}

bool ImplicitNode::calcBool(ShaderContext& context) const {
    if (index == kFlippedNormal) return hitOf(context).isFlipped();
    switch (getType().simpleId()) {
    case ShaderTypeFloat: return isNonZero(calcFloat(context));
    case ShaderTypeInt: return calcInt(context) != 0;
    default: return false;
    }
}

Color ImplicitNode::calcColor(ShaderContext& context) const {
    if (index == kColor) return hitOf(context).color;
    // Negative and NaN components both fail the comparison and become 0.
    const Vec3<float> v = calcVec3(context);
    const auto clamp = [](float x) { return x > 0.0f ? x : 0.0f; };
    return Color(clamp(v.x), clamp(v.y), clamp(v.z), 1.0f);
}

Vec2<float> ImplicitNode::calcVec2(ShaderContext& context) const {
    switch (index) {
    case kUVCoord:
        // The shared zero context has no hit and must stay unwritten.
        if (context.intersection) context.setUVSet(0);
        return hitOf(context).uv + context.uvOffset;
    case kUVFilterSize: return uvFilterSize(context);
    case kPixelCenter: return hitOf(context).rasterPosition;
    case kScreenSize: {
        const Vec2<int> resolution = context.getResolution();
        return Vec2<float>(static_cast<float>(resolution.x), static_cast<float>(resolution.y));
    }
    case kBarycentric: return hitOf(context).barycentric;
    default: return ShaderNode::calcVec2(context);
    }
}

Vec3<float> ImplicitNode::calcVec3(ShaderContext& context) const {
    const Intersection& hit = hitOf(context);
    const Ray& ray = rayOf(context);
    switch (index) {
    case kNormal: return hit.normal;
    case kPointWorld: return hit.position;
    case kPointObj: return mtx4TransformPoint(worldToObject(hit), hit.position);
    case kRayDirection: return vec3Normalized(mtx4TransformVector(context.getCameraMatrix(), ray.direction));
    case kRayDirectionWorld: return ray.direction;
    case kRayOrg:
    case kRayOrigin: return ray.origin;
    case kRayDODX: return ray.dOdx;
    case kRayDODY: return ray.dOdy;
    case kNormalCamera: return mtx4TransformVector(context.getCameraMatrix(), hit.normal);
    case kPointCamera: return mtx4TransformPoint(context.getCameraMatrix(), hit.position);
    case kTangentUCamera: return mtx4TransformVector(context.getCameraMatrix(), hit.tangent);
    case kTangentVCamera: return mtx4TransformVector(context.getCameraMatrix(), hit.bitangent);
    case kTangentUWorld: return hit.tangent;
    case kTangentVWorld: return hit.bitangent;
    case kFilterSize: {
        const float s = std::sqrt(ray.dOdx.length() * ray.dOdy.length());
        return Vec3<float>(s, s, 0);
    }
    default: break;
    }
    if (getType().simpleId() == ShaderTypeColor) {
        const Color c = calcColor(context);
        return Vec3<float>(c.r, c.g, c.b);
    }
    return Vec3<float>(0, 0, 0);
}

// Other indices never link to a matrix input; the identity stands for the
// value the caller would have kept.
Mtx4<float> ImplicitNode::calcMatrix(ShaderContext& context) const {
    switch (index) {
    case kMatrixEyeToWorld: return context.getCameraToWorldMatrix();
    case kMatrixWorldToObject: return worldToObject(hitOf(context));
    case kMatrixWorldToEye: return context.getCameraMatrix();
    default: return Mtx4<float>();
    }
}

} // namespace kx
