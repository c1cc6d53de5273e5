/*
 * Projects an image onto a surface point. For each sample, project takes the point through the
 * placement or camera matrix, edgeBlend says how far it has faded, and mapToUV turns it and the
 * ends of its two differentials into UVs. The image is then evaluated with the context's UV offset
 * and ray differentials replaced, and RestoreLookup puts both back afterwards. The camera and the
 * image size are looked up once in init; without them the node still works, with a plainer
 * perspective matrix. Colour and alpha outputs each run project in full.
 */
#include "convert/textures/VexaProjection.h"

#include "convert/EnvironmentShaderImp.h"
#include "convert/TextureSizeInterface.h"
#include "convert/VexaDagNodes.h"
#include "convert/textures/TextureNoise.h"
#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPiF = 3.14159265358979f;

void debug(const char* message) { printMessage(DEBUG, kChannelShading, "%s", message); }

float frac(float a) { return a - std::floor(a); }

// The eased edge weight: (cos((min(a, 1) + 1) pi) + 1) / 2, the angle formed
// in double and rounded before the cosine.
float ease(float a) {
    // ease(0) is 0, ease(0.5) is 0.5 and ease(1) is 1; the cap at 1 makes anything deeper than the
    // blend width count as fully inside.
    const float angle = static_cast<float>((static_cast<double>(std::min(a, 1.0f)) + 1.0) * kPi);
    return (std::cos(angle) + 1.0f) * 0.5f;
}

// NaN counts as outside.
bool outsideUnit(float c) { return !(c >= -1.0f && c <= 1.0f); }

// 1 minus the product over x, y and z of ease(distance(c) / blend).
template <typename Distance>
float facesBlend(const Vec3<float>& p, float blendValue, Distance&& distance) {
    // Far from the faces each factor is 1 and the result is 0. A single coordinate lying on a face
    // makes its factor 0 and the result 1, whatever the others are. blendValue must be above 0,
    // which edgeBlend checks before calling.
    float product = 1.0f;
    for (const float c : {p.x, p.y, p.z}) product *= ease(distance(c) / blendValue);
    return 1.0f - product;
}

// The UV of a cube face: (x, z) on a y face, else (z, y) on an x face, else
// (x, y); written into x and y of `point`.
void pickFace(bool yFace, bool xFace, const Vec3<float>& c, Vec3<float>& point) {
    // The y flag is tested first, so it wins where both flags are set.
    if (yFace) {
        point.x = c.x;
        point.y = c.z;
    } else if (xFace) {
        point.x = c.z;
        point.y = c.y;
    } else {
        point.x = c.x;
        point.y = c.y;
    }
}

// Puts the sample's UV offset and the ray's two differential vectors back
// as they were on entry.
class RestoreLookup {
public:
    // Takes the snapshot that the destructor writes back. A sample may come without a ray, in
    // which case there is just the UV offset to keep.
    explicit RestoreLookup(ShaderContext& context)
        : context(context), offset(context.uvOffset), ray(context.ray) {
        if (ray) {
            d1 = ray->dOdx;
            d2 = ray->dOdy;
        }
    }
    // Runs on each way out of project, including the return after a failed mapping, so the
    // caller's context is never left pointing at the projected lookup.
    ~RestoreLookup() {
        context.uvOffset = offset;
        if (ray) {
            ray->dOdx = d1;
            ray->dOdy = d2;
        }
    }
    // A copy would write the old values back a second time, at the end of its own life.
    RestoreLookup(const RestoreLookup&) = delete;
    RestoreLookup& operator=(const RestoreLookup&) = delete;

    // Public because project builds the ends of the footprint from these entry values.
    Vec3<float> d1;
    Vec3<float> d2;

private:
    ShaderContext& context;
    Vec2<float> offset;
    Ray* ray;
};

// The reference channel behind `name`, or null after `missingChannel` or
// `notReference` is logged.
ReferenceChannel* referenceChannel(ShaderBlock& block, const char* name, const char* missingChannel) {
    ShaderChannel* channel = block.getChannel(name);
    if (!channel) {
        debug(missingChannel);
        return nullptr;
    }
    // The cast gives null for a channel of another kind; the callers take null as a link that is
    // absent, not as an error.
    auto* reference = dynamic_cast<ReferenceChannel*>(channel);
    if (!reference) debug("Couldn't cast channel to ReferenceChannel");
    return reference;
}

} // namespace

