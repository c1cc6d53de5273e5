#include "hwshading/BakeVisualizerPrograms.h"

#include "FragmentProgramModel.h"

#include "cghost/CgRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kx::test;

constexpr float kEps = 1e-5f;

V4 constantTexel(V4 v) { return v; }

// The three colour channels differ, so a value taken from the wrong channel shows in the result.
// The default texel is zero, which leaves the constant as the whole colour.
FragmentInputs whiteSurface() {
    FragmentInputs in;
    in.color.constant = {0.5f, 0.25f, 1.0f, 0};
    return in;
}

TEST(FragmentProgramModel, NoFeaturesSumsLightTimesColourTimesCosine) {
    FragmentInputs in = whiteSurface();
    // Point (0, 0, -1), normal +z: a light straight above, one at 60
    // degrees and one below the surface.
    in.lightPosition = {{0, 0, 1, 0}, {std::sqrt(3.0f), 0, 1, 0}, {0, 0, -1, 0}};
    // The cosines are 1, 0.5 (the second vector has length 2) and -1, which is clamped to 0, so
    // the colour of 9 adds nothing. Red is 0.5 * (1 + 1) = 1 and blue is 1 * (1 + 2) = 3: sums
    // above 1 are kept.
    in.lightColor = {{1, 1, 1, 1}, {2, 0, 4, 1}, {9, 9, 9, 1}};
    const V4 c = shadeFragment({}, in);
    EXPECT_NEAR(c[0], 0.5f * (1 + 2 * 0.5f), kEps);
    EXPECT_NEAR(c[1], 0.25f * 1, kEps);
    EXPECT_NEAR(c[2], 1.0f * (1 + 4 * 0.5f), kEps);
    EXPECT_EQ(c[3], 1.0f);
}

TEST(FragmentProgramModel, DirectionalLightIgnoresFragmentPositionPointLightDoesNot) {
    FragmentInputs in = whiteSurface();
    in.lightColor = {{1, 1, 1, 1}};
    struct Case {
        V4 light;
        V3 point;
        float red;
    };
    // A fourth component of 0 makes the light a direction, so moving the point changes nothing.
    // Otherwise the light vector runs from the point to the light: in the last row it is (-1, 0,
    // 1), whose unit z is about 0.707.
    const Case cases[] = {
        {{0, 0, 1, 0}, {0, 0, -1}, 0.5f},
        {{0, 0, 1, 0}, {5, -3, -10}, 0.5f},
        {{0, 0, 1, 1}, {0, 0, -1}, 0.5f},
        // From (1, 0, -1) the light at (0, 0, 0) is 45 degrees off the normal.
        {{0, 0, 0, 1}, {1, 0, -1}, 0.5f * std::sqrt(0.5f)},
    };
    for (const Case& c : cases) {
        in.lightPosition = {c.light};
        in.point = c.point;
        EXPECT_NEAR(shadeFragment({}, in)[0], c.red, kEps) << c.point.x;
    }
}

TEST(FragmentProgramModel, AlphaIsOneWithoutAlphaFeature) {
    FragmentInputs in = whiteSurface();
    in.color.texel = [](V2) { return constantTexel({0.1f, 0.2f, 0.3f, 0.0f}); };
    // Both texels carry an alpha of 0, so a result of 1 shows that neither was used. With the
    // feature on, the filter picks the first component: 0 + 0.4 * 1 = 0.4.
    in.alphaChannel.texel = [](V2) { return constantTexel({0.4f, 0.0f, 0.0f, 0.0f}); };
    in.alphaFilter = {1, 0, 0, 0};
    EXPECT_EQ(shadeFragment({}, in)[3], 1.0f);
    Features alpha;
    alpha.alpha = true;
    EXPECT_NEAR(shadeFragment(alpha, in)[3], 0.4f, kEps);
}

TEST(FragmentProgramModel, VertexLightReplacesTheLightLoops) {
    FragmentInputs in = whiteSurface();
    in.vtxLight = {2, 4, 1};
    // If the light loop still ran, this light would add 0.5 to red and give 1.5 instead of 0.5 * 2
    // = 1.
    in.lightPosition = {{0, 0, 1, 0}};
    in.lightColor = {{1, 1, 1, 1}};
    Features sh;
    sh.vertexSH = true;
    const V4 c = shadeFragment(sh, in);
    EXPECT_NEAR(c[0], 1.0f, kEps);
    EXPECT_NEAR(c[1], 1.0f, kEps);
    EXPECT_NEAR(c[2], 1.0f, kEps);
    EXPECT_EQ(c[3], 1.0f);
    sh.ptm = true;
    // The callback fails the test as soon as it is called, so the last call checks that the
    // polynomial branch is skipped, not just that its result is unused.
    in.ptmABC.texel = [](V2) -> V4 {
        ADD_FAILURE() << "polynomial map read with per-vertex light";
        return {};
    };
    (void)shadeFragment(sh, in);
}

