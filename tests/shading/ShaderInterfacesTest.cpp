/*
 * Checks what the shading interfaces answer by default and how calls travel through them, using
 * small subclasses that return fixed values or count their calls. A surface shader owns its
 * sample, while a material only points at its shaders, so the tests keep those shaders on the
 * stack beside it. The routing tests share one counter object between a surface shader and a pass,
 * which shows which of the two was asked to shade. The last tests check the pass bits: their
 * order, the mask operations and the conversion from a mask to an index.
 */
#include "shading/interfaces/DisplacementShaderInterface.h"
#include "shading/interfaces/DummySurfaceShader.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/OutputShaderInterface.h"
#include "shading/interfaces/PassBits.h"
#include "shading/interfaces/PhotonShaderInterface.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shader context, the scene and the hit belong to higher libraries; these
// interfaces only pass them on, so an opaque block stands in for them.
template <typename T>
struct Opaque {
    // Aligned for any ordinary type and zero-filled. No T is constructed here and no T destructor
    // runs; get() only gives the bytes T's type, so it suits code that passes the reference along
    // without reading through it.
    alignas(std::max_align_t) unsigned char bytes[256] = {};
    T& get() { return *reinterpret_cast<T*>(bytes); }
};

// Compares exactly and without stopping, so one run reports each channel that differs. `what`
// names the case, which matters where the call sits in a loop.
void expectColor(const kx::Color& c, float r, float g, float b, float a, const char* what) {
    EXPECT_EQ(c.r, r) << what;
    EXPECT_EQ(c.g, g) << what;
    EXPECT_EQ(c.b, b) << what;
    EXPECT_EQ(c.a, a) << what;
}

TEST(ShadingSampleInterface, PlaceholderMaterialAnswersTheDefaults) {
    Opaque<kx::ShaderContext> context;
    kx::ShaderContext& ctx = context.get();
    kx::DummySurfaceShader surface("dummySurfaceShader", std::make_unique<kx::ShadingSampleInterface>());
    const kx::MaterialInterface material("KXDUMMYMATERIAL", &surface, nullptr, nullptr);

    // Filled with nines, which no default answers, so a method that leaves its output untouched
    // fails. It is refilled before each later call because the expected result is the same and an
    // old one would pass.
    kx::Color out(9, 9, 9, 9);
    material.surface->shade(ctx, out);
    expectColor(out, 0, 0, 0, 1, "shade");
    out = kx::Color(9, 9, 9, 9);
    material.surface->transparency(ctx, out);
    expectColor(out, 0, 0, 0, 1, "surface transparency");
    out = kx::Color(9, 9, 9, 9);
    material.surface->shadowPass(ctx, out);
    expectColor(out, 0, 0, 0, 1, "shadowPass");

    // Reached through the material and its shader, as a caller would reach it. The shader owns the
    // sample, so this reference is good only while `surface` lives.
    const kx::ShadingSampleInterface& s = *material.surface->sample;
    struct ColorRow {
        const char* what;
        std::function<kx::Color()> get;
        float a;
    };
    // Each default is black, but the alpha differs: 1 for the eight colour, diffuse, incandescence
    // and specular rows, and 0 for the six transparency and reflection rows.
    const ColorRow colors[] = {
        {"color", [&] { return s.color(ctx); }, 1},
        {"colorSecondary", [&] { return s.colorSecondary(ctx); }, 1},
        {"diffuseColor", [&] { return s.diffuseColor(ctx); }, 1},
        {"diffuseColorSecondary", [&] { return s.diffuseColorSecondary(ctx); }, 1},
        {"incandescence", [&] { return s.incandescence(ctx); }, 1},
        {"incandescenceSecondary", [&] { return s.incandescenceSecondary(ctx); }, 1},
        {"specularReflectance", [&] { return s.specularReflectance(ctx); }, 1},
        {"specularReflectanceSecondary", [&] { return s.specularReflectanceSecondary(ctx); }, 1},
        {"transparency", [&] { return s.transparency(ctx); }, 0},
        {"transparencySecondary", [&] { return s.transparencySecondary(ctx); }, 0},
        {"reflectedColor", [&] { return s.reflectedColor(ctx); }, 0},
        {"reflectedColorSecondary", [&] { return s.reflectedColorSecondary(ctx); }, 0},
        {"reflectivityColor", [&] { return s.reflectivityColor(ctx); }, 0},
        {"reflectivityColorSecondary", [&] { return s.reflectivityColorSecondary(ctx); }, 0},
    };
    for (const ColorRow& row : colors) expectColor(row.get(), 0, 0, 0, row.a, row.what);

    // The scalar defaults are neutral: factors and the refractive index are 1, so multiplying by
    // them changes nothing, while the translucence depth is 0.
    EXPECT_EQ(s.diffuse(ctx), 1.0f);
    EXPECT_EQ(s.refractiveIndex(ctx), 1.0f);
    EXPECT_EQ(s.shadowAttenuation(ctx), 1.0f);
    EXPECT_EQ(s.translucenceDepth(ctx), 0.0f);
    for (float factor : {s.giDiffuseBoost(), s.giEmissiveScale(), s.giSpecularScale(), s.giPrimaryIntensity(),
                         s.giPrimarySaturation(), s.giSecondaryIntensity(), s.giSecondarySaturation()})
        EXPECT_EQ(factor, 1.0f);
    EXPECT_FALSE(s.refractions());
    // The base answers are fixed, so each input counts as constant. A subclass that overrides only
    // a calculation still inherits these answers.
    for (bool constant : {s.isColorConstant(), s.isDiffuseColorConstant(), s.isIncandescenceConstant(),
                          s.isSpecularReflectanceConstant(), s.isTransparencyConstant(),
                          s.isReflectedColorConstant(), s.isDiffuseConstant(), s.isRefractiveIndexConstant(),
                          s.isShadowAttenuationConstant(), s.isTranslucenceDepthConstant(),
                          s.isReflectivityColorConstant()})
        EXPECT_TRUE(constant);
}