VexaProjection::VexaProjection(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
    addNode("outAlpha", std::make_unique<OutAlphaNode>());
}

bool VexaProjection::ProjNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(projType, linkIntInput, "projType")(image, linkColorInput, "image")(uAngle, linkFloatInput, "uAngle");
    link(vAngle, linkFloatInput, "vAngle")(uvFilterSize, linkVec2Input, "uvFilterSize");
    link(tangentUWorld, linkVec3Input, "tangentUWorld")(tangentVWorld, linkVec3Input, "tangentVWorld");
    link(rayDirectionWorld, linkVec3Input, "rayDirectionWorld")(pixelAngle, linkFloatInput, "pixelAngle");
    link(fitType, linkIntInput, "fitType")(fitFill, linkIntInput, "fitFill")(screenSize, linkVec2Input,
                                                                              "screenSize");
    if (!link.ok()) return false;

    ReferenceChannel* cameraChannel = referenceChannel(block, "linkedCamera", "Couldn't get channel to camera");
    // A missing camera is no failure: init still succeeds, camera stays null and perspectiveMatrix
    // returns a default matrix.
    if (!cameraChannel) return true;
    ShaderBlock* cameraBlock = cameraChannel->getBlock();
    if (!cameraBlock) {
        debug("Couldn't get source for Camera");
        return true;
    }
    camera = dynamic_cast<const VexaCameraNode*>(cameraBlock);
    if (!camera) {
        debug("Couldn't cast Block to Camera");
        return true;
    }
    // Placed after the camera checks because perspectiveMatrix, which uses the image size, returns
    // early when there is no camera.
    findImageTexture(block);
    return true;
}

void VexaProjection::ProjNode::findImageTexture(ShaderBlock& block) {
    ReferenceChannel* imageChannel = referenceChannel(block, "image", "Coulnd't get channel to image");
    if (!imageChannel) return;
    ShaderBlock* imageBlock = imageChannel->getBlock();
    if (!imageBlock) {
        debug("Coulnd't get source for Camera");
        return;
    }
    const auto* source = dynamic_cast<const TextureSizeSource*>(imageBlock);
    if (!source) {
        debug("Couldn't cast Block to image");
        return;
    }
    // There is no sample yet at init, so the projection type is read with a zero context. For any
    // type but Perspective the image is not recorded.
    ShaderContext zero = ShaderContext::makeZeroContext();
    if (projType->calcInt(zero) != Perspective) return;
    imageTexture = source;
    imageSize = source->textureSize();
    if (imageSize.x <= 0 || imageSize.y <= 0)
        printMessage(WARNING, kChannelShading, "Projection %s: image of size %d x %d, not fitted to it",
                     block.getName().c_str(), imageSize.x, imageSize.y);
}

Vec3<float> VexaProjection::ProjNode::calcVec3(ShaderContext& context) const {
    const Color c = calcColor(context);
    return Vec3<float>(c.r, c.g, c.b);
}

// Builds the matrix from world space to a camera frame whose x and y are divided by the half
// extents, so that edgeBlend and mapToUV can take |x / -z| = 1 as the edge of the picture. The
// height is settled in two steps: first by fitType, then by fitFill, which overrides it when the
// image has a usable size.
Mtx4<float> VexaProjection::ProjNode::perspectiveMatrix(ShaderContext& context) const {
    if (!camera) return Mtx4<float>();
    const Mtx4<float>& C = camera->getCameraMatrix();
    const Vec3<float>& c0 = camera->getFrustumCorners()[0];
    const Vec3<float>& c2 = camera->getFrustumCorners()[2];
    const float halfWidth = (c2.x - c0.x) / 2.0f;
    float halfHeight = 1.0f;
    switch (fitType->calcInt(context)) {
    case 1: halfHeight = (c2.y - c0.y) / 2.0f; break;
    case 2: {
        const Vec2<float> screen = screenSize->evalVec2(context);
        // A screen without width keeps the unfitted height.
        if (screen.x != 0.0f) {
            // Keeps the width and takes the height from the screen's shape: 1920 x 1080 with a
            // half width of 0.5 gives 0.28125.
            halfHeight = screen.y * halfWidth / screen.x;
        } else if (!screenWarned.exchange(true, std::memory_order_relaxed)) {
            printMessage(WARNING, kChannelShading, "Projection: screen width 0, the perspective fit is skipped");
        }
        break;
    }
    default: break;
    }
    // An image without pixels was reported at init and is not fitted to.
    if (imageTexture && imageSize.x > 0 && imageSize.y > 0) {
        const auto width = static_cast<float>(imageSize.x);
        const auto height = static_cast<float>(imageSize.y);
        // For an image of 200 x 100 and a half width of 0.5, fill 1 gives a half height of 0.25
        // and fill 2 gives 1. Any other value keeps the height chosen by fitType.
        const int fill = fitFill->calcInt(context);
        if (fill == 1) halfHeight = height * halfWidth / width;
        else if (fill == 2) halfHeight = width * halfWidth / height;
    }
    Mtx4<float> S;
    S.m[0] = halfWidth;
    S.m[5] = halfHeight;
    // Left uninverted when singular.
    Mtx4<float> M = mtx4Mul(C, S);
    (void)mtx4Invert(M);
    return M;
}

