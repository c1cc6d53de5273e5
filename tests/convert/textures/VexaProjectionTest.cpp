// The projection texture: its kinds' UV maps and edge blends, the default
// colour where a point falls outside, the projected filter footprint, and
// the perspective fit through a camera block and an image-size stand-in.
#include "convert/textures/VexaProjection.h"

#include "ImageNetworkFixture.h"
#include "SolidTextureFixture.h"
#include "convert/ConvertTest.h"
#include "convert/TextureSizeInterface.h"
#include "convert/VexaDagNodes.h"
#include "convert/textures/TextureNoise.h"
#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "shading/ReferenceCreator.h"
#include "texture/TextureTestSupport.h"

#include <cmath>
#include <map>
#include <limits>
#include <string>

namespace {

using kx::Color;
using kx::VexaProjection;
using solidtest::Inputs;
using solidtest::Linked;
using solidtest::V3;

constexpr float kPi = 3.14159265358979f;

// The image network: the UV it is read at as (u, v, 0, 1), keeping the ray's
// first two differential vectors as they were at the lookup.
class UVImage : public kx::ColorNode {
public:
    [[nodiscard]] Color calcColor(kx::ShaderContext& context) const override {
        // The offset is added so that one the projection failed to clear before the lookup shows
        // up in the colour.
        const kx::Vec2<float> uv = context.intersection->uv + context.uvOffset;
        if (context.ray) {
            seenD1 = context.ray->dOdx;
            seenD2 = context.ray->dOdy;
        }
        return Color(uv.x, uv.y, 0, 1);
    }
    // Bounds that calcColor does not keep to, so a test can tell bounds passed on from the image
    // from any the projection works out itself.
    [[nodiscard]] Color minColor() const override { return Color(-1, -2, -3, -4); }
    [[nodiscard]] Color maxColor() const override { return Color(1, 2, 3, 0.5f); }
    // Mutable because calcColor is const but has to record what it saw.
    mutable V3 seenD1, seenD2;
};

// The tangents along x and y give a normal along z, which the triplanar case relies on to choose
// its face. The default colour is not set here, so points outside answer kDefault.
Inputs projectionInputs(int kind) {
    Inputs in;
    in.set("projType", kind).put("image", std::make_unique<UVImage>());
    in.set("uAngle", kPi).set("vAngle", kPi).set("uvFilterSize", kx::Vec2<float>(0, 0));
    in.set("tangentUWorld", V3(1, 0, 0)).set("tangentVWorld", V3(0, 1, 0));
    in.set("fitType", 1).set("fitFill", 0).set("screenSize", kx::Vec2<float>(640, 480));
    return in;
}

// A sample at a world point with a hit UV of (0.1, 0.2) and a ray.
struct RaySample {
    // The context points at this object's own hit and ray, so a copy would still refer to the
    // original. The hit UV of (0.1, 0.2) is not a result the tests expect, which exposes a lookup
    // that skipped the projection.
    explicit RaySample(const V3& point) : context(&hit, &ray, nullptr) {
        hit.position = point;
        hit.uv = kx::Vec2<float>(0.1f, 0.2f);
    }
    kx::Intersection hit;
    kx::Ray ray;
    kx::ShaderContext context;
};

Color colorAt(const kx::ShaderNode& node, const V3& point) {
    RaySample s(point);
    return node.calcColor(s.context);
}

const Color kDefault(0.5f, 0.25f, 0.125f, 0.75f);

TEST(VexaProjection, OffGivesTheDefaultColourAndItsLuminanceAsAlpha) {
    Linked<VexaProjection::OutColorNode> color(projectionInputs(VexaProjection::Off));
    // The two outputs differ on purpose: the colour carries the default's alpha of 0.75, while the
    // alpha output gives the luminance of its colour.
    Linked<VexaProjection::OutAlphaNode> alpha(projectionInputs(VexaProjection::Off));
    for (const V3& p : {V3(0.2f, 0.3f, 0.4f), V3(7, 8, 9)}) {
        EXPECT_TRUE(solidtest::sameColor(colorAt(color.node, p), kDefault));
        RaySample s(p);
        EXPECT_FLOAT_EQ(alpha.node.calcFloat(s.context), kDefault.luminance());
    }
}

TEST(VexaProjection, PlanarMapsInsideTheCubeAndWrapsWhenAsked) {
    // Planar maps x and y by half plus 0.5, so (0.5, -0.5) becomes (0.75, 0.25). With wrap, 1.5
    // gives 1.25 and is not folded back into the unit range. A NaN position counts as outside.
    const struct {
        V3 point;
        bool wrap;
        bool keepsImage;
        float u, v;
    } cases[] = {
        {V3(0.5f, -0.5f, 0.2f), false, true, 0.75f, 0.25f},
        {V3(1.5f, -0.5f, 0.2f), false, false, 0, 0},
        {V3(1.5f, -0.5f, 0.2f), true, true, 1.25f, 0.25f},
        {V3(std::numeric_limits<float>::quiet_NaN(), 0, 0), false, false, 0, 0},
    };
    for (const auto& c : cases) {
        Inputs in = projectionInputs(VexaProjection::Planar);
        in.set("wrap", c.wrap);
        Linked<VexaProjection::OutColorNode> color(std::move(in));
        const Color got = colorAt(color.node, c.point);
        if (c.keepsImage) {
            solidtest::expectColorNear(got, Color(c.u, c.v, 0, 1));
        } else {
            EXPECT_TRUE(solidtest::sameColor(got, kDefault)) << c.point.x;
        }
    }
    // The alpha output answers the image's alpha inside, the luminance of
    // the default colour outside.
    Linked<VexaProjection::OutAlphaNode> alpha(projectionInputs(VexaProjection::Planar));
    RaySample inside(V3(0.5f, -0.5f, 0.2f)), outside(V3(1.5f, 0, 0));
    // The image's alpha is the constant 1 that UVImage returns, clearly different from the
    // default's luminance.
    EXPECT_FLOAT_EQ(alpha.node.calcFloat(inside.context), 1.0f);
    EXPECT_FLOAT_EQ(alpha.node.calcFloat(outside.context), kDefault.luminance());
}

TEST(VexaProjection, EdgeBlendsFadeAtTheFacesAndTheMidPlanes) {
    Linked<VexaProjection::OutColorNode> proj(projectionInputs(VexaProjection::Planar));
    RaySample s(V3(0, 0, 0));
    // A blend of 1 means only the default colour and 0 only the image. The kind is passed in for
    // each row, so the planar type of the node does not matter. Points outside and NaN coordinates
    // must give a full 1, and a width of 0 must give 0 inside without dividing by it. In the last
    // row z²/|p|² = 0.25 / 0.5, which leaves 0.5.
    const struct {
        int kind;
        V3 p;
        float blend;
        float expected;
    } cases[] = {
        {1, V3(1, 0.3f, 0.3f), 0.5f, 1.0f},    // a face of the cube
        {1, V3(0, 0.3f, 0.3f), 0.5f, 1.0f},    // the plane x = 0
        {1, V3(0.3f, 0.3f, 0), 0.5f, 1.0f},    // the plane z = 0
        {1, V3(0.5f, 0.5f, 0.5f), 0.5f, 0.0f}, // deepest inside
        {1, V3(0.5f, -0.5f, 0.2f), 0.0f, 0.0f},
        {1, V3(0.3f, 0.3f, 0), 0.0f, 0.0f},     // no blend width: no fade, not NaN
        {11, V3(1.5f, 0, 0), 0.5f, 1.0f},       // an unknown kind blends as planar
        {5, V3(0.5f, 0.5f, 0.5f), 0.5f, 0.0f},  // cubic: 1 - frac(0.5) is the full width
        {5, V3(0.99999f, 0.3f, 0.3f), 0.5f, 1.0f},
        {5, V3(0.2f, 0.9f, 1.1f), 0.5f, 1.0f},  // outside
        {2, V3(0, 0, 0.99f), 0.0f, 0.0f},
        {2, V3(0, 0, 1.01f), 0.5f, 1.0f},
        {4, V3(0, 0, 0), 0.5f, 0.0f},
        {3, V3(0, 1.5f, 0), 0.5f, 1.0f},
        {3, V3(1, 0.25f, 1), 0.5f, 1.0f},       // beyond the cylinder's radius
        {3, V3(0, std::numeric_limits<float>::quiet_NaN(), 0), 0.5f, 1.0f},
        {5, V3(0, 0, std::numeric_limits<float>::quiet_NaN()), 0.5f, 1.0f},
        {2, V3(std::numeric_limits<float>::quiet_NaN(), 0, 0), 0.5f, 1.0f},
        {8, V3(0, 0, 0), 0.5f, 1.0f},            // on the camera plane
        {8, V3(0, 0, 0.5f), 0.5f, 1.0f},         // in front of the camera
        {8, V3(0.6f, 0, -0.5f), 0.5f, 1.0f},     // outside the frustum
        {8, V3(0, 0, -0.5f), 0.5f, 0.0f},        // on the axis
        {8, V3(0.5f, 0, -0.5f), 1.0f, 0.5f},     // 1 - z² / |p|²
    };
    for (const auto& c : cases) {
        const float w = proj.node.edgeBlend(s.context, c.kind, c.p, c.blend);
        EXPECT_NEAR(w, c.expected, 1e-5f) << "kind " << c.kind << " at " << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

TEST(VexaProjection, EachKindMapsToItsUV) {
    Linked<VexaProjection::OutColorNode> proj(projectionInputs(VexaProjection::Planar));
    RaySample s(V3(0, 0, 0));
    // For kind 5 the largest component picks the face and divides the other two: (0.2, 0.9, 0.1)
    // gives u = 0.2 * 0.5 / 0.9 + 0.5, about 0.611. The origin has no largest component and maps
    // to the centre. Kind 8 divides by the distance along -z, so (0.5, 0.25, -1) gives (0.75,
    // 0.625), and a z of 0 or more does not map. The unknown kind 11 passes x and y through.
    const struct {
        int kind;
        V3 p;
        bool maps;
        float u, v;
    } cases[] = {
        {1, V3(0.5f, -0.5f, 0.2f), true, 0.75f, 0.25f},
        {2, V3(0, 0, 1), true, 0.5f, 0.5f},
        {2, V3(0, 1, 0), true, 0.5f, 0.75f},
        {2, V3(1, 0, 0), true, 0.75f, 0.5f},
        {3, V3(0, 0.4f, 0), true, 0.5f, 0.7f},
        {3, V3(1, 0.4f, 0), true, 1.0f, 0.7f},
        {4, V3(0, 0, 1), true, 0.5f, 0.5f},
        {5, V3(0.2f, 0.9f, 0.1f), true, 0.2f * 0.5f / 0.9f + 0.5f, 0.1f * 0.5f / 0.9f + 0.5f},
        {5, V3(0.9f, 0.2f, 0.1f), true, 0.1f * 0.5f / 0.9f + 0.5f, 0.2f * 0.5f / 0.9f + 0.5f},
        {5, V3(0.1f, 0.2f, 0.9f), true, 0.1f * 0.5f / 0.9f + 0.5f, 0.2f * 0.5f / 0.9f + 0.5f},
        {5, V3(0, 0, 0), true, 0.5f, 0.5f},
        // Triplanar faces by the normal (0, 0, 1): the z face, (x', y').
        {6, V3(0.2f, 0.4f, 0.6f), true, 0.6f, 0.7f},
        {7, V3(0.5f, 0.5f, 0.5f), true, kx::noise3f(0, 0, 0), 1.5f},
        {8, V3(0.5f, 0.25f, -1), true, 0.75f, 0.625f},
        {8, V3(0.5f, 0.25f, 0), false, 0, 0},
        {8, V3(0.5f, 0.25f, 0.5f), false, 0, 0},
        {11, V3(0.3f, 0.4f, 0.5f), true, 0.3f, 0.4f},
    };
    for (const auto& c : cases) {
        // mapToUV overwrites the point with the UV, so it works on a copy of the row.
        V3 p = c.p;
        EXPECT_EQ(proj.node.mapToUV(s.context, c.kind, p), c.maps) << "kind " << c.kind;
        // A point that does not map has no UV to compare, so only the return value counts.
        if (!c.maps) continue;
        EXPECT_NEAR(p.x, c.u, 1e-5f) << "kind " << c.kind;
        EXPECT_NEAR(p.y, c.v, 1e-5f) << "kind " << c.kind;
    }
}

TEST(VexaProjection, APerspectiveWithoutCameraProjectsThroughTheIdentity) {
    Linked<VexaProjection::OutColorNode> color(projectionInputs(VexaProjection::Perspective));
    RaySample s(V3(0, 0, 0));
    EXPECT_EQ(color.node.linkedCamera(), nullptr);
    EXPECT_TRUE(mtx4IsIdentity(color.node.perspectiveMatrix(s.context)));
    // The projection's centre is then the origin, looking down -z: 0.25 / 0.5 * 0.5 + 0.5 = 0.75.
    // The two points below, at z = 0 and z = 0.5, are on or behind its plane and get the default
    // colour.
    solidtest::expectColorNear(colorAt(color.node, V3(0.25f, 0.25f, -0.5f)), Color(0.75f, 0.75f, 0, 1));
    EXPECT_TRUE(solidtest::sameColor(colorAt(color.node, V3(0.25f, 0.25f, 0)), kDefault));
    EXPECT_TRUE(solidtest::sameColor(colorAt(color.node, V3(0.25f, 0.25f, 0.5f)), kDefault));
}

TEST(VexaProjection, TheFootprintIsProjectedForTheLookupAndRestoredAfter) {
    // Planar halves a distance and a filter of 2 doubles it again, so the differentials of 0.1 and
    // 0.2 keep their lengths. The offset of 0.5 is then added to each length, giving 0.6 and 0.7
    // in the same directions.
    const struct {
        float offset;
        V3 d1, d2;
    } cases[] = {
        {0.0f, V3(0.1f, 0, 0), V3(0, 0.2f, 0)},
        {0.5f, V3(0.6f, 0, 0), V3(0, 0.7f, 0)},
    };
    for (const auto& c : cases) {
        Inputs in = projectionInputs(VexaProjection::Planar);
        in.set("filter", 2.0f).set("filterOffset", c.offset);
        auto image = std::make_unique<UVImage>();
        // Taken before ownership moves into the inputs. The node itself stays where it is, so the
        // reference is good for as long as color lives.
        const UVImage& seen = *image;
        in.put("image", std::move(image));
        Linked<VexaProjection::OutColorNode> color(std::move(in));
        RaySample s(V3(0.2f, 0.2f, 0.2f));
        s.ray.dOdx = V3(0.1f, 0, 0);
        s.ray.dOdy = V3(0, 0.2f, 0);
        s.ray.dDdx = V3(1, 2, 3);
        // An offset far from zero: if it were still set during the lookup, the image would return
        // 7.6 and 8.6 and not 0.6 for (0.2 + 1) / 2.
        s.context.uvOffset = kx::Vec2<float>(7, 8);
        solidtest::expectColorNear(color.node.calcColor(s.context), Color(0.6f, 0.6f, 0, 1));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR((&seen.seenD1.x)[i], (&c.d1.x)[i], 1e-6f) << c.offset;
            EXPECT_NEAR((&seen.seenD2.x)[i], (&c.d2.x)[i], 1e-6f) << c.offset;
        }
        // The projection works on the caller's own ray, so whatever shades next must find the
        // differentials unchanged. dDdx is included to show that the direction part survives as
        // well.
        EXPECT_EQ(s.ray.dOdx.x, 0.1f);
        EXPECT_EQ(s.ray.dOdy.y, 0.2f);
        EXPECT_EQ(s.ray.dDdx.z, 3.0f);
        // The caller's offset comes back, so an outer placement keeps its own.
        EXPECT_EQ(s.context.uvOffset.x, 7.0f);
        EXPECT_EQ(s.context.uvOffset.y, 8.0f);
    }
}

TEST(VexaProjection, BoundsComeFromTheImage) {
    Linked<VexaProjection::OutColorNode> color(projectionInputs(VexaProjection::Planar));
    Linked<VexaProjection::OutAlphaNode> alpha(projectionInputs(VexaProjection::Planar));
    EXPECT_TRUE(solidtest::sameColor(color.node.minColor(), Color(-1, -2, -3, -4)));
    // The default colour does not widen the bounds: its alpha of 0.75 lies above the 0.5 expected
    // here. The alpha output takes its bounds from the fourth components.
    EXPECT_TRUE(solidtest::sameColor(color.node.maxColor(), Color(1, 2, 3, 0.5f)));
    EXPECT_FLOAT_EQ(alpha.node.minFloat(), -4.0f);
    EXPECT_FLOAT_EQ(alpha.node.maxFloat(), 0.5f);
    RaySample s(V3(0.5f, -0.5f, 0.2f));
    // Read as a vector, the node still runs the projection and gives the colour's first three
    // components, here the UV.
    const V3 v = color.node.calcVec3(s.context);
    EXPECT_NEAR(v.x, 0.75f, 1e-6f);
    EXPECT_NEAR(v.y, 0.25f, 1e-6f);
}


// An image block that knows no size.
class PlainImage : public kx::ShaderBlock {
public:
    // The block has an output node to refer to but does not implement the size interface, so it
    // can be looked up as an image and still not be fitted to.
    PlainImage() : ShaderBlock("plain") { EXPECT_TRUE(addNode("outColor", std::make_unique<UVImage>())); }
    [[nodiscard]] int getTypeCode() const override { return 0; }
};

// An image block answering a fixed size, standing in for the file texture.
class SizedImage : public PlainImage, public kx::TextureSizeSource {
public:
    // Deriving from the size interface as well is what lets a cast from ShaderBlock find the size.
    // The size can be given any value, including one without pixels.
    explicit SizedImage(kx::Vec2<int> size) : size(size) {}
    [[nodiscard]] int getTypeCode() const override { return 13; }
    [[nodiscard]] kx::Vec2<int> textureSize() const override { return size; }
    kx::Vec2<int> size;
};

// Answers each name with one block.
class Blocks : public kx::ReferenceCreator {
public:
    // Holds plain pointers and owns nothing: the blocks must outlive each Referring that resolves
    // through it.
    std::map<std::string, kx::ShaderBlock*> byName;
    kx::ShaderBlock* getBlock(const std::string& name) override {
        const auto it = byName.find(name);
        return it == byName.end() ? nullptr : it->second;
    }
};

// A projection over constant inputs whose "linkedCamera" and "image" refer
// to `camera` and `image` (each may be null: then the input is left out or
// constant).
struct Referring {
    // The constant "image" has to leave the inputs before the block is built from them, so that
    // the reference channel added below can take its place. The lambda holds the inputs by
    // reference, hence the explicit move on return.
    Referring(Inputs in, kx::ShaderBlock* camera, kx::ShaderBlock* image) : block([&] {
          if (image) in.remove("image");
          return std::move(in);
      }()) {
        // Makes one input a reference. The target is registered under the input's name plus
        // "Block", for example "imageBlock", before the channel asks the creator for it, and only
        // then does the resolved channel join the block.
        const auto refer = [&](const char* name, const char* output, kx::ShaderBlock* target) {
            creator.byName[std::string(name) + "Block"] = target;
            auto channel = std::make_unique<kx::ReferenceChannel>(name, kx::ShaderType(kx::ShaderTypeColor), output,
                                                                  std::string(name) + "Block");
            EXPECT_TRUE(channel->createReferences(creator));
            EXPECT_TRUE(block.addChannel(std::move(channel)));
        };
        if (camera) refer("linkedCamera", "message", camera);
        if (image) refer("image", "outColor", image);
        // Runs last, because init looks up the camera and the image through the channels added
        // above. The result is kept in a field, since a constructor cannot return it.
        initialised = node.init(block);
    }
    // Members are destroyed in reverse order: the node goes before the block it was initialised
    // on, and the block before the creator its channels were resolved through.
    Blocks creator;
    solidtest::InputBlock block;
    VexaProjection::OutColorNode node;
    bool initialised = false;
};

class ProjectionHostTest : public converttest::ConvertTest {
protected:
    // A camera 10 units up z, looking down -z; its film half sizes.
    const kx::VexaCameraNode& camera() {
        // Also fills in the two half sizes, so a test must call this before it reads them. Corners
        // 0 and 2 are diagonally opposite, so half their difference gives the half width and half
        // height.
        vel("createNode transform -n rig; setAttr rig.translate 0 0 10; createNode camera -n lens -p rig");
        const auto& lens = dynamic_cast<const kx::VexaCameraNode&>(block("lens"));
        halfWidth = (lens.getFrustumCorners()[2].x - lens.getFrustumCorners()[0].x) / 2;
        halfFilmHeight = (lens.getFrustumCorners()[2].y - lens.getFrustumCorners()[0].y) / 2;
        return lens;
    }
    float halfWidth = 0, halfFilmHeight = 0;
};

TEST_F(ProjectionHostTest, ThePerspectiveFitsTheCameraScreenOrImage) {
    // The cast is needed because Referring takes a mutable block pointer, while the helper returns
    // a const reference.
    kx::ShaderBlock& lens = const_cast<kx::VexaCameraNode&>(camera());
    ASSERT_GT(halfWidth, 0.0f);
    // With a square film a fit to the width and one to the height would look the same, and several
    // rows below would prove nothing.
    ASSERT_NE(halfWidth, halfFilmHeight);
    // The rows pick the source of the half height. The screen gives 480 / 640 = 0.75 of the half
    // width. The 200 x 100 image gives 100 / 200 = 0.5 with fill 1 and 200 / 100 = 2 with fill 2.
    // An image without pixels falls back to the screen's ratio and warns, and a screen without
    // width falls back to a half height of 1.
    const struct {
        int kind, fitType, fitFill;
        kx::Vec2<float> screen;
        kx::Vec2<int> image;
        float halfHeight; // in units of halfWidth; 0 for the film's, -1 for 1
        bool warns;
    } cases[] = {
        {8, 1, 0, {640, 480}, {200, 100}, 0, false},
        {8, 2, 0, {640, 480}, {200, 100}, 0.75f, false},
        {8, 0, 0, {640, 480}, {200, 100}, -1, false},
        // A screen without width keeps the unfitted height.
        {8, 2, 0, {0, 480}, {200, 100}, -1, true},
        {8, 1, 1, {640, 480}, {200, 100}, 0.5f, false},
        {8, 1, 2, {640, 480}, {200, 100}, 2.0f, false},
        // An image without pixels is not fitted to.
        {8, 2, 1, {640, 480}, {0, 100}, 0.75f, true},
        // The image is fitted only to a perspective projection.
        {1, 1, 1, {640, 480}, {200, 100}, 0, false},
    };
    for (const auto& c : cases) {
        SizedImage image(c.image);
        Inputs in = projectionInputs(c.kind);
        in.set("fitType", c.fitType).set("fitFill", c.fitFill).set("screenSize", c.screen);
        std::string log = logOf([&] {
            Referring proj(std::move(in), &lens, &image);
            // An ASSERT here leaves only the lambda, so the checks on the captured log still run
            // afterwards.
            ASSERT_TRUE(proj.initialised);
            EXPECT_EQ(proj.node.linkedCamera(), &lens);
            RaySample s(V3(0, 0, 0));
            // The matrix is asked for twice so that the check further down can show that the
            // warning is written once and not at each evaluation.
            const kx::Mtx4<float> M = proj.node.perspectiveMatrix(s.context);
            (void)proj.node.perspectiveMatrix(s.context);
            // Turns the table's shorthand into a length: 0 stands for the film's half height, a
            // negative value for 1, and anything else is a multiple of the half width.
            const float hh = c.halfHeight == 0 ? halfFilmHeight : c.halfHeight < 0 ? 1.0f : c.halfHeight * halfWidth;
            // The camera sits at z = 10, so z = 9 is one unit in front of it. The corner of the
            // fitted frustum at that distance must land on (1, 1, -1), which checks both half
            // sizes and the viewing direction together.
            const V3 corner = mtx4TransformPoint(M, V3(halfWidth, hh, 9));
            EXPECT_NEAR(corner.x, 1.0f, 1e-5f) << c.fitType << c.fitFill;
            EXPECT_NEAR(corner.y, 1.0f, 1e-5f) << c.fitType << c.fitFill;
            EXPECT_NEAR(corner.z, -1.0f, 1e-5f) << c.fitType << c.fitFill;
            if (c.kind != 8) {
                // A projection that is not a perspective must not pick up the image's size, even
                // though a sized image is connected.
                EXPECT_EQ(proj.node.fittedImageSize().x, 0);
            }
        });
        const size_t warning = log.find("WARNING");
        EXPECT_EQ(warning != std::string::npos, c.warns) << log;
        if (c.warns) {
            // The search starts one character after the first hit, so a second warning anywhere in
            // the log is found.
            EXPECT_EQ(log.find("WARNING", warning + 1), std::string::npos) << "once\n" << log;
        }
    }
}

TEST_F(ProjectionHostTest, AMissingCameraOrImageEndsInitWithADebugLine) {
    kx::ShaderBlock& lens = const_cast<kx::VexaCameraNode&>(camera());
    PlainImage notSized;
    // Each row gets one step further through init: no camera channel, a camera input that refers
    // to some other block, a real camera with an image that is a constant, and last a referenced
    // image without a size.
    const struct {
        kx::ShaderBlock* camera;
        kx::ShaderBlock* image;
        const char* line;
    } cases[] = {
        {nullptr, nullptr, "Couldn't get channel to camera"},
        {&notSized, nullptr, "Couldn't cast Block to Camera"},
        {&lens, nullptr, "Couldn't cast channel to ReferenceChannel"},
        {&lens, &notSized, "Couldn't cast Block to image"},
    };
    kx::MessageLog& messages = kx::MessageLog::instance();
    // The message log is one shared instance, so the state of the debug type is remembered here
    // and put back at the end. Otherwise later tests would log differently.
    const bool debugShown = (messages.channelMask(kx::kChannelShading) & kx::DEBUG) != 0;
    // The expected lines are debug messages and reach the captured log only while that type is
    // enabled.
    messages.setTypeEnabled(kx::DEBUG, true);
    for (const auto& c : cases) {
        const std::string log = logOf([&] {
            Referring proj(projectionInputs(VexaProjection::Perspective), c.camera, c.image);
            // A missing camera or image is no failure: init still succeeds and the node is just
            // left without a fitted size.
            EXPECT_TRUE(proj.initialised);
            EXPECT_EQ(proj.node.fittedImageSize().x, 0);
        });
        EXPECT_NE(log.find(c.line), std::string::npos) << c.line << "\n" << log;
    }
    messages.setTypeEnabled(kx::DEBUG, debugShown);
}

// Goes the whole way from host nodes through the converter, where the tests above build the block
// by hand.
TEST_F(ProjectionHostTest, AHostProjectionBecomesItsBlockAndFindsItsCamera) {
    camera();
    vel("createNode projection -n proj; setAttr proj.projType 8; setAttr proj.defaultColor 0.1 0.2 0.3;"
        "connectAttr lens.message proj.linkedCamera");
    kx::ShaderBlock& made = block("proj");
    bool linkedOk = false;
    // Links inside logOf, so that error text can be checked and shown with a failure. The flag
    // lives outside because the lambda's result is not passed on.
    const std::string log = logOf([&] { linkedOk = made.link(); });
    EXPECT_TRUE(linkedOk) << log;
    EXPECT_EQ(log.find("Link Error"), std::string::npos) << log;
    EXPECT_EQ(made.getTypeCode(), kx::kVexaProjectionCode);
    const auto* color = dynamic_cast<const VexaProjection::OutColorNode*>(made.getOutputNode("outColor"));
    ASSERT_NE(color, nullptr);
    EXPECT_NE(dynamic_cast<const VexaProjection::OutAlphaNode*>(made.getOutputNode("outAlpha")), nullptr);
    // The same object and not just an equal one: the projection must refer to the block the
    // converter already made for this camera.
    EXPECT_EQ(color->linkedCamera(), &block("lens"));
    // A point one unit in front of the camera on its axis maps to the image
    // centre and keeps the image (grey by default); behind the camera the
    // default colour.
    RaySample s(V3(0, 0, 9));
    const Color image = color->calcColor(s.context);
    EXPECT_NEAR(image.r, 0.5f, 1e-5f);
    EXPECT_NEAR(image.b, 0.5f, 1e-5f);
    RaySample behind(V3(0, 0, 11));
    // 0.2 is the green of the default colour set in the script, well away from the 0.5 of the grey
    // image.
    EXPECT_NEAR(color->calcColor(behind.context).g, 0.2f, 1e-5f);
}

} // namespace

namespace {

using ProjectedFile = imagetest::ImageNetworkTest;

TEST_F(ProjectedFile, APerspectiveFitsTheFileTexturesImage) {
    // A 200 x 100 image filled to its width (fitFill 1): the half height is
    // half the half width.
    auto* wide = new texturetest::PatternFactory(200, 100, [](int, int) { return Color(0.5f, 0.5f, 0.5f, 1); }, 8);
    // The reader is registered under the extension of wide.fake before the network is built, so
    // that the file node can open the picture.
    ASSERT_TRUE(factory.registerReader("fake", wide));
    vel("createNode transform -n rig; setAttr rig.translate 0 0 10; createNode camera -n lens -p rig;"
        "createNode file -n picture; setAttr picture.fileTextureName -type \"string\" " + existing("wide.fake") +
        "; createNode projection -n proj; setAttr proj.projType 8; setAttr proj.fitType 1; setAttr proj.fitFill 1;"
        "connectAttr lens.message proj.linkedCamera; connectAttr picture.outColor proj.image");
    kx::ShaderBlock* made = network("proj");
    ASSERT_NE(made, nullptr);
    const auto* color = dynamic_cast<const VexaProjection::OutColorNode*>(made->getOutputNode("outColor"));
    ASSERT_NE(color, nullptr);
    // The size comes from the opened picture, so this fails if the file texture behind the
    // reference is not found or not read.
    EXPECT_EQ(color->fittedImageSize(), kx::Vec2<int>(200, 100));
    const auto& lens = dynamic_cast<const kx::VexaCameraNode&>(*converter->getBlock("lens"));
    const float halfWidth = (lens.getFrustumCorners()[2].x - lens.getFrustumCorners()[0].x) / 2;
    RaySample s(V3(0, 0, 0));
    // The point is one unit in front of the camera, at the half width and, because of 100 / 200,
    // at half of that in height. Both coordinates must reach 1, the edge of the fitted image.
    const V3 corner = mtx4TransformPoint(color->perspectiveMatrix(s.context), V3(halfWidth, 0.5f * halfWidth, 9));
    EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
}

} // namespace
