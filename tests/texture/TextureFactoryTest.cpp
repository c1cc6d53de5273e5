// The texture factory: the reader registry and its warnings, name
// splitting, sharing of loaded chains by (file, options), mip chains and
// lookup kinds, and the factory as the image-based light's image source.
#include "texture/TextureFactory.h"
#include "TextureTestSupport.h"

#include "config/EnvironmentSettings.h"
#include "lights/KDHDRLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>

namespace {

using kx::Color;
using kx::Vec2;
using texturetest::CapturedLog;
using texturetest::PatternFactory;

// Within a 4 x 4 pattern, red and green run from 0 to 3/16 and blue stays at 0.5, so a sample
// taken off row 0 has some green in it. The sharing test relies on that.
Color gradient(int x, int y) { return Color(float(x) / 16, float(y) / 16, 0.5f, 1); }

// A host prefix at the very start becomes the extension and is cut from the reader name, and the
// dot in "shader1.outColor" is then ignored. With "x/" in front, "://" has no special meaning and
// the text after the dot counts. That text may contain a slash, as in "v2/image", and a name
// without a dot is its own extension. Letter case is kept here.
TEST(TextureFactory, SplitsHostNamesOnlyAtTheStart) {
    const struct {
        const char* name;
        const char* reader;
        const char* extension;
    } cases[] = {
        {"vexa://shader1.outColor", "shader1.outColor", "vexa"},
        {"x/vexa://y.tif", "x/vexa://y.tif", "tif"},
        {"dir.v2/image", "dir.v2/image", "v2/image"},
        {"noextension", "noextension", "noextension"},
        {"IMAGE.PNG", "IMAGE.PNG", "PNG"},
    };
    for (const auto& c : cases) {
        std::string reader, extension;
        kx::TextureFactory::splitTextureName(c.name, reader, extension);
        EXPECT_EQ(reader, c.reader) << c.name;
        EXPECT_EQ(extension, c.extension) << c.name;
    }
}

TEST(TextureFactory, RegistryIsCaseBlindAndWarnsOnDuplicatesAndUnknownExtensions) {
    kx::TextureFactory factory(nullptr);
    // The factory keeps a reader it accepts, so the test never deletes this one and only uses the
    // raw pointer to read its counters.
    auto* fake = new PatternFactory(2, 2, gradient);
    ASSERT_TRUE(factory.registerReader("Fake", fake));
    {
        CapturedLog log;
        // A refused reader stays with the caller. That is why one object can be offered twice and
        // is still freed here by the unique_ptr.
        auto refused = std::make_unique<PatternFactory>(2, 2, gradient);
        EXPECT_FALSE(factory.registerReader("FAKE", refused.get()));
        // "png" is taken although the test never registered it: a new factory already has a reader
        // for it.
        EXPECT_FALSE(factory.registerReader("png", refused.get()));
        const std::string text = log.text();
        EXPECT_NE(text.find("Image reader for extension fake already registered"), std::string::npos);
        EXPECT_NE(text.find("Image reader for extension png already registered"), std::string::npos);
    }
    // Case is folded only to find the reader; the reader itself receives the name exactly as it
    // was passed.
    for (const char* name : {"IMAGE.FAKE", "image.fake", "image.Fake"}) {
        kx::ImageFormatInfo info;
        std::unique_ptr<kx::ImageReader> reader(factory.createReader(name, "", "", "", "", info));
        EXPECT_TRUE(reader) << name;
        EXPECT_EQ(fake->lastName, name);
    }
    EXPECT_EQ(fake->created, 3);
    {
        CapturedLog log;
        kx::ImageFormatInfo info;
        // Without a dot the whole name serves as extension, so the warning quotes "some/file" in
        // lower case.
        EXPECT_EQ(factory.createReader("Some/File", "", "", "", "", info), nullptr);
        EXPECT_EQ(factory.createTexture("IMAGE.XYZ", 2, "", "", "", "", false), nullptr);
        const std::string text = log.text();
        EXPECT_NE(text.find("No image reader for extension some/file registered"), std::string::npos);
        EXPECT_NE(text.find("No image reader for extension xyz registered"), std::string::npos);
    }
}

TEST(TextureFactory, ChainsAreSharedByFileAndOptionsOnly) {
    kx::TextureFactory factory(nullptr);
    auto* fake = new PatternFactory(4, 4, gradient);
    ASSERT_TRUE(factory.registerReader("fake", fake));
    // Each call returns a separate texture owned by the caller; what may be shared is the chain of
    // levels beneath it.
    auto make = [&](const std::string& name, const std::string& s1, const std::string& s4 = "") {
        return std::unique_ptr<kx::KXTexture>(factory.createTexture(name, 2, s1, "", "", s4, false));
    };
    auto first = make("a.fake", "");
    auto again = make("a.fake", "");
    // The pattern counts the readers it creates, so a count still at 1 after two textures shows
    // that the second one reused the loaded chain.
    EXPECT_EQ(fake->created, 1);
    auto otherAlpha = make("a.fake", "", "alphaLayer");
    EXPECT_EQ(fake->created, 2);
    // File "d" with first option "e.fake|" and file "d|e.fake" without
    // options would share the key "d|e.fake||||" made by concatenation.
    auto* plain = new PatternFactory(4, 4, [](int, int) { return Color(1, 0, 0, 1); });
    // The name "d" has no dot and is therefore its own extension, which lets a bare "d" reach this
    // reader while "d|e.fake" goes to the other one.
    ASSERT_TRUE(factory.registerReader("d", plain));
    auto glued1 = make("d", "e.fake|");
    auto glued2 = make("d|e.fake", "");
    EXPECT_EQ(plain->created, 1);
    EXPECT_EQ(fake->created, 3);
    Color red, other;
    // Kind 2 with zero derivatives samples level zero at 4 * 0.5 - 0.5 = 1.5, so the gradient
    // gives a green of 1.5/16, about 0.094, and the plain red pattern gives 0. A chain shared by
    // mistake would make the two agree.
    glued1->lookup(red, Vec2<float>(0.5f, 0.5f), Vec2<float>(0, 0), Vec2<float>(0, 0));
    glued2->lookup(other, Vec2<float>(0.5f, 0.5f), Vec2<float>(0, 0), Vec2<float>(0, 0));
    EXPECT_EQ(red.g, 0.0f);
    EXPECT_NE(other.g, 0.0f);
}

TEST(TextureFactory, FailedOpenStoresNothingAndIsRetried) {
    kx::TextureFactory factory(nullptr);
    auto* fake = new PatternFactory(4, 4, gradient);
    ASSERT_TRUE(factory.registerReader("fake", fake));
    fake->fail = true;
    EXPECT_EQ(factory.createTexture("a.fake", 0, "", "", "", "", false), nullptr);
    fake->fail = false;
    std::unique_ptr<kx::KXTexture> texture(factory.createTexture("a.fake", 0, "", "", "", "", false));
    EXPECT_TRUE(texture);
    // The failed attempt counts as well, so 2 means that the second call went back to the reader
    // instead of returning a remembered failure.
    EXPECT_EQ(fake->created, 2);
    EXPECT_NE(factory.getBlackTexture(), nullptr);
}

// The level sizes of the chain behind a lookup.
std::vector<Vec2<int>> chainSizes(const kx::KXTexture& texture) {
    std::vector<Vec2<int>> sizes;
    const auto* chain = dynamic_cast<const kx::ChainTexture*>(&texture);
    // This has to be EXPECT, since ASSERT cannot be used in a function that returns a value. After
    // a failed cast the loop starts at null and the list stays empty.
    EXPECT_TRUE(chain);
    for (kx::TexelBuffer* level = chain ? chain->getLevelZero() : nullptr; level; level = level->getNextLevel())
        sizes.push_back(level->getSize());
    return sizes;
}

TEST(TextureFactory, MipChainsHalveRoundingUpDownToOneTexel) {
    // Each side n becomes (n + 1) / 2 in integers: 5 x 3 gives 3 x 2, then 2 x 1, then 1 x 1. A
    // side that has reached 1 stays there while the other goes on shrinking.
    const struct {
        int w, h;
        std::vector<Vec2<int>> sizes;
    } cases[] = {
        {1, 1, {{1, 1}}},
        {5, 3, {{5, 3}, {3, 2}, {2, 1}, {1, 1}}},
        {8, 2, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {1, 6, {{1, 6}, {1, 3}, {1, 2}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Every case needs its own factory, because a second registration of "fake" would be
        // refused and "t.fake" is the same name each time.
        kx::TextureFactory factory(nullptr);
        // 16-bit integer source: the finest level keeps 16-bit integers,
        // the coarser ones are half.
        ASSERT_TRUE(factory.registerReader("fake", new PatternFactory(c.w, c.h, gradient, 16, false, false, false)));
        std::unique_ptr<kx::KXTexture> texture(factory.createTexture("t.fake", kx::kLookupSimple, "", "", "", "", false));
        ASSERT_TRUE(texture);
        EXPECT_EQ(chainSizes(*texture), c.sizes);
        EXPECT_TRUE(texture->isHighPrecision());
        EXPECT_EQ(texture->getSize(), c.sizes[0]);
    }
}

TEST(TextureFactory, LookupKindsMapToTheirClasses) {
    kx::TextureFactory factory(nullptr);
    ASSERT_TRUE(factory.registerReader("fake", new PatternFactory(4, 4, gradient, 8)));
    auto kindOf = [&](int kind) {
        std::unique_ptr<kx::KXTexture> t(factory.createTexture("k.fake", kind, "", "", "", "", false));
        // "none" matches no class name, so a null texture fails the comparison instead of being
        // dereferenced.
        if (!t) return std::string("none");
        // Applied to a reference to a polymorphic class, typeid gives the class of the actual
        // object.
        const kx::KXTexture& texture = *t;
        return std::string(typeid(texture).name());
    };
    EXPECT_EQ(kindOf(0), typeid(kx::SimpleTexture).name());
    EXPECT_EQ(kindOf(1), typeid(kx::EWATexture).name());
    EXPECT_EQ(kindOf(2), typeid(kx::MipMapTexture).name());
    EXPECT_EQ(kindOf(3), typeid(kx::AnisoTexture).name());
    EXPECT_EQ(kindOf(4), typeid(kx::PrepassMipMapTexture).name());
    // A kind outside 0 to 4 falls back to the mip-mapped lookup, the same as kind 2.
    EXPECT_EQ(kindOf(9), typeid(kx::MipMapTexture).name());
    std::unique_ptr<kx::KXTexture> eight(factory.createTexture("k.fake", 0, "", "", "", "", false));
    EXPECT_FALSE(eight->isHighPrecision());
}

} // namespace

namespace {

// The factory as the image-based light's image source: the probe comes
// through the reader registered for its extension, row 0 the bottom row.
TEST(TextureFactory, IsTheImageSourceOfTheImageBasedLight) {
    kx::TextureFactory factory(nullptr);
    // Bright bottom half: the single sublight's colour is what those rows
    // weigh, and its centre still points at the horizon.
    auto* fake = new PatternFactory(4, 4, [](int, int y) { return y < 2 ? Color(2, 2, 2, 1) : Color(0, 0, 0, 1); });
    ASSERT_TRUE(factory.registerReader("probe", fake));
    kx::EnvironmentSettings settings;
    settings.iblSamples.set(1);
    settings.iblImageFile.set("sky.probe");
    const kx::KDHDRLight light(1, settings, &factory, nullptr);
    EXPECT_EQ(fake->lastName, "sky.probe");
    EXPECT_EQ(light.getWidth(), 4);
    // The size is asserted because element 0 is read next. Row 0 weighs nothing and row 1 adds
    // four texels of 2 * sin(pi / 4), which over 16 texels makes about 0.354.
    ASSERT_EQ(light.getSublights().size(), 1u);
    // Rows 0 and 1 weigh sin(0) and sin(pi / 4).
    EXPECT_NEAR(light.getSublights()[0].colour.r, 2.0f * 4.0f * std::sin(0.78539816f) / 16.0f, 1e-6f);

    // The log has to be captured before the light is built, since the image is read in its
    // constructor. An unknown extension brings one message from the factory and another from the
    // light, which ends up with width 0.
    CapturedLog log;
    settings.iblImageFile.set("sky.xyz");
    const kx::KDHDRLight missing(2, settings, &factory, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("No image reader for extension xyz registered"), std::string::npos) << text;
    EXPECT_NE(text.find("Error reading IBL lightprobe"), std::string::npos) << text;
    EXPECT_EQ(missing.getWidth(), 0);
}

} // namespace