// Returns how far the sample has gone over to the outside: 0 is the full image, and project
// answers 1 or more with the default colour. The comparisons are negated so that NaN coordinates
// count as outside. With wrap on there is no outside, hence 0.
float VexaProjection::ProjNode::edgeBlend(ShaderContext& context, int kind, const Vec3<float>& p,
                                          float blendValue) const {
    if (wrap->calcBool(context)) return 0.0f;
    if (kind == Perspective) {
        // The camera looks down negative z. The upper limit keeps the divisions by -z below away
        // from zero.
        if (!(p.z >= -1.0f && p.z <= -1e-6f)) return 1.0f;
        if (!(std::fabs(p.x / -p.z) <= 1.0f) || !(std::fabs(p.y / -p.z) <= 1.0f)) return 1.0f;
        // One minus the squared cosine of the angle off the viewing axis, so the fade grows
        // towards the rim: (0.5, 0, -0.5) gives 0.5 times blendValue.
        return (1.0f - p.z * p.z / (p.x * p.x + p.y * p.y + p.z * p.z)) * blendValue;
    }
    if (kind == Spherical || kind == Ball) {
        const float r = p.length();
        if (!(r <= 1.0f)) return 1.0f;
        if (!(blendValue > 0.0f)) return 0.0f;
        // With a radius of 0.9 and a blend of 0.2 the ratio is 0.5 and the weight 0.5. At radius 1
        // the weight reaches 1; with no blend width the line above keeps that point fully in the
        // image.
        return 1.0f - ease((1.0f - r) / blendValue);
    }
    if (kind == Cylindrical) {
        if (outsideUnit(p.y)) return 1.0f;
        const float rho = std::sqrt(p.x * p.x + p.z * p.z);
        if (!(rho <= 1.0f)) return 1.0f;
        if (!(blendValue > 0.0f)) return 0.0f;
        // The height and radius factors are multiplied, so either one reaching 0 is enough to
        // bring the weight to 1.
        return 1.0f - ease((1.0f - frac(2.0f * std::fabs(p.y))) / blendValue) * ease((1.0f - rho) / blendValue);
    }
    // The remaining kinds share the box from -1 to 1 on each axis.
    if (outsideUnit(p.x) || outsideUnit(p.y) || outsideUnit(p.z)) return 1.0f;
    // Without a blend width nothing fades (0 / 0 on a face would be NaN).
    if (!(blendValue > 0.0f)) return 0.0f;
    // A coordinate of 0.9 is 0.1 from its face; with a blend of 0.2 and the other two well inside,
    // the weight is 0.5.
    if (kind == Cubic) return facesBlend(p, blendValue, [](float c) { return 1.0f - frac(std::fabs(c)); });
    return facesBlend(p, blendValue, [](float c) { return 1.0f - std::fabs(2.0f * frac(c) - 1.0f); });
}