// Each primary evaluation answers its own colour, so a secondary that
// forwards to the wrong slot shows.
class DistinctSample : public kx::ShadingSampleInterface {
public:
    // The red channel carries the slot's number, 1 to 6. color() is left alone on purpose: its
    // result of 1 then shows that it came from here.
    kx::Color diffuseColor(kx::ShaderContext&) const override { return {1, 0, 0, 1}; }
    kx::Color incandescence(kx::ShaderContext&) const override { return {2, 0, 0, 1}; }
    kx::Color specularReflectance(kx::ShaderContext&) const override { return {3, 0, 0, 1}; }
    kx::Color transparency(kx::ShaderContext&) const override { return {4, 0, 0, 1}; }
    kx::Color reflectedColor(kx::ShaderContext&) const override { return {5, 0, 0, 1}; }
    kx::Color reflectivityColor(kx::ShaderContext&) const override { return {6, 0, 0, 1}; }
};

// Overrides only the outer colour: its secondary follows it, not diffuseColor.
class ColorOnlySample : public kx::ShadingSampleInterface {
public:
    kx::Color color(kx::ShaderContext&) const override { return {7, 0, 0, 1}; }
};

TEST(ShadingSampleInterface, SecondaryEvaluationsForwardToTheirPrimary) {
    Opaque<kx::ShaderContext> context;
    kx::ShaderContext& ctx = context.get();
    const DistinctSample s;
    struct Row {
        const char* what;
        float primary, secondary;
    };
    // The calls are made while the table is built, and only red is kept, since the other channels
    // are the same in each slot.
    const Row rows[] = {
        {"color", s.color(ctx).r, s.colorSecondary(ctx).r},
        {"diffuseColor", s.diffuseColor(ctx).r, s.diffuseColorSecondary(ctx).r},
        {"incandescence", s.incandescence(ctx).r, s.incandescenceSecondary(ctx).r},
        {"specularReflectance", s.specularReflectance(ctx).r, s.specularReflectanceSecondary(ctx).r},
        {"transparency", s.transparency(ctx).r, s.transparencySecondary(ctx).r},
        {"reflectedColor", s.reflectedColor(ctx).r, s.reflectedColorSecondary(ctx).r},
        {"reflectivityColor", s.reflectivityColor(ctx).r, s.reflectivityColorSecondary(ctx).r},
    };
    for (const Row& row : rows) EXPECT_EQ(row.secondary, row.primary) << row.what;
    EXPECT_EQ(s.color(ctx).r, 1.0f); // color goes through diffuseColor

    // DistinctSample cannot tell whether colorSecondary calls color() or diffuseColor(), as both
    // give 1 there. Here they give 7 and 0, so a result of 7 proves the route through color().
    const ColorOnlySample c;
    EXPECT_EQ(c.colorSecondary(ctx).r, 7.0f);
    EXPECT_EQ(c.diffuseColor(ctx).r, 0.0f);
}

