// The hardware shaders' GL texture cache in the host's headless view
// context: the default texture, keys shared by owners and slots, purging,
// normalised float images read back from GL, the 8-bit and host-image
// paths, size refusals, reloads by modification time and the view rules.
#include "hwshading/HwTextureCache.h"

#include "HostTestSupport.h"
#include "HwTextureTestFiles.h"
#include "support/CapturedOutput.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

using hwtest::Folder;
using hwtest::TexLevel;
using hwtest::ViewGL;
using kx::kxrHwTextureCache;
using Float4 = kxrHwTextureCache::Float4;

// Drives the process-wide texture cache through short spells in the view's GL context, then checks
// the results by reading textures back from GL. The helpers each enter the context for one
// operation and leave it again, so tests can also call the cache with no context held. Every test
// starts with a fresh cache, since tear-down destroys the instance. Expected formats follow what
// the driver offers, so the tests hold with and without float textures.
class HwTextureCacheTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Made outside any context, as a command run before any drawing makes it.
        (void)kxrHwTextureCache::instance();
    }
    // Batch mode is switched off first because it takes the view away, and the cache goes while
    // the host is still up to provide a context for deleting textures.
    void TearDown() override {
        vexahost::Session::setBatch(false);
        kxrHwTextureCache::destroyInstance();
        HostTest::TearDown();
    }
    // Looked up at each use: some tests destroy the instance midway, and a reference held across
    // that would dangle.
    static kxrHwTextureCache& cache() { return kxrHwTextureCache::instance(); }

    struct Acquired {
        bool ok = false;
        unsigned texture = 0;
        // No expected scale or bias is -7, so outputs that were never written can't pass for the
        // neutral 1 and 0.
        Float4 scale{-7, -7, -7, -7}, bias{-7, -7, -7, -7};
    };
    // An acquisition in the view's context, as a drawing makes it.
    static Acquired acquire(uint32_t owner, const std::string& slot, const std::string& path,
                            const std::string& rLayer = "") {
        ViewGL gl;
        // EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a
        // value.
        EXPECT_TRUE(gl.isCurrent());
        Acquired a;
        a.ok = cache().acquireTexture(owner, slot, path, rLayer, "", "", "", a.texture, a.scale, a.bias);
        return a;
    }
    // Tells whether GL still has a texture of this name. GL may hand a deleted name out again, so
    // a true result doesn't prove it is the same texture.
    static bool isTexture(unsigned name) {
        ViewGL gl;
        return name != 0 && glIsTexture(name) == GL_TRUE;
    }
    static TexLevel read(unsigned name, int level = 0) {
        ViewGL gl;
        return hwtest::readTexture(name, level);
    }
};

// Asks the context itself, so that expectations match the driver the tests run on.
bool floatTexturesOffered() {
    ViewGL gl;
    return kx::hasGLExtension("GL_ARB_texture_float");
}

TEST_F(HwTextureCacheTest, DefaultTextureIsBlackNearestRepeatAndOutlivesClear) {
    unsigned name = 0, again = 0;
    {
        ViewGL gl;
        ASSERT_TRUE(gl.isCurrent());
        cache().defaultTexture(name);
        cache().defaultTexture(again);
        EXPECT_EQ(again, name);
        const TexLevel level = hwtest::readTexture(name);
        EXPECT_EQ(level.width, 64);
        EXPECT_EQ(level.height, 64);
        EXPECT_EQ(level.format, GL_RGBA);
        // ASSERT stops at the first wrong value; otherwise a bad texture would report up to 64 *
        // 64 * 4 = 16384 failures.
        for (float v : level.texels) ASSERT_EQ(v, 0.0f);
        // GL reports width 0 for a level that was never defined. Starting at -1 shows up a query
        // that wrote nothing.
        GLint width1 = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width1);
        EXPECT_EQ(width1, 0) << "no mip levels";
        const std::vector<std::pair<GLenum, GLint>> parameters = {{GL_TEXTURE_MIN_FILTER, GL_NEAREST},
                                                                  {GL_TEXTURE_MAG_FILTER, GL_NEAREST},
                                                                  {GL_TEXTURE_WRAP_S, GL_REPEAT},
                                                                  {GL_TEXTURE_WRAP_T, GL_REPEAT}};
        // These queries read whichever texture is bound to GL_TEXTURE_2D, so they depend on the
        // binding left by the calls above.
        for (const auto& [parameter, want] : parameters) {
            GLint got = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, parameter, &got);
            EXPECT_EQ(got, want) << parameter;
        }
    }
    // Called after the scope above has given up the context, so clear has to find one for itself.
    EXPECT_TRUE(cache().clear());
    {
        ViewGL gl;
        cache().defaultTexture(again);
    }
    EXPECT_EQ(again, name);
    EXPECT_TRUE(isTexture(name));
    kxrHwTextureCache::destroyInstance();
    EXPECT_FALSE(isTexture(name));
}