bool VexaProjection::ProjNode::mapToUV(ShaderContext& context, int kind, Vec3<float>& point) const {
    // u and v are the x and y of point itself, so writing one destroys that coordinate. A case
    // that needs a coordinate after this must save it first, as Concentric does.
    float& u = point.x;
    float& v = point.y;
    switch (kind) {
    case Planar:
        u = (point.x + 1.0f) / 2.0f;
        v = (point.y + 1.0f) / 2.0f;
        return true;
    case Spherical: {
        const Vec3<float> n = vec3Normalized(point);
        const float latitude = std::atan2(n.y, std::sqrt(n.x * n.x + n.z * n.z));
        // Near the poles the longitude is undefined and atan2 would follow rounding noise; 0 puts
        // such points at u = 0.5.
        const bool onAxis = std::fabs(n.x) < 1e-4f && std::fabs(n.z) < 1e-4f;
        const float longitude = onAxis ? 0.0f : std::atan2(n.x, n.z);
        // uAngle and vAngle are measured from the centre to one edge: with uAngle at pi, a
        // longitude of pi / 2 gives u = 0.75.
        u = (longitude / uAngle->calcFloat(context) + 1.0f) / 2.0f;
        v = (latitude / vAngle->calcFloat(context) + 1.0f) / 2.0f;
        return true;
    }
    case Cylindrical: {
        const float y0 = point.y;
        const Vec3<float> n = vec3Normalized(point);
        const bool onAxis = std::fabs(n.x) < 0.001f && std::fabs(n.z) < 0.001f;
        // Here uAngle is the whole sweep, unlike in the spherical case: with 2 pi, a longitude of
        // pi / 2 gives 0.25 + 0.5 = 0.75. The height below comes from the coordinate before
        // normalising, so it does not depend on the radius.
        u = onAxis ? 0.5f : std::atan2(n.x, n.z) / uAngle->calcFloat(context) + 0.5f;
        v = (y0 + 1.0f) / 2.0f;
        return true;
    }
    case Ball: {
        Vec3<float> n = vec3Normalized(point);
        // The half vector between the direction and +z, as for a mirrored ball. +z itself lands in
        // the centre at (0.5, 0.5), and +x gives u of about 0.85.
        n = vec3Normalized(Vec3<float>(n.x / 2.0f, n.y / 2.0f, (n.z + 1.0f) / 2.0f));
        u = (n.x + 1.0f) / 2.0f;
        v = (n.y + 1.0f) / 2.0f;
        return true;
    }
    case Cubic: {
        const float ax = std::fabs(point.x), ay = std::fabs(point.y), az = std::fabs(point.z);
        const float m = std::max({ax, ay, az});
        // A NaN largest component reads as 0 too.
        const float h = m > 0.0f ? 0.5f / m : 0.0f;
        // Scaling by the largest component pushes the point out to the cube's surface. (0.2, 0.4,
        // 0.1) has h = 1.25 and becomes (0.75, 1, 0.625), a y face with UV (0.75, 0.625).
        const float x = point.x * h + 0.5f, y = point.y * h + 0.5f, z = point.z * h + 0.5f;
        pickFace(std::fabs(ay - m) < 0.001f, std::fabs(ax - m) < 0.001f, Vec3<float>(x, y, z), point);
        return true;
    }
    case Triplanar: {
        const float x = (point.x + 1.0f) / 2.0f, y = (point.y + 1.0f) / 2.0f, z = (point.z + 1.0f) / 2.0f;
        // The face follows the surface normal, not the position, so the point and both
        // differential ends use the same face. The comparisons are strict, and a tie for the
        // largest component falls through to (x, y).
        Vec3<float> n = mtx4TransformVector(calcPlacementMatrix(context), normalWorld->evalVec3(context));
        n = Vec3<float>(std::fabs(n.x), std::fabs(n.y), std::fabs(n.z));
        pickFace(n.y > n.x && n.y > n.z, n.x > n.y && n.x > n.z, Vec3<float>(x, y, z), point);
        return true;
    }
    case Concentric: {
        const float x = point.x, y = point.y, z = point.z;
        // u is one noise value for a whole unit cell. Truncation rounds towards zero, so -0.5 and
        // 0.5 share cell 0.
        u = noise3f(std::trunc(x) * 0.01f, std::trunc(y) * 0.01f, std::trunc(z) * 0.01f);
        // A bump within each cell, from 0.5 on its borders up to 1.5 in the middle; it needs the
        // saved x, because u has already overwritten point.x.
        v = std::sin(kPiF * frac(x)) * std::sin(kPiF * frac(y)) * std::sin(kPiF * frac(z)) + 0.5f;
        return true;
    }
    case Perspective: {
        const float z = point.z;
        // The one kind that can fail: a point at or behind the camera plane has no picture
        // position.
        if (!(z <= -1e-6f)) return false;
        u = (point.x / -z + 1.0f) / 2.0f;
        v = (point.y / -z + 1.0f) / 2.0f;
        return true;
    }
    default: return true;
    }
}