// The remainder is below 1000, so a float holds it exactly and the comparison with the expected
// value can be exact. The fixed 2 and 3 show that y and z arrive in their places.
kx::Vec3<float> normalFromContextAddress(const kx::ShaderContext& context) {
    // Tells contexts apart, so the test sees its own context was handed on.
    return {static_cast<float>(reinterpret_cast<uintptr_t>(&context) % 1000), 2, 3};
}

TEST(ShadingSampleInterface, NormalReadsTheHitThroughItsReader) {
    Opaque<kx::ShaderContext> context;
    kx::ShaderContext& ctx = context.get();
    const kx::ShadingSampleInterface withReader(&normalFromContextAddress);
    const kx::Vec3<float> expected = normalFromContextAddress(ctx);
    // Both calls must go through the reader with the same context. The temporary list copies the
    // two vectors, so the loop reads results and not live state.
    for (const kx::Vec3<float>& n : {withReader.normal(ctx), withReader.normalSecondary(ctx)}) {
        EXPECT_EQ(n.x, expected.x);
        EXPECT_EQ(n.y, 2.0f);
        EXPECT_EQ(n.z, 3.0f);
    }

    // Without one: zeros, and the missing reader named once per sample.
    const kx::ShadingSampleInterface without;
    // Covers both calls below, so a report printed again by the secondary evaluation is caught
    // too.
    testing::internal::CaptureStdout();
    EXPECT_EQ(without.normal(ctx).x, 0.0f);
    EXPECT_EQ(without.normalSecondary(ctx).z, 0.0f);
    const std::string printed = testing::internal::GetCapturedStdout();
    const size_t first = printed.find("without a shading-normal reader");
    // Needed before the next check: if the text were absent, find and rfind would both return npos
    // and compare equal.
    EXPECT_NE(first, std::string::npos);
    // The first and the last occurrence are at the same position, so the text was printed exactly
    // once.
    EXPECT_EQ(first, printed.rfind("without a shading-normal reader"));
}

class CountedSample : public kx::ShadingSampleInterface {
public:
    // Keeps a reference, so the counter must outlive the sample. That is why the test declares it
    // outside the inner scope.
    explicit CountedSample(int& deaths) : deaths(deaths) {}
    ~CountedSample() override { ++deaths; }

private:
    int& deaths;
};