// Owners, slots and keys over a sequence of acquisitions and releases: one
// texture per key, shared until the last slot lets go; a failing key never
// replaces a slot's texture and is never handed out.
TEST_F(HwTextureCacheTest, KeysAreSharedByOwnersAndSlotsAndPurgedWhenUnreferenced) {
    Folder folder;
    hwtest::writeSolidTga(folder.file("a.tga"), 2, 2, {255, 0, 0, 255});
    hwtest::writeSolidTga(folder.file("b.tga"), 2, 2, {0, 255, 0, 255});
    // Each step states the whole expected outcome, and the steps build on one another, so
    // inserting or moving one changes the counts of those after it.
    struct Step {
        const char* what;
        int owner; // negative: release that owner
        const char* slot;
        const char* file;
        bool ok;
        std::set<std::string> alive; // files whose textures exist afterwards
        size_t entries;
    };
    // A failed key gets an entry too, which is why missing.tga raises the count from 2 to 3
    // without a texture. Releasing owner 2 then takes away the last use of a.tga, and the purge
    // drops the failed entry with it: 3 becomes 1.
    const std::vector<Step> steps = {
        {"first use", 1, "ufColor", "a.tga", true, {"a.tga"}, 1},
        {"same owner, slot and key", 1, "ufColor", "a.tga", true, {"a.tga"}, 1},
        {"second owner on the key", 2, "ufColor", "a.tga", true, {"a.tga"}, 1},
        {"slot changes key, old one still used", 1, "ufColor", "b.tga", true, {"a.tga", "b.tga"}, 2},
        {"failing key keeps the slot", 1, "ufColor", "missing.tga", false, {"a.tga", "b.tga"}, 3},
        {"failed key again is still refused", 2, "ufBump", "missing.tga", false, {"a.tga", "b.tga"}, 3},
        {"last owner of a released", -2, "", "", true, {"b.tga"}, 1},
        {"another slot shares b", 1, "ufBump", "b.tga", true, {"b.tga"}, 1},
        {"a again after its purge", 1, "ufColor", "a.tga", true, {"a.tga", "b.tga"}, 2},
        {"slot back to b purges a", 1, "ufColor", "b.tga", true, {"b.tga"}, 1},
        {"everything released", -1, "", "", true, {}, 0},
    };
    // The latest texture name seen for each file, kept after its purge so that its deletion can be
    // checked.
    std::map<std::string, unsigned> names;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.owner < 0) {
            // Releasing may delete textures, so it happens with the view's context current.
            ViewGL gl;
            cache().releaseOwner(uint32_t(-step.owner));
        } else {
            const Acquired a = acquire(uint32_t(step.owner), step.slot, folder.file(step.file));
            EXPECT_EQ(a.ok, step.ok);
            if (a.ok) {
                auto known = names.find(step.file);
                // Names are compared only while the earlier texture exists; after a purge the file
                // is loaded again and may get another name.
                if (known != names.end() && isTexture(known->second)) {
                    EXPECT_EQ(a.texture, known->second) << "one texture per key";
                }
                names[step.file] = a.texture;
            } else {
                EXPECT_EQ(a.texture, 0u) << "outputs untouched";
            }
        }
        EXPECT_EQ(cache().entryCount(), step.entries);
        // A purged name that GL reused for another file would look alive here. The steps avoid
        // that by loading no other file while one is purged.
        for (const auto& [file, name] : names) EXPECT_EQ(isTexture(name), step.alive.count(file) == 1) << file;
    }
}