TEST(FragmentProgramModel, HeightScaleZeroKeepsCoordinates) {
    FragmentInputs in = whiteSurface();
    in.uv[0] = {0.3f, 0.7f};
    // The eye direction must lean for parallax to show: here it is (-0.4, 0.2, 1) before
    // normalising. From a point straight ahead its x and y are 0, and the final check would fail
    // at any height scale.
    in.point = {0.4f, -0.2f, -1};
    in.color.texel = [](V2 t) { return V4{t.x, t.y, 0, 0}; };
    // The height at x = 0.3 is 1.9, so it is the zero scale, not a zero height, that keeps the
    // coordinates in place.
    in.heightMap.texel = [](V2 t) { return V4{t.x * 3 + 1, 0, 0, 0}; };
    in.heightFilter = {1, 0, 0, 0};
    in.lightPosition = {{0, 0, 1, 0}};
    in.lightColor = {{1, 1, 1, 1}};
    Features height;
    height.heightMap = true;
    const V4 flat = shadeFragment({}, in);
    const V4 parallax0 = shadeFragment(height, in);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(parallax0[i], flat[i]);
    in.heightScale = 0.5f;
    EXPECT_NE(shadeFragment(height, in)[0], flat[0]);
}

// Light at tangent-space elevation z: none at or below -T, half at 0,
// full from T upward.
TEST(FragmentProgramModel, PolynomialLightFadesAcrossTheTransitionBand) {
    FragmentInputs in = whiteSurface();
    in.color.constant = {1, 1, 1, 0};
    in.ptmDEF.constant = {0, 0, 1, 0}; // constant polynomial 1
    in.transition = 0.2f;
    in.lightColor = {{1, 1, 1, 1}};
    Features ptm;
    ptm.ptm = true;
    struct Case {
        float z, value;
    };
    // Surface, light and polynomial are all 1, so red equals the fade itself. For z = -0.1 the
    // ramp is 0.5 * (-0.1 + 0.2) = 0.05, and 0.05 / 0.2 = 0.25.
    const Case cases[] = {{-0.5f, 0}, {-0.2f, 0}, {-0.1f, 0.25f}, {0, 0.5f}, {0.1f, 0.75f}, {0.2f, 1}, {0.9f, 1}};
    for (const Case& c : cases) {
        // The x component gives the vector unit length, so normalising it in the model leaves z as
        // listed, up to rounding.
        in.lightPosition = {{std::sqrt(1 - c.z * c.z), 0, c.z, 0}};
        EXPECT_NEAR(shadeFragment(ptm, in)[0], c.value, kEps) << "z " << c.z;
    }
}

TEST(FragmentProgramModel, ExtractedNormalStaysOnTheUnitHemisphere) {
    struct Case {
        V3 abc, def, normal;
    };
    // In the first row q = 4 * -1 * -1 = 4, x = 2 * 0.6 / 4 = 0.3 and y = 2 * -0.8 / 4 = -0.4; z
    // is the root of what remains, 1 - 0.25.
    const Case cases[] = {
        // Maximum at (0.3, -0.4): inside the disc.
        {{-1, -1, 0}, {0.6f, -0.8f, 0}, {0.3f, -0.4f, std::sqrt(0.75f)}},
        // Maximum at (3, 4): pulled to the disc's edge, z 0.
        {{-1, -1, 0}, {6, 8, 0}, {0.6f, 0.8f, 0}},
        // Degenerate (q = 0): the tangent-space normal.
        {{1, 1, 2}, {1, 1, 0}, {0, 0, 1}},
        // Length just above 1 after rounding: the root is clamped, not NaN.
        {{-1, -1, 0}, {1.2f, 1.6f, 0}, {0.6f, 0.8f, 0}},
    };
    for (const Case& c : cases) {
        const V3 n = extractedNormal(c.abc, c.def);
        EXPECT_NEAR(n.x, c.normal.x, kEps);
        EXPECT_NEAR(n.y, c.normal.y, kEps);
        // Near the disc's edge z is the root of a difference close to 0, which magnifies rounding:
        // an error of 1e-7 under the root becomes about 3e-4. Hence the wider tolerance.
        EXPECT_NEAR(n.z, c.normal.z, 1e-3f);
        EXPECT_FALSE(std::isnan(n.z));
    }
}

TEST(FragmentProgramModel, OcclusionWithNoProjectionGivesNoLight) {
    FragmentInputs in = whiteSurface();
    in.lightPosition = {{0, 0, 1, 0}};
    in.lightColor = {{1, 1, 1, 1}};
    in.dirOcc.texel = [](V2) { return V4{1, 1, 1, 1}; };
    Features occ;
    occ.dirOcc = true;
    // All four directions face away from the light.
    for (V3& v : in.dirOccVec) v = {0, 0, -1};
    // Each dot product is -1 and clamps to 0, so the weights sum to 0. The model must answer 0
    // here, since dividing 0 by 0 would give NaN.
    const V4 dark = shadeFragment(occ, in);
    EXPECT_EQ(dark[0], 0.0f);
    // One direction towards it, full occlusion texel 1: unattenuated.
    in.dirOccVec[2] = {0, 0, 1};
    EXPECT_NEAR(shadeFragment(occ, in)[0], 0.5f, kEps);
}

// --- The program texts through the runtime stand-in ----------------------