TEST(SurfaceShaderInterface, FlagsStartAsDocumentedAndTheSampleDiesWithTheShader) {
    int deaths = 0;
    {
        // The inner scope ends the shader's life before the final count. The zero checked inside
        // it shows that handing the sample over did not destroy it early.
        kx::DummySurfaceShader surface("lambert1", std::make_unique<CountedSample>(deaths));
        EXPECT_EQ(surface.name, "lambert1");
        EXPECT_TRUE(surface.colorNonBlack);
        EXPECT_TRUE(surface.spawnsSecondaryRays);
        EXPECT_FALSE(surface.opaque);
        EXPECT_FALSE(surface.normalMapped);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

class StubPhoton : public kx::PhotonShaderInterface {
public:
    using PhotonShaderInterface::PhotonShaderInterface;
    // The answers do not matter; the overrides exist so that the class can be instantiated and its
    // address stored in a material.
    int scatterPhoton(kx::ShaderContext&, TracedPhoton&) const override { return 0; }
    int photonFlags() const override { return 0; }
};

class StubDisplacement : public kx::DisplacementShaderInterface {
public:
    using DisplacementShaderInterface::DisplacementShaderInterface;
    float displacementAtPoint(const kx::Vec2<float>&, const kx::Vec2<float>&, const kx::Vec2<float>&,
                              const kx::Vec3<float>&) const override {
        return 0;
    }
    float displacementAtHit(const kx::DisplacementQuery&, const kx::Ray&) const override { return 0; }
    // Both outputs are written, so a caller gets the empty range 0 to 0 and not leftover values.
    void displacementBounds(float& minimum, float& maximum) const override { minimum = maximum = 0; }
    void displacementBoundsForTriangle(float& minimum, float& maximum, const kx::Triangle&,
                                       const kx::Instance*) const override {
        minimum = maximum = 0;
    }
};

TEST(MaterialInterface, KeepsEachShaderInItsOwnField) {
    kx::DummySurfaceShader surface("surface", std::make_unique<kx::ShadingSampleInterface>());
    StubPhoton photon("photon");
    StubDisplacement displacement("displacement");
    // The constructor takes photon before displacement; the fields are the
    // other way round.
    const kx::MaterialInterface material("blinn1SG", &surface, &photon, &displacement);
    EXPECT_EQ(material.name, "blinn1SG");
    EXPECT_EQ(material.surface, &surface);
    EXPECT_EQ(material.photon, &photon);
    EXPECT_EQ(material.displacement, &displacement);
}

// Records which of the two shading routes a hit took.
struct Calls {
    // One object is shared by reference between the surface shader and the passes, so it must
    // outlive them. The counts add up over a whole test and are not reset between steps.
    int shade = 0;
    int evaluate = 0;
    // Null before the first evaluation, and also after a pass was given no surface shader, so it
    // means something only together with `evaluate`.
    const kx::SurfaceShaderInterface* evaluatedWith = nullptr;
};

class RecordingSurface : public kx::SurfaceShaderInterface {
public:
    explicit RecordingSurface(Calls& calls)
        : SurfaceShaderInterface("recording", std::make_unique<kx::ShadingSampleInterface>()), calls(calls) {}
    // The grey differs from the green that RecordingPass writes, so the output colour tells the
    // route as well as the counters do.
    void shade(kx::ShaderContext&, kx::Color& out) const override {
        ++calls.shade;
        out = kx::Color(0.5f, 0.5f, 0.5f, 1);
    }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }

private:
    Calls& calls;
};

class RecordingPass : public kx::RenderPass {
public:
    // The flag is a member of the base class, which a derived constructor cannot name in its
    // initialiser list, so it is assigned in the body.
    RecordingPass(const std::string& name, bool overrides, Calls& calls) : RenderPass(name), calls(calls) {
        overridesShading = overrides;
    }
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface* surface, kx::Color& out) const override {
        ++calls.evaluate;
        calls.evaluatedWith = surface;
        out = kx::Color(0, 1, 0, 1);
    }

private:
    Calls& calls;
};

TEST(RenderPass, BaseDefaults) {
    Calls calls;
    RecordingPass pass("tpNormals", false, calls);
    EXPECT_EQ(pass.name, "tpNormals");
    EXPECT_FALSE(pass.overridesShading);
    EXPECT_TRUE(pass.slotNames.empty());
    EXPECT_EQ(pass.getWideOutput(), nullptr);
    Opaque<kx::Scene> scene;
    // The base setup must accept a scene without reading it, and must not start an evaluation,
    // which the count below confirms.
    pass.setup(scene.get());
    EXPECT_EQ(calls.evaluate, 0);
}

TEST(RenderPass, SlotNamesAreInByteOrder) {
    Calls calls;
    RecordingPass pass("lua", true, calls);
    // A byte above 0x7F sorts after every ASCII letter, as it would unsigned.
    for (const char* name : {"targetUV", "\xC3\xA9tat", "Beta", "alpha", "targetIntersection"})
        pass.slotNames.insert(name);
    const std::vector<std::string> order(pass.slotNames.begin(), pass.slotNames.end());
    const std::vector<std::string> expected = {"Beta", "alpha", "targetIntersection", "targetUV", "\xC3\xA9tat"};
    EXPECT_EQ(order, expected);
}