Color VexaProjection::ProjNode::project(ShaderContext& context, bool& usedDefault) const {
    // Set first so that each early return reports the default colour; it is cleared once the image
    // has really been used.
    usedDefault = true;
    const int kind = projType->calcInt(context);
    // Perspective takes its matrix from the camera and leaves the placement matrix out.
    const Mtx4<float> M = kind == Perspective ? perspectiveMatrix(context) : calcPlacementMatrix(context);
    Vec3<float> p = mtx4TransformPoint(M, pointWorld->evalVec3(context));
    if (kind == Off) return defaultColor->evalColor(context);
    const float w = edgeBlend(context, kind, p, blend->calcFloat(context));
    if (w >= 1.0f) return defaultColor->evalColor(context);

    // Must come before the context is changed and live until the function returns, since the image
    // and the colour balance are both evaluated with the moved lookup.
    RestoreLookup restore(context);
    // The differentials are carried through as end points. The mapping is not linear, so the
    // footprint in UV is the difference between mapped points, not a mapped vector.
    Vec3<float> q1 = p + mtx4TransformVector(M, restore.d1);
    Vec3<float> q2 = p + mtx4TransformVector(M, restore.d2);
    if (!mapToUV(context, kind, p)) return defaultColor->evalColor(context);
    (void)mapToUV(context, kind, q1);
    (void)mapToUV(context, kind, q2);

    const Vec2<float> hit = contextHitUV(context);
    // The offset is relative to the hit's own UV: a hit at 0.3 and a projected u of 0.75 give
    // 0.45, and the two add up to the projected position again.
    context.uvOffset = Vec2<float>(p.x - hit.x, p.y - hit.y);
    if (context.ray) {
        const float f = filter->calcFloat(context);
        const float o = filterOffset->calcFloat(context);
        const Vec3<float> e1 = q1 - p;
        const Vec3<float> e2 = q2 - p;
        // filter scales the footprint, and filterOffset lengthens it by a fixed amount along its
        // own direction: length 0.01 with filter 1 and offset 0.05 becomes 0.06. A negligible
        // offset skips the normalising.
        if (o < 1e-4f) {
            context.ray->dOdx = e1 * f;
            context.ray->dOdy = e2 * f;
        } else {
            context.ray->dOdx = e1 * f + vec3Normalized(e1) * o;
            context.ray->dOdy = e2 * f + vec3Normalized(e2) * o;
        }
    }
    Color c = image->evalColor(context);
    applyColorBalance(context, c, w);
    usedDefault = false;
    return c;
}

Color VexaProjection::OutColorNode::calcColor(ShaderContext& context) const {
    bool usedDefault = false;
    return project(context, usedDefault);
}

// The range is that of the projected image; a null image falls back to the base class's bounds.
Color VexaProjection::OutColorNode::minColor() const { return image ? image->minColor() : ShaderNode::minColor(); }
Color VexaProjection::OutColorNode::maxColor() const { return image ? image->maxColor() : ShaderNode::maxColor(); }
Vec3<float> VexaProjection::OutColorNode::minVec3() const { return image ? image->minVec3() : ShaderNode::minVec3(); }
Vec3<float> VexaProjection::OutColorNode::maxVec3() const { return image ? image->maxVec3() : ShaderNode::maxVec3(); }

float VexaProjection::OutAlphaNode::calcFloat(ShaderContext& context) const {
    bool usedDefault = false;
    const Color c = project(context, usedDefault);
    // When the default colour was used, its luminance stands in for alpha; the image's own alpha
    // counts only where the image was looked up.
    return usedDefault ? c.luminance() : c.a;
}

// Reads the alpha of the image's colour bounds, because calcFloat returns the alpha of a colour
// and not the image's float value.
float VexaProjection::OutAlphaNode::minFloat() const { return image ? image->minColor().a : ShaderNode::minFloat(); }
float VexaProjection::OutAlphaNode::maxFloat() const { return image ? image->maxColor().a : ShaderNode::maxFloat(); }

} // namespace kx