TEST_F(HwTextureCacheTest, KnownKeysTouchNoFile) {
    Folder folder;
    const std::string path = folder.file("once.tga");
    hwtest::writeSolidTga(path, 2, 2, {10, 20, 30, 255});
    const Acquired first = acquire(7, "ufColor", path);
    ASSERT_TRUE(first.ok);
    // With the file gone, only the cache can answer, both for the owner that loaded it and for a
    // new owner and slot.
    std::filesystem::remove(path);
    for (const auto& [owner, slot] : std::vector<std::pair<uint32_t, std::string>>{{7, "ufColor"}, {8, "ufSpec"}}) {
        const Acquired again = acquire(owner, slot, path);
        EXPECT_TRUE(again.ok) << owner;
        EXPECT_EQ(again.texture, first.texture) << owner;
    }
    // The empty path is refused without leaving an entry, unlike a missing file, so the count
    // stays at 1.
    EXPECT_FALSE(acquire(7, "ufColor", "").ok) << "an empty path";
    EXPECT_EQ(cache().entryCount(), 1u);
}

// Per channel: the stored texel t and the file's value v agree through
// v = (t - bias) * scale; flat channels are shifted by their minimum.
TEST_F(HwTextureCacheTest, FloatImagesAreNormalisedPerChannel) {
    Folder folder;
    const bool floats = floatTexturesOffered();
    if (const char* overridden = std::getenv("MESA_EXTENSION_OVERRIDE");
        overridden && std::strstr(overridden, "-GL_ARB_texture_float")) {
        EXPECT_FALSE(floats) << "the override hides float textures";
    }
    // 1.0 as RGBE (128, 128, 128, 129) is (128 + 0.5) / 256 * 2 per channel.
    const float one = 128.5f / 128.0f, half = 128.5f / 256.0f;
    // RGBE has no alpha, so the expected fourth channel is the luminance of the other three. The
    // weights add up to 1, so for these greys it equals the colour up to rounding.
    const float lumOne = 0.299f * one + 0.587f * one + 0.114f * one;
    const float lumHalf = 0.299f * half + 0.587f * half + 0.114f * half;
    // Scale and bias are what the shader needs to undo the normalisation; values and stored are
    // the two ends of that mapping.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        int width;
        std::vector<float> values; // RGBA per texel, as the file holds them
        Float4 scale, bias;
        std::vector<float> stored; // RGBA per texel after normalisation
    };
    // In spread.exr red runs from 0.5 to 2.5, so scale is 2 and bias is -0.5 / 2 = -0.25; 2.5 is
    // stored as 2.5 / 2 - 0.25 = 1. Alpha is 1 in both texels, a range of zero, so scale stays 1
    // and bias -1 stores it as 0.
    const std::vector<Case> cases = {
        {"spread.exr",
         [](const std::string& p) { hwtest::writeExr(p, 2, 1, {0.5f, -1, 0, 1, 2.5f, 1, 1, 1}); },
         2,
         {0.5f, -1, 0, 1, 2.5f, 1, 1, 1},
         {2, 2, 1, 1},
         {-0.25f, 0.5f, 0, -1},
         {0, 0, 0, 0, 1, 1, 1, 0}},
        {"unit.exr",
         [](const std::string& p) { hwtest::writeExr(p, 4, 1, {0, 1, 0, 0, 0.25f, 0.75f, 1, 1, 0.75f, 0.25f, 0.5f, 0.5f, 1, 0, 0, 1}); },
         4,
         {0, 1, 0, 0, 0.25f, 0.75f, 1, 1, 0.75f, 0.25f, 0.5f, 0.5f, 1, 0, 0, 1},
         {1, 1, 1, 1},
         {0, 0, 0, 0},
         {0, 1, 0, 0, 0.25f, 0.75f, 1, 1, 0.75f, 0.25f, 0.5f, 0.5f, 1, 0, 0, 1}},
        {"single.exr",
         [](const std::string& p) { hwtest::writeExr(p, 1, 1, {3, 0.5f, -2, 1}); },
         1,
         {3, 0.5f, -2, 1},
         {1, 1, 1, 1},
         {-3, -0.5f, 2, -1},
         {0, 0, 0, 0}},
        {"layered.exr",
         [](const std::string& p) {
             hwtest::writeExr(p, 2, 1, {0, 0, 0, 1, 4, 2, 1, 1}, {"diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"});
         },
         2,
         {0, 0, 0, 1, 4, 2, 1, 1},
         {4, 2, 1, 1},
         {0, 0, 0, -1},
         {0, 0, 0, 0, 1, 1, 1, 0}},
        {"deep.tif",
         [](const std::string& p) {
             // A fatal assertion in a lambda leaves only the lambda. The test goes on to acquire
             // the file, and stops there if that fails.
             ASSERT_TRUE(hwtest::writeTiff<uint16_t>(p, 2, 1, {0, 32768, 16384, 65535, 65535, 32768, 49152, 0}));
         },
         2,
         {0, 32768 / 65535.0f, 16384 / 65535.0f, 1, 1, 32768 / 65535.0f, 49152 / 65535.0f, 0},
         {1, 1, 0.5f, 1},
         {0, -32768 / 65535.0f, -0.5f, 0},
         {0, 0, 0, 1, 1, 0, 1, 0}},
        {"light.HDR",
         [](const std::string& p) { hwtest::writeHdr(p, 2, 1, {128, 128, 128, 129, 128, 128, 128, 128}); },
         2,
         {one, one, one, lumOne, half, half, half, lumHalf},
         {one - half, one - half, one - half, lumOne - lumHalf},
         {-half / (one - half), -half / (one - half), -half / (one - half), -lumHalf / (lumOne - lumHalf)},
         {1, 1, 1, 1, 0, 0, 0, 0}},
    };
    // A new owner per case keeps the earlier textures in use, so no case sees a recycled name.
    uint32_t owner = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        c.write(path);
        const Acquired a = acquire(owner++, "ufColor", path, std::string(c.name) == "layered.exr" ? "diffuse" : "");
        ASSERT_TRUE(a.ok);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(a.scale[ch], c.scale[ch], 1e-5f) << "channel " << ch;
            EXPECT_NEAR(a.bias[ch], c.bias[ch], 1e-5f) << "channel " << ch;
        }
        const TexLevel level = read(a.texture);
        EXPECT_EQ(level.format, floats ? GL_RGBA16F_ARB : GL_RGBA);
        ASSERT_EQ(level.width, c.width);
        ASSERT_EQ(level.texels.size(), c.stored.size());
        // Without float textures a value is rounded to the nearest of 255 steps, an error of up to
        // half a step, about 0.002. Half floats need only 0.001.
        const float tolerance = floats ? 1e-3f : 0.5f / 255.0f + 1e-6f;
        for (size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_NEAR(level.texels[i], c.stored[i], tolerance) << "float " << i;
            const size_t ch = i % 4;
            // Undoing the normalisation multiplies the storage error by the scale, so the
            // tolerance grows with it: red in layered.exr, with scale 4, may be off four times as
            // far.
            EXPECT_NEAR((level.texels[i] - a.bias[ch]) * a.scale[ch], c.values[i], tolerance * a.scale[ch] + 1e-5f)
                << "float " << i << " restored";
        }
        // Level 1 halves the width, 4 to 2 and 2 to 1. A one-texel image has no further level to
        // check.
        if (c.width > 1) {
            EXPECT_EQ(read(a.texture, 1).width, c.width / 2) << "mip levels built";
        }
    }
}

