// Mirror and glossy reflection of the reflective materials.
#include "MaterialTest.h"

#include "convert/materials/VexaReflectiveNode.h"

namespace materialtest {
namespace {

// Checks how reflective materials turn a reflection into rays: how many samples a glossy lobe
// gets, when a single mirror ray or the environment takes their place, and what a connected
// reflection colour supplies. The tests convert a host material from a script, call the reflection
// methods of its outColor node on a hand-made Shot, and read the ray counter. The counter adds up
// across calls within a test, so it has to be reset before each new count.
class VexaReflectiveNodeTest : public MaterialTest {
protected:
    // If the outColor node has another type, the reference cast throws std::bad_cast, so the test
    // stops here and not at a puzzling ray count. The block must publish outColor, since its node
    // is dereferenced at once.
    static const kx::VexaReflectiveNode& node(kx::ShaderBlock& block) {
        return dynamic_cast<const kx::VexaReflectiveNode&>(*block.getOutputNode("outColor"));
    }
    static std::string glossy(const std::string& name, int maximumRays) {
        const std::string n = name + ".";
        // Each attribute has to be added before setAttr can reach it. kxrGlossyAngle is added but
        // keeps its default, so besides the name the ray limit is the one setting a caller varies.
        return "addAttr -ln kxrGlossyReflections -at bool " + name + "; setAttr " + n + "kxrGlossyReflections 1;" +
               "addAttr -ln kxrGlossySharpness -at float " + name + "; setAttr " + n + "kxrGlossySharpness 200;" +
               "addAttr -ln kxrGlossyAngle -at float " + name + ";" + "addAttr -ln kxrGlossyMaximumRays -at long " +
               name + "; setAttr " + n + "kxrGlossyMaximumRays " + std::to_string(maximumRays) + ";";
    }
    // Sums both ray types, so a test that counts samples need not know under which type a glossy
    // sample is filed.
    [[nodiscard]] uint32_t reflectionRays() const { return raysOf(kx::RayReflection) + raysOf(kx::RayGlossyReflection); }
};

TEST(GlossySampleCount, FallsWithTheLobesLuminanceAndKeepsOneRay) {
    struct Case {
        float lambda;
        double cap;
        int expected;
    };
    // The expected counts fit lambda times the cap, with the cap held at 999, rounded down and
    // raised to at least 1: 0.5 * 999 = 499.5 gives 499. NaN and a negative cap must end at 1 as
    // well.
    const Case cases[] = {{1.0f, 1.0, 1},     {1.0f, 2.0, 2},  {1.0f, 3.0, 3},         {1.0f, 4.0, 4},
                          {0.5f, 1e9, 499},   {1.0f, 1e9, 999}, {0.0005f, 100.0, 1}, {0.0f, 100.0, 1},
                          {std::nanf(""), 4.0, 1}, {1.0f, -3.0, 1}};
    for (const Case& c : cases) EXPECT_EQ(kx::glossySampleCount(c.lambda, c.cap), c.expected) << c.lambda << " " << c.cap;
}

TEST_F(VexaReflectiveNodeTest, GlossyReflectionSendsOneRayPerSampleInGridThenPlainOrder) {
    addQuad(3.0f, 50.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    for (int n = 1; n <= 5; ++n) {
        const std::string name = "mat" + std::to_string(n);
        kx::ShaderBlock& block = material("phong", name, glossy(name, n));
        ASSERT_TRUE(node(block).glossyOn());
        EXPECT_EQ(node(block).getGlossyCap(), n);
        renderContext->getRayCounter().reset();
        // A copy taken before the shot, so drawing from it leaves the renderer's own sequence
        // alone. With n = 3 the copy is moved on by six draws, and both generators must then give
        // the same next number.
        kx::MersenneTwister expected = renderContext->random;
        Shot shot(renderContext.get(), V3(0, 0, -1));
        (void)node(block).reflect(shot.context, V3(0, 0, 1), colorWhite);
        EXPECT_EQ(reflectionRays(), static_cast<uint32_t>(n)) << n;
        // Two draws per sample, grid or plain.
        for (int draw = 0; draw < 2 * n; ++draw) (void)expected.nextFloatClamped();
        EXPECT_EQ(renderContext->random.nextUInt(), expected.nextUInt()) << n;
    }
    // A weak lobe (lambda times the cap 0.5) still sends one ray.
    kx::ShaderBlock& block = material("phong", "weak", glossy("weak", 100));
    renderContext->getRayCounter().reset();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    (void)node(block).reflect(shot.context, V3(0, 0, 1), kx::Color(0.005f, 0.005f, 0.005f, 1));
    EXPECT_EQ(reflectionRays(), 1u);
}

TEST_F(VexaReflectiveNodeTest, GlossyOffOrUnsetIsOneMirrorRay) {
    addQuad(3.0f, 50.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    kx::ShaderBlock& plain = material("blinn", "plain");
    // The flag goes back to 0 after glossy() has set it to 1, so the other glossy attributes,
    // among them a limit of 8, are present and must have no effect.
    kx::ShaderBlock& off = material("blinn", "off", glossy("off", 8) + "setAttr off.kxrGlossyReflections 0;");
    EXPECT_FALSE(node(plain).glossyOn());
    EXPECT_FALSE(node(off).glossyOn());
    Shot shot(renderContext.get(), V3(0, 0, -1));
    (void)node(off).reflect(shot.context, V3(0, 0, 1), colorWhite);
    EXPECT_EQ(raysOf(kx::RayReflection), 1u);
    EXPECT_EQ(raysOf(kx::RayGlossyReflection), 0u);
}

TEST_F(VexaReflectiveNodeTest, SecondaryReflectionLimitOfTwoActsAsOne) {
    addQuad(3.0f, 50.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    kx::ShaderBlock& block = material("phong", "mat", "setAttr mat.reflectionLimit 2;");
    struct Case {
        uint8_t depth;
        bool secondary;
        uint32_t rays;
    };
    // With limit 2 a primary reflection at depth 1 still sends its ray, while the secondary form
    // stops there as though the limit were 1.
    const Case cases[] = {{0, true, 1}, {1, true, 0}, {1, false, 1}};
    for (const Case& c : cases) {
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1), c.depth);
        const kx::Color seen = c.secondary ? node(block).reflectSecondary(shot.context, V3(0, 0, 1), colorWhite)
                                           : node(block).reflect(shot.context, V3(0, 0, 1), colorWhite);
        EXPECT_EQ(raysOf(kx::RayReflection), c.rays) << int(c.depth) << c.secondary;
        if (c.rays == 0) {
            EXPECT_GT(seen.luminance(), 0.0f); // the environment along the mirror direction
        }
    }
}

TEST_F(VexaReflectiveNodeTest, ConnectedReflectedColourBecomesTheReflectionEnvironment) {
    build();
    kx::ShaderBlock& constant = material("phong", "constant");
    EXPECT_EQ(node(constant).getReflectionEnvironment(), nullptr);
    kx::ShaderBlock& block = material("phong", "mat",
                                      "createNode lambert -n src; setAttr src.color 0 0 0;"
                                      "setAttr src.incandescence 0.2 0.4 0.6; connectAttr src.outColor mat.reflectedColor;");
    const kx::CustomEnvironmentShader* env = node(block).getReflectionEnvironment();
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->name, "mat_envShader");
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // The environment must apply the ray's weight to its colour: 0.2 * 0.5 = 0.1 in red and 0.6 *
    // 0.5 = 0.3 in blue. Alpha is still expected to be 1.
    shot.ray.weight = kx::Color(0.5f, 0.5f, 0.5f, 0.5f);
    expectColorNear(env->getColor(shot.context), kx::Color(0.1f, 0.2f, 0.3f, 1.0f));
}

} // namespace
} // namespace materialtest