TEST(RenderPass, OnlyOverridingPassesAreAskedToShade) {
    Opaque<kx::ShaderContext> context;
    Calls calls;
    RecordingSurface surface(calls);
    const kx::MaterialInterface material("m", &surface, nullptr, nullptr);

    // Beauty: the material shades, the pass is never asked.
    const RecordingPass beauty("beauty", false, calls);
    kx::Color out;
    // Three calls must give exactly three shades, so shading twice or skipping a call would show.
    for (int i = 0; i < 3; ++i) kx::shadeWithPass(beauty, material, context.get(), out);
    EXPECT_EQ(calls.shade, 3);
    EXPECT_EQ(calls.evaluate, 0);
    expectColor(out, 0.5f, 0.5f, 0.5f, 1, "beauty");

    // Any other pass replaces shade and receives the material's surface shader.
    const RecordingPass normals("tpNormals", true, calls);
    kx::shadeWithPass(normals, material, context.get(), out);
    // Still 3 from the beauty calls: an overriding pass replaces the surface shader's shade and
    // does not run after it.
    EXPECT_EQ(calls.shade, 3);
    EXPECT_EQ(calls.evaluate, 1);
    EXPECT_EQ(calls.evaluatedWith, &surface);
    expectColor(out, 0, 1, 0, 1, "override");

    // A material without a surface shader still reaches an overriding pass.
    const kx::MaterialInterface bare("bare", nullptr, nullptr, nullptr);
    kx::shadeWithPass(normals, bare, context.get(), out);
    EXPECT_EQ(calls.evaluate, 2);
    EXPECT_EQ(calls.evaluatedWith, nullptr);
    // The nines prove that the output is cleared even with nothing to shade. The result has alpha
    // 0, unlike the placeholder shader's black with alpha 1.
    out = kx::Color(9, 9, 9, 9);
    kx::shadeWithPass(beauty, bare, context.get(), out);
    expectColor(out, 0, 0, 0, 0, "no surface shader");
}

TEST(PassBits, FixedNamesAndBits) {
    const char* names[] = {"diffuse", "specular", "ambient",       "reflection",   "refraction",
                           "sss",     "shadow",   "incandescence", "indirectillum"};
    // Must be fatal, because the loop indexes both arrays with the same counter and a shorter
    // table would be read past its end.
    ASSERT_EQ(std::size(kx::kFixedPassBits), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
        // A name's position is its bit number: diffuse at 0 is 0x1, shadow at 6 is 0x40 and
        // indirectillum at 8 is 0x100. Reordering either list breaks the match.
        EXPECT_EQ(kx::kFixedPassBits[i].bit, 1u << i);
        EXPECT_STREQ(kx::kFixedPassBits[i].name, names[i]);
    }
}

TEST(PassBits, MaskOperations) {
    // The masks the pass table builds from the fixed bits.
    const uint32_t specular = kx::passMaskRemove(
        kx::kPassAll, kx::kPassIncandescence | kx::kPassAmbient | kx::kPassDiffuse | kx::kPassShadow);
    // The removed bits are 0x80, 0x04, 0x01 and 0x40, together 0xC5. Clearing them from 0xFFFFFFFF
    // leaves 0xFFFFFF3A.
    EXPECT_EQ(specular, 0xFFFFFF3Au);
    EXPECT_EQ(kx::passMaskUnion(kx::kPassIncandescence, kx::kPassShadow), 0xC0u);
    // One shared bit is enough: specular is still in the mask although diffuse was removed. An
    // empty selection matches nothing, not even the full mask.
    EXPECT_TRUE(kx::passMaskTest(specular, kx::kPassSpecular | kx::kPassDiffuse));
    EXPECT_FALSE(kx::passMaskTest(specular, kx::kPassDiffuse));
    EXPECT_FALSE(kx::passMaskTest(kx::kPassAll, kx::kPassNone));

    struct Row {
        uint32_t mask;
        unsigned index;
    };
    // The index rounds up to the next power of two: 3 gives 2 because 4 is 1 << 2, and 0x101 gives
    // 9. Masks above 0x40000000 give 0, the same answer as for 0 and 1, so an index of 0 does not
    // identify the mask.
    const Row rows[] = {{0, 0},         {1, 0},           {2, 1},           {3, 2},
                        {0x100, 8},     {0x101, 9},       {0x40000000, 30}, {0x40000001, 0},
                        {0x80000000, 0}, {0xFFFFFFFF, 0}};
    for (const Row& row : rows) EXPECT_EQ(kx::passBitIndex(row.mask), row.index) << std::hex << row.mask;
}

} // namespace