// 8-bit files: Targa (by extension, in any case), TIFF, and files without a
// reader through the host's image class; never normalised, never float.
TEST_F(HwTextureCacheTest, EightBitFilesKeepTheirValues) {
    Folder folder;
    // The two texels differ in every channel, so swapped channels or reversed texels would show
    // up.
    const std::vector<uint8_t> pixels = {255, 128, 0, 255, 0, 64, 255, 32};
    hwtest::writeTga(folder.file("upper.TGA"), 2, 1, pixels);
    ASSERT_TRUE(hwtest::writeTiff<uint8_t>(folder.file("bytes.tiff"), 2, 1, pixels));
    ASSERT_TRUE(hwtest::writePng(folder.file("plain.png"), 2, 1, pixels));
    ASSERT_TRUE(hwtest::writePng(folder.file("noextension"), 2, 1, pixels));
    hwtest::writeTga(folder.file("targa.png"), 2, 1, pixels);
    uint32_t owner = 1;
    for (const char* name : {"upper.TGA", "bytes.tiff", "plain.png", "noextension"}) {
        SCOPED_TRACE(name);
        const Acquired a = acquire(owner++, "ufColor", folder.file(name));
        ASSERT_TRUE(a.ok);
        // The neutral scale and bias must be written even though nothing is normalised; the -7
        // defaults would fail here.
        EXPECT_EQ(a.scale, (Float4{1, 1, 1, 1}));
        EXPECT_EQ(a.bias, (Float4{0, 0, 0, 0}));
        const TexLevel level = read(a.texture);
        EXPECT_EQ(level.format, GL_RGBA);
        ASSERT_EQ(level.texels.size(), pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(level.texels[i], pixels[i] / 255.0f, 1e-6f) << i;
    }
    // The host's image class reads no Targa: the extension chooses the reader.
    EXPECT_FALSE(acquire(owner, "ufColor", folder.file("targa.png")).ok);
}

// A cache that looked for float support when it was made would have had no context to ask and
// would settle on GL_RGBA, failing here wherever the driver offers float textures.
TEST_F(HwTextureCacheTest, FloatTexturesAreDecidedInTheFirstContext) {
    // The fixture made the cache with no context current.
    Folder folder;
    hwtest::writeExr(folder.file("f.exr"), 2, 1, {0, 0, 0, 0, 2, 2, 2, 2});
    const Acquired a = acquire(1, "ufColor", folder.file("f.exr"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(read(a.texture).format, floatTexturesOffered() ? GL_RGBA16F_ARB : GL_RGBA);
}

TEST_F(HwTextureCacheTest, RefusesImageSizesTheBufferOrGLCannotTake) {
    struct Case {
        long long width, height, maxSize;
        const char* message;
    };
    // The product of two such sides is 2^80, beyond 64 bits. Those cases also raise the GL limit
    // above the image's sides, so that only the memory check can refuse them.
    const long long big = 1ll << 40;
    // The limits are tested one past the edge: 16385 against 16384 in each direction, and a width
    // of 2^31, one more than a signed 32-bit int can hold.
    const std::vector<Case> cases = {
        {0, 4, 16384, "has no pixels (0 x 4)"},
        {4, -1, 16384, "has no pixels (4 x -1)"},
        {16385, 1, 16384, "is 16385 x 1 pixels, larger than the GL texture limit of 16384"},
        {1, 16385, 16384, "larger than the GL texture limit"},
        {big, big, big * 2, "too large to load"},
        {1ll << 31, 1, 1ll << 40, "too large to load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Starts as true, so the refusal has to come from the call.
        bool ok = true;
        const std::string out = testsupport::captureOutput(
            [&] { ok = kx::checkTextureSize("/in/some.exr", c.width, c.height, c.maxSize); });
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find("/in/some.exr"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // A side equal to the limit is still accepted, in both directions at once.
    EXPECT_TRUE(kx::checkTextureSize("x", 16384, 16384, 16384));

    // Through a file one texel wider than the context allows.
    Folder folder;
    GLint maxSize = 0;
    {
        ViewGL gl;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    }
    // Stays 0 if the query failed, and the file below would then be one texel wide and load
    // without complaint.
    ASSERT_GT(maxSize, 0);
    const std::string wide = folder.file("wide.tga");
    // Targa keeps its width in 16 bits, so this needs a GL limit below 65535.
    hwtest::writeSolidTga(wide, maxSize + 1, 1, {1, 2, 3, 4});
    Acquired a;
    const std::string out = testsupport::captureOutput([&] { a = acquire(1, "ufColor", wide); });
    EXPECT_FALSE(a.ok);
    EXPECT_NE(out.find(wide + " is " + std::to_string(maxSize + 1) + " x 1 pixels"), std::string::npos) << out;
}

// Updates reload a file only when its modification time changed; a file
// that fails to decode keeps the last image and is skipped until it changes.
TEST_F(HwTextureCacheTest, UpdatesReloadChangedFilesOnly) {
    Folder folder;
    const std::string path = folder.file("c.tga");
    hwtest::writeSolidTga(path, 2, 2, {255, 0, 0, 255});
    // Times are set by hand because writes in quick succession could otherwise share a timestamp,
    // or differ when the step wants them equal.
    hwtest::setModificationTime(path, 1000000);
    const Acquired a = acquire(1, "ufColor", path);
    ASSERT_TRUE(a.ok);
    // Reads GL anew at each call. The name is the one from the first acquisition, so a reload must
    // fill the same texture rather than make another.
    const auto red = [&] { return read(a.texture).texels.at(0); };

    // The file is rewritten at every step; whether the new bytes are noticed depends on the time
    // alone.
    struct Step {
        const char* what;
        std::vector<uint8_t> colour; // empty: damaged bytes
        time_t time;
        bool all; // updateAll, else updateTexture
        float redAfter;
    };
    // Red stays 1 while the time stays 1000000, although the file is already blue, and falls to 0
    // at 1000100. The damaged file's time is remembered despite the failure, so the mended file
    // with time 1000200 is passed over and red reaches 128 / 255 only at 1000300.
    const std::vector<Step> steps = {
        {"same time, new pixels", {0, 0, 255, 255}, 1000000, true, 1},
        {"same time, one texture", {0, 0, 255, 255}, 1000000, false, 1},
        {"new time", {0, 0, 255, 255}, 1000100, false, 0},
        {"damaged file", {}, 1000200, true, 0},
        {"mended at the damaged file's time", {128, 0, 0, 255}, 1000200, true, 0},
        {"mended later", {128, 0, 0, 255}, 1000300, true, 128 / 255.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.colour.empty())
            hwtest::writeBytes(path, {1, 2, 3});
        else
            hwtest::writeSolidTga(path, 2, 2, step.colour);
        hwtest::setModificationTime(path, step.time);
        const int refreshes = vexahost::Session::viewRefreshes();
        if (step.all)
            EXPECT_TRUE(cache().updateAll());
        else
            EXPECT_TRUE(cache().updateTexture(path, "", "", "", ""));
        // One refresh is expected per update call, even when no file was reloaded.
        EXPECT_EQ(vexahost::Session::viewRefreshes(), refreshes + 1);
        EXPECT_NEAR(red(), step.redAfter, 1e-6f);
        EXPECT_TRUE(acquire(1, "ufColor", path).ok) << "the last image stays";
    }
    // The same path with another layer was never acquired, so there is no entry to update.
    EXPECT_FALSE(cache().updateTexture(path, "other", "", "", "")) << "the layers are part of the key";
}

// Acquiring alone does not retry a failed key. The failed entry remembers the key, and an explicit
// update finds it there and loads the file that has since appeared.
TEST_F(HwTextureCacheTest, AnUpdateLoadsAKeyWhoseFirstLoadFailed) {
    Folder folder;
    const std::string path = folder.file("late.tga");
    EXPECT_FALSE(acquire(1, "ufColor", path).ok);
    hwtest::writeSolidTga(path, 2, 2, {0, 255, 0, 255});
    EXPECT_TRUE(cache().updateTexture(path, "", "", "", ""));
    const Acquired a = acquire(2, "ufColor", path);
    ASSERT_TRUE(a.ok);
    // Index 1 is the green channel of the first texel.
    EXPECT_NEAR(read(a.texture).texels.at(1), 1.0f, 1e-6f);
}

// Without a view (batch) the operations that need one touch neither GL nor
// the maps and refresh nothing.
TEST_F(HwTextureCacheTest, WithoutAViewNothingChanges) {
    Folder folder;
    const std::string path = folder.file("kept.tga");
    hwtest::writeSolidTga(path, 2, 2, {255, 0, 0, 255});
    hwtest::setModificationTime(path, 2000000);
    const Acquired a = acquire(1, "ufColor", path);
    ASSERT_TRUE(a.ok);
    hwtest::writeSolidTga(path, 2, 2, {0, 0, 0, 255});
    // The file is now black and newer, so an update that got through in batch mode would turn the
    // texel's red from 1 to 0.
    hwtest::setModificationTime(path, 2000100);

    vexahost::Session::setBatch(true);
    const int refreshes = vexahost::Session::viewRefreshes();
    // The return values differ: updating a single texture reports failure without a view, while
    // updating all and clearing report success with nothing done.
    EXPECT_FALSE(cache().updateTexture(path, "", "", "", ""));
    EXPECT_TRUE(cache().updateAll());
    EXPECT_TRUE(cache().clear());
    EXPECT_EQ(vexahost::Session::viewRefreshes(), refreshes);
    EXPECT_EQ(cache().entryCount(), 1u);
    // The checks below enter the view's context, so the view has to be back first.
    vexahost::Session::setBatch(false);

    EXPECT_TRUE(isTexture(a.texture));
    EXPECT_NEAR(read(a.texture).texels.at(0), 1.0f, 1e-6f) << "not reloaded";
    // The key is still known, so this hands out the old texture and does not look at the changed
    // file.
    const Acquired again = acquire(1, "ufColor", path);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.texture, a.texture);
}

TEST_F(HwTextureCacheTest, TeardownDeletesEveryTexture) {
    Folder folder;
    hwtest::writeSolidTga(folder.file("a.tga"), 2, 2, {1, 2, 3, 4});
    hwtest::writeSolidTga(folder.file("b.tga"), 2, 2, {5, 6, 7, 8});
    std::vector<unsigned> names;
    // The file name serves as the slot name as well, so one owner holds both. In a shared slot the
    // second file would replace the first and purge it.
    for (const char* file : {"a.tga", "b.tga"}) names.push_back(acquire(3, file, folder.file(file)).texture);
    {
        ViewGL gl;
        unsigned name = 0;
        cache().defaultTexture(name);
        // The default texture goes last, at index 2, because clear must spare it and the checks
        // below treat it apart.
        names.push_back(name);
    }
    for (unsigned name : names) EXPECT_TRUE(isTexture(name)) << name;
    EXPECT_TRUE(cache().clear());
    EXPECT_EQ(cache().entryCount(), 0u);
    EXPECT_FALSE(isTexture(names[0]));
    EXPECT_FALSE(isTexture(names[1]));
    EXPECT_TRUE(isTexture(names[2])) << "the default texture stays";
    // The name may equal the old names[0], since GL can reuse deleted names, so only success is
    // checked.
    EXPECT_TRUE(acquire(3, "a.tga", folder.file("a.tga")).ok) << "loaded anew after clear";

    kxrHwTextureCache::destroyInstance();
    for (unsigned name : names) EXPECT_FALSE(isTexture(name)) << name;
    {
        ViewGL gl;
        // Looks for textures the test holds no name for, such as the one loaded after clear. It
        // relies on GL handing out small names and on nothing else in the context keeping a
        // texture.
        for (GLuint n = 1; n < 64; ++n) EXPECT_FALSE(glIsTexture(n)) << "texture " << n << " left";
    }
    // Asking for the instance after its destruction makes a new, empty one, which tear-down
    // destroys again.
    EXPECT_EQ(kxrHwTextureCache::instance().entryCount(), 0u);
}

TEST_F(HwTextureCacheTest, ExtensionsMatchWholeWordsInTheCurrentContext) {
    // Must come before the ViewGL below, which makes the context current for the rest of the test.
    EXPECT_FALSE(kx::hasGLExtension("GL_ARB_vertex_program")) << "no context reads as false";
    ViewGL gl;
    ASSERT_TRUE(gl.isCurrent());
    EXPECT_TRUE(kx::hasGLExtension("GL_ARB_vertex_program"));
    // A prefix of the extension just found: a plain substring search would accept it, and would
    // accept the empty name too.
    EXPECT_FALSE(kx::hasGLExtension("GL_ARB_vertex"));
    EXPECT_FALSE(kx::hasGLExtension(""));
}

} // namespace