std::set<std::string> declaredNames(const char* source, CGprofile profile, const std::vector<std::string>& options) {
    CGcontext context = cgCreateContext();
    std::vector<const char*> args;
    // The pointers borrow from options, which outlives the compile call.
    for (const std::string& o : options) args.push_back(o.c_str());
    // Cg finds the end of the argument list by this null entry.
    args.push_back(nullptr);
    CGprogram program = cgCreateProgram(context, CG_SOURCE, source, profile, "main", args.data());
    std::set<std::string> names;
    // A failed compile leaves the set empty. The names are copied out before the context, and the
    // program with it, is destroyed.
    if (program)
        for (const cghost::Declared& d : cghost::declared(program)) names.insert(d.name);
    cgDestroyContext(context);
    return names;
}

TEST(BakeVisualizerPrograms, VertexProgramDeclaresItsStreamsAndMatrices) {
    const std::set<std::string> names = declaredNames(kx::bakeVisualizerVertexProgram, CG_PROFILE_ARBVP1, {});
    for (const char* n : {"inPosition", "inTexCoord0", "inTexCoord1", "inTexCoord2", "inNormal", "inTangent0",
                          "inTangent1", "inTangent2", "inVtxLight", "ufModelViewMatrix", "ufModelViewProjMatrix"})
        EXPECT_TRUE(names.count(n)) << n;
}

TEST(BakeVisualizerPrograms, FragmentVariantsDeclareOnlyTheirFeatures) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> present, absent;
    };
    // Some rows combine features where one suppresses another: EXTRACTNORMAL removes the normal
    // map's parameters although NORMAL is defined, and VERTEXSH removes the polynomial's although
    // PTM is. The height map and directional occlusion have a sampler but no parameter under the
    // bare name.
    const std::vector<Case> cases = {
        {{"-DN_LIGHTS=2", "-DufColorUVSet=0"},
         {"ufLightPosition", "ufLightColor", "ufColor", "ufColorSampler", "ufColorUVRange", "ufColorScale",
          "ufColorBias", "inTexCoord0and1", "inPoint", "outColor"},
         {"ufAlpha", "ufAlphaFilter", "ufNormal", "ufModelViewMatrix", "ufPtmABC", "ufHeightScale"}},
        {{"-DN_LIGHTS=1", "-DALPHA", "-DHEIGHTMAP", "-DufColorUVSet=0", "-DufAlphaUVSet=1"},
         {"ufAlpha", "ufAlphaFilter", "ufAlphaSampler", "ufHeightMapSampler", "ufHeightMapFilter", "ufHeightOffset",
          "ufHeightScale"},
         {"ufHeightMap"}},
        {{"-DN_LIGHTS=1", "-DNORMAL", "-DufColorUVSet=0", "-DufNormalUVSet=2"},
         {"ufNormal", "ufNormalCoordSys", "ufModelViewMatrix", "ufWorldModelMatrix"},
         {}},
        {{"-DN_LIGHTS=1", "-DPTM", "-DRGB", "-DEXTRACTNORMAL", "-DNORMAL", "-DufColorUVSet=0", "-DufPtmABCUVSet=1"},
         {"ufPtmABC", "ufPtmDEFSampler", "ufGPtmABC", "ufBPtmDEFUVRange", "ufTransition"},
         {"ufNormal", "ufNormalSampler"}},
        {{"-DN_LIGHTS=1", "-DPTM", "-DVERTEXSH", "-DufColorUVSet=0", "-DufPtmABCUVSet=0"},
         {"inVtxLight"},
         {"ufPtmABC", "ufPtmABCSampler", "ufTransition"}},
        {{"-DN_LIGHTS=3", "-DDIRECTIONALOCCLUSION", "-DRNM", "-DSPECULAR", "-DufColorUVSet=0", "-DufDirOccUVSet=0",
          "-DufRnm1UVSet=1", "-DufSpecularUVSet=2"},
         {"ufDirOccSampler", "ufDirOccVec4", "ufRnm1", "ufRnm3Sampler", "ufSpecular", "ufCosinePower"},
         {"ufDirOcc"}},
    };
    for (const Case& c : cases) {
        const std::set<std::string> names =
            declaredNames(kx::bakeVisualizerFragmentProgram, CG_PROFILE_ARBFP1, c.options);
        // An empty set would satisfy every absence check, so each row also needs a name that must
        // be present. The message prints the second option, so each row needs at least two.
        for (const std::string& n : c.present) EXPECT_TRUE(names.count(n)) << c.options[1] << ": " << n;
        for (const std::string& n : c.absent) EXPECT_FALSE(names.count(n)) << c.options[1] << ": " << n;
    }
}

TEST(BakeVisualizerPrograms, FragmentCompileNeedsTheLightCount) {
    // With no N_LIGHTS define the compile must fail, which declaredNames reports as an empty set.
    // The count below checks that no program outlives the contexts used so far.
    EXPECT_TRUE(declaredNames(kx::bakeVisualizerFragmentProgram, CG_PROFILE_ARBFP1, {"-DufColorUVSet=0"}).empty());
    EXPECT_EQ(cghost::liveCounts().programs, 0);
}

} // namespace
