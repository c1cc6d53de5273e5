/*
 * Checks a bake pass driven by a Lua script, from loading the script to the floats written for one
 * sample. The fixture writes a script to a file, builds a pass over it with a slot registry of its
 * own and keeps what was printed; `bake` then evaluates one hit and returns colour, output floats
 * and messages. The script's setup sets options, a basis projects the gathered cells, and a bake
 * function computes the output. Fake gather services give known cell values, so that expected
 * results can be worked out by hand.
 */
#include "shading/LuaBakePass.h"

#include "config/GISettings.h"
#include "core/FloatMatrix.h"
#include "LuaScriptFiles.h"
#include "PassTestSupport.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/Scene.h"
#include "shading/SphericalHarmonics.h"
#include "support/RingGather.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using luatest::captured;
using passtest::PassHit;
using passtest::RecordingShader;
using passtest::TestLight;
using V3 = kx::Vec3<float>;

constexpr float kPi = 3.14159265f;

using FakeGather = passtest::RingGather;

// Fake gathers over `cellValue`, and radiance-cache coefficients
// R[k] = 0.1 (k + 1), G = 0.2 (k + 1), B = 0.3 (k + 1).
class FakeServices final : public kx::GatherServicesInterface {
public:
    // Records what the pass asked for and hands out a ring gather over `cellValue`. The default
    // resolution of 128 ends up as 114 cells, the count found throughout the expected results. The
    // address of `lastAdded` is passed on, so this object must outlive the gathers it creates.
    std::unique_ptr<kx::HemisphereGatherInterface> createGather(int32_t distribution, float coneAngle,
                                                                uint32_t resolution, kx::MersenneTwister&,
                                                                GatherCellPool&) const override {
        lastDistribution = distribution;
        lastConeAngle = coneAngle;
        lastResolution = resolution;
        return std::make_unique<FakeGather>(resolution, cellValue, false, nullptr, &lastAdded);
    }
    // Fills `bands * bands` values per channel, so each array must have room for that many: 3
    // bands give 9, with red running from 0.1 to 0.9. Different values per channel and index make
    // a swapped channel or a shifted coefficient visible.
    void computeIndirectSH(kx::ShaderContext&, float* red, float* green, float* blue, int bands) const override {
        for (int k = 0; k < bands * bands; ++k) {
            red[k] = 0.1f * static_cast<float>(k + 1);
            green[k] = 0.2f * static_cast<float>(k + 1);
            blue[k] = 0.3f * static_cast<float>(k + 1);
        }
    }

    // The offsets and the different axes tell the channels apart: the direction (0, 0, 1) gives
    // (1, 2, 4).
    FakeGather::CellValue cellValue = [](const V3& d) { return kx::_RGB<float>(1 + d.x, 2 + d.y, 3 + d.z); };
    // Written by every bake thread.
    mutable std::atomic<int32_t> lastDistribution{-1};
    mutable std::atomic<float> lastConeAngle{-1};
    mutable std::atomic<uint32_t> lastResolution{0};
    // Stays at -1 until a gather reports. After that, 114 stands for a sampled bake and 0 for one
    // that traced nothing.
    mutable std::atomic<int> lastAdded{-1};
};

// What one evaluation gave.
struct Baked {
    kx::Color color;
    // Empty when the sample had no extra data.
    std::vector<float> values; // the wide-output slot after the call
    std::string printed;
};

class LuaBakePassTest : public ::testing::Test {
protected:
    // A pass over `script`; what its construction printed is in `printed`.
    std::unique_ptr<kx::LuaPass> make(const std::string& script, bool useTarget = false) {
        // The counter gives each script its own file name, so a test can make several passes
        // without overwriting an earlier script.
        const std::string path = files.write("bake" + std::to_string(++scripts) + ".lua", script);
        return makeFromFile(path, useTarget);
    }
    // Each pass gets a registry of its own, as each bake command has: a slot
    // name is defined once per registry.
    std::unique_ptr<kx::LuaPass> makeFromFile(const std::string& path, bool useTarget = false) {
        std::unique_ptr<kx::LuaPass> pass;
        // The registry must be in place before the pass is built, because `handler()` answers the
        // last one. Held by pointer, earlier registries keep their address while the vector grows.
        handlers.push_back(std::make_unique<kx::IntersectionExtraDataHandler>());
        // `printed` is replaced with each new pass, so the messages of one construction have to be
        // checked before the next.
        printed = captured([&] { pass = std::make_unique<kx::LuaPass>(path, useTarget, handler(), gi, run); });
        return pass;
    }

    // One sample of `pass` at a hit at (1, 2, 3) with the frame tangent +y,
    // bitangent +z, normal +x; the slot starts at -7 everywhere.
    Baked bake(const kx::LuaPass& pass, uint8_t rayType = kx::RayPrimary, kx::LightManager* lights = nullptr,
               const kx::Intersection* target = nullptr, bool withExtraData = true) {
        // The layout uses `handler()`, so `pass` must be the one made last; an older pass would be
        // matched with another registry.
        kx::IntersectionExtraData layout(0, 0, pass.slotNames, handler());
        kx::ExtraDataStack stack;
        PassHit h(lights, rayType, &services);
        h.hit.position = V3(1, 2, 3);
        h.hit.normal = V3(1, 0, 0);
        h.hit.tangent = V3(0, 1, 0);
        h.hit.bitangent = V3(0, 0, 1);
        h.hit.uv = kx::Vec2<float>(0.25f, 0.75f);
        h.hit.distance = 4.5f;
        h.ray.direction = V3(-1, 0, 0);
        const auto count = static_cast<size_t>(pass.getOptions().outputSize);
        float* slot = nullptr;
        if (withExtraData) {
            kx::ExtraDataFrame* frame = stack.push(layout);
            h.hit.objectData = frame;
            slot = reinterpret_cast<float*>(frame->getSlot(pass.getWideOutputSlot()));
            // No script here is expected to give -7, so a slot still full of it means that the
            // pass wrote nothing.
            if (slot) std::fill(slot, slot + count, -7.0f);
            if (target)
                if (unsigned char* stored = frame->getSlot(pass.getTargetSlot()))
                    std::memcpy(static_cast<void*>(stored), target, sizeof(kx::Intersection));
        }
        Baked out;
        out.color = kx::Color(0.3f, 0.3f, 0.3f, 0.3f);
        // Only the evaluation is captured, so `out.printed` holds no message from construction.
        out.printed = captured([&] { pass.evaluate(h.context, &shader, out.color); });
        // Copied out here because the frame belongs to the local stack, which is gone when the
        // function returns.
        if (slot) out.values.assign(slot, slot + count);
        return out;
    }

    // Looks for each line after the end of the one before, so the order counts, other text may
    // stand between, and a line listed twice must occur twice. A missing line leaves the position
    // where it was, so the rest is still checked.
    static void expectPrinted(const std::string& printed, const std::vector<std::string>& lines) {
        size_t from = 0;
        for (const std::string& line : lines) {
            const size_t at = printed.find(line, from);
            EXPECT_NE(at, std::string::npos) << "missing, in order: \"" << line << "\" in\n" << printed;
            if (at != std::string::npos) from = at + line.size();
        }
    }

    // Red is the colour of a primary sample both when the bake worked and when the pass is
    // disabled. It cannot tell the two apart, so the tests look at the slot or the disabled flag
    // as well.
    static void expectRed(const kx::Color& c) {
        EXPECT_EQ(c.r, 1);
        EXPECT_EQ(c.g, 0);
        EXPECT_EQ(c.b, 0);
        EXPECT_EQ(c.a, 1);
    }

    // A gather like the pass's, for expected values.
    FakeGather expectedGather() const { return FakeGather(128, services.cellValue); }

    luatest::ScriptFiles files;
    FakeServices services;
    // Takes the address of `services`, which is therefore declared before it and destroyed after
    // it.
    const kx::RunServices run{passtest::testServices(&services)};
    // The registry of the pass made last.
    kx::IntersectionExtraDataHandler& handler() { return *handlers.back(); }

    std::vector<std::unique_ptr<kx::IntersectionExtraDataHandler>> handlers;
    // Judged while a pass is being built, so a test changes it before calling `make`.
    kx::GISettings gi;
    const RecordingShader shader{kx::Color(0.5f, 0.25f, 0.125f, 1.0f)};
    std::string printed;
    int scripts = 0;
};

// ---------------------------------------------------------------- construction and output

TEST_F(LuaBakePassTest, BakeTableIsThePrimarySampleOutput) {
    std::unique_ptr<kx::LuaPass> pass = make("function bake() return {1, 2, 3, 4} end");
    expectPrinted(printed, {"Lua pass: setup function not found, using default settings"});
    EXPECT_FALSE(pass->isDisabled());
    EXPECT_EQ(pass->name, "tpLua");
    EXPECT_TRUE(pass->overridesShading);
    EXPECT_EQ(pass->slotNames, (std::set<std::string>{"luaPassWideOutput", "targetIntersection"}));
    // The default output size is four floats of four bytes.
    EXPECT_EQ(handler().getSize("luaPassWideOutput"), 16);
    EXPECT_EQ(handler().getSize("targetIntersection"), static_cast<int32_t>(sizeof(kx::Intersection)));
    ASSERT_NE(pass->getWideOutput(), nullptr);
    EXPECT_EQ(pass->getWideOutput()->componentCount(), 4u);
    EXPECT_EQ(pass->getWideOutput()->getName(), "luaPassWideOutput");

    for (int sample = 0; sample < 3; ++sample) {
        const Baked b = bake(*pass);
        expectRed(b.color);
        EXPECT_EQ(b.values, (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(b.printed, "");
        // The script asks for no sample, yet the gather runs for each bake.
        EXPECT_EQ(services.lastAdded, 114); // the gather ran
    }
    // The one state is reused from sample to sample.
    EXPECT_EQ(pass->getPool().getIdleCount(), 1u);

    // Other rays are shaded by the material and leave the slot alone.
    const Baked reflected = bake(*pass, kx::RayReflection);
    EXPECT_EQ(reflected.color.r, 0.5f);
    EXPECT_EQ(reflected.color.g, 0.25f);
    EXPECT_EQ(reflected.values, std::vector<float>(4, -7.0f));
}

TEST_F(LuaBakePassTest, SetupSetsTheOutputSizeAndSparseTablesAreZeroFilled) {
    std::unique_ptr<kx::LuaPass> pass =
        make("function setup() bset('output.size', 2) end\nfunction bake() return {[2] = 5} end");
    expectPrinted(printed, {"Lua pass: executing setup"});
    EXPECT_EQ(handler().getSize("luaPassWideOutput"), 8);
    EXPECT_EQ(pass->getWideOutput()->componentCount(), 2u);
    // Key 1 is absent and becomes 0. The size is still right because the highest key, 2, equals
    // the output size.
    EXPECT_EQ(bake(*pass).values, (std::vector<float>{0, 5}));
}

TEST_F(LuaBakePassTest, BadBakeResultsDisableThePass) {
    // Each body is the whole of bake(). `poolFails` separates two kinds of failure: a result that
    // cannot be read as an array of numbers also marks the state pool as failed, while a readable
    // one of the wrong length only disables the pass.
    struct Case {
        const char* body;
        std::vector<std::string> messages;
        bool poolFails;
    };
    const std::string wrongSize = "Lua pass: output size incorrect";
    const std::string unreadable = "Lua pass: failed to read array returned from bake() function. ";
    const Case cases[] = {
        {"return {[0] = 1, [1] = 2}", {unreadable + "Table key zero or negative", wrongSize}, true},
        {"return {}", {unreadable + "Table empty or bad keys (must not be zero or negative)", wrongSize}, true},
        {"return 'x'", {unreadable + "Returned value not table", wrongSize}, true},
        {"return {1, 'x'}", {unreadable + "Table value not number", wrongSize}, true},
        {"error('broken bake')",
         {"LUA error running function: ", "broken bake", "Lua pass: error in bake() function",
          unreadable + "Returned value not table", wrongSize},
         true},
        {"return {1, 2, 3}", {wrongSize}, false},
        {"return {1, 2, 3, 4, 5}", {wrongSize}, false},
        // Huge keys and long tables are cut at the output, not allocated.
        {"return {1, 2, 3, 4, [2147483647] = 1}", {wrongSize}, false},
        {"return {[1e300] = 1}", {wrongSize}, false},
        {"local t = {} for i = 1, 100000 do t[i] = i end return t", {wrongSize}, false},
        // A userdata of another kind is no vec3: getX gives nil.
        {"return {1, 2, 3, getX(listate)}", {wrongSize}, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kx::LuaPass> pass = make(std::string("function bake() ") + c.body + " end");
        // A faulty bake function goes unnoticed at construction; the first sample is what runs it.
        ASSERT_FALSE(pass->isDisabled()) << c.body;
        const Baked first = bake(*pass);
        expectRed(first.color);
        // The length is checked before anything is written, so not even the first four of five
        // values reach the slot.
        EXPECT_EQ(first.values, std::vector<float>(4, -7.0f)) << c.body;
        expectPrinted(first.printed, c.messages);
        EXPECT_TRUE(pass->isDisabled()) << c.body;
        EXPECT_EQ(pass->getPool().hasFailed(), c.poolFails) << c.body;
        // From now on nothing runs and nothing is written.
        const Baked second = bake(*pass);
        expectRed(second.color);
        EXPECT_EQ(second.printed, "") << c.body;
        EXPECT_EQ(second.values, std::vector<float>(4, -7.0f)) << c.body;
    }
}

TEST_F(LuaBakePassTest, BsetStoresEachKindOfSetting) {
    // Mixes valid settings with refused ones. Fractions are cut (3.9 gives 3, 64.7 gives 64) and
    // numeric strings are accepted ("300", "7"), but a number does not pass for a boolean: 1 is
    // refused for `gather.obeytransparency`. The names of choices are case-sensitive, so "Sh" is
    // unknown although "sh" is valid. A refused call does not stop the ones after it.
    std::unique_ptr<kx::LuaPass> pass = make(R"(
function setup()
  returned = bset("gather.coneangle", 90)
  bset("output.size", 3.9)
  bset("basis.sh.bands", 11)
  bset("gather.minsamples", 64.7)
  bset("gather.maxsamples", "300")
  bset("gather.sampletype", "occ")
  bset("gather.space", "world space")
  bset("gather.distribution", "cw")
  bset("gather.clamp", true)
  bset("gather.obeytransparency", 1)
  bset("gather.cosweighdynamic", true)
  bset("gather.maxraylength", 12.5)
  bset("gather.aomaxdistance", "7")
  bset("gather.attenuationstart", 1)
  bset("gather.attenuationstop", 2)
  bset("gather.falloffexponent", 3)
  bset("gather.aoscale", 0.5)
  bset("gather.aocontrast", {})
  bset("basis.sh.signless", false)
  bset("basis.rgb", true)
  bset("gather.space", "nowhere")
  bset("gather.space", 3)
  bset("basis.type", "Sh")
  bset("bogus", 1)
  bset({}, 1)
end
function bake() return {returned or -1, 2, 3} end
)");
    // The messages of the single calls come first and "executing setup" last, so that line is
    // printed after setup has run. The repeated "unknown gather.space" demands one message for the
    // unknown name and one for the number.
    expectPrinted(printed,
                  {"basis.sh.bands out of range [1,10]", "gather.obeytransparency must be boolean",
                   "gather.aocontrast must be number", "unknown gather.space", "unknown gather.space",
                   "unknown basis.type", "Lua pass, bset: unknown setting bogus",
                   "Lua pass, bset: argument 1 type error. Use bset(<string>, <->)", "Lua pass: executing setup"});
    const kx::LuaPassOptions& o = pass->getOptions();
    // Scripts give degrees and the option holds radians: 90 becomes pi / 2.
    EXPECT_NEAR(o.coneAngle, kPi / 2, 1e-6f);
    EXPECT_EQ(o.outputSize, 3);
    // 11 was out of range, so the default of 2 bands stays.
    EXPECT_EQ(o.shBands, 2);
    EXPECT_EQ(o.gather.basisSamples, 64u);
    EXPECT_EQ(o.gather.sampleCount, 300);
    EXPECT_EQ(o.gather.sampleType, kx::GatherParameters::kOcclusion);
    EXPECT_TRUE(o.gatherEnabled);
    EXPECT_EQ(o.gather.space, 0);
    EXPECT_EQ(o.distribution, kx::LuaPassOptions::kCosineWeighted);
    EXPECT_TRUE(o.gather.clampResults);
    EXPECT_FALSE(o.gather.throughTransparency);
    EXPECT_TRUE(o.gather.cosineWeighted);
    EXPECT_EQ(o.gather.rayLength, 12.5f);
    EXPECT_EQ(o.gather.maxDistance, 7.0f);
    EXPECT_EQ(o.gather.falloffStart, 1.0f);
    EXPECT_EQ(o.gather.falloffEnd, 2.0f);
    EXPECT_EQ(o.gather.falloffExponent, 3.0f);
    EXPECT_EQ(o.gather.aoScale, 0.5f);
    EXPECT_EQ(o.gather.aoContrast, 1.0f);
    EXPECT_FALSE(o.shSignless);
    EXPECT_TRUE(o.basisRGB);
    EXPECT_EQ(o.basisType, kx::LuaPassOptions::kBasisNone);

    // bset answered the value; setup's global reaches the bake of its state.
    const Baked b = bake(*pass);
    // The first value is the 90 the script passed in, not the stored radians.
    EXPECT_EQ(b.values, (std::vector<float>{90, 2, 3}));
    EXPECT_EQ(services.lastDistribution, 0);
    // The gather is created with `gather.minsamples`, cut to 64, and not with the 300 of
    // `gather.maxsamples`.
    EXPECT_EQ(services.lastResolution, 64u);
    EXPECT_NEAR(services.lastConeAngle, kPi / 2, 1e-6f);
}

TEST_F(LuaBakePassTest, ScriptCountsOutsideTheirRangeAreRefused) {
    std::string setup = "function setup()\n";
    // Tries each setting with values that give no count within its limits: 0.5 would be cut to 0,
    // 0/0 is NaN and compares false with both limits, 1e12 and the infinities do not fit an int32,
    // and 2^31 is one more than its largest value.
    for (const char* key : {"gather.minsamples", "gather.maxsamples", "output.size"})
        for (const char* value : {"0", "-5", "0.5", "1e12", "0/0", "1/0", "-1/0", "2^31"})
            setup += std::string("  bset('") + key + "', " + value + ")\n";
    setup += "  bset('gather.maxsamples', 16385)\n  bset('output.size', 1025)\nend\n";
    std::unique_ptr<kx::LuaPass> pass = make(setup + "function bake() return {1, 2, 3, 4} end");
    size_t refusals = 0;
    for (size_t at = printed.find("out of range ["); at != std::string::npos;
         at = printed.find("out of range [", at + 1))
        ++refusals;
    // Three settings times eight values, plus the two just over their upper limits, make 26.
    // Counting shows that each call was refused by itself, which the options alone would not, as a
    // later call could replace an accepted value.
    EXPECT_EQ(refusals, 3u * 8u + 2u) << printed;
    expectPrinted(printed, {"gather.minsamples out of range [1,16384]", "gather.maxsamples out of range [1,16384]",
                            "output.size out of range [1,1024]"});
    const kx::LuaPassOptions& o = pass->getOptions();
    // After 26 refusals the defaults 128, 256 and 4 are still in place.
    EXPECT_EQ(o.gather.basisSamples, 128u);
    EXPECT_EQ(o.gather.sampleCount, 256);
    EXPECT_EQ(o.outputSize, 4);
    EXPECT_EQ(bake(*pass).values, (std::vector<float>{1, 2, 3, 4}));

    // The limits themselves are accepted.
    pass = make("function setup() bset('gather.minsamples', 16384) bset('output.size', 1024) end\n"
                "function bake() local t = {} for i = 1, 1024 do t[i] = i end return t end");
    EXPECT_EQ(pass->getOptions().gather.basisSamples, 16384u);
    const Baked b = bake(*pass);
    ASSERT_EQ(b.values.size(), 1024u);
    EXPECT_EQ(b.values[1023], 1024.0f);
}

TEST_F(LuaBakePassTest, SetupProtocolFailuresDisableThePass) {
    struct Case {
        std::string script;
        std::vector<std::string> messages;
    };
    // In the third case the missing basis() is reported instead of bake(), because a script with a
    // basis can do without bake. In the fourth the function lacks its `end`, so the file does not
    // load, nothing is defined, and the missing bake() is reported as a consequence.
    const Case cases[] = {
        {"function setup() bset('gather.sampletype', 'none') bset('basis.type', 'sh') end\n"
         "function bake() return {1, 2, 3, 4} end",
         {"Lua pass: basis must be set to \"none\" if sample type is \"none\"."}},
        {"function setup() end", {"Lua pass: function bake() not found (must be present for custom bake)."}},
        {"function setup() bset('basis.type', 'custom') end", {"Lua pass: function basis() not found."}},
        {"function bake() return {1, 2, 3, 4}",
         {"LUA syntax error in file ", "Failed to load lua script ",
          "Lua pass: function bake() not found (must be present for custom bake)."}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kx::LuaPass> pass = make(c.script);
        expectPrinted(printed, c.messages);
        // These failures are found at construction, so the flag is set before the first sample and
        // the evaluation below stays silent.
        EXPECT_TRUE(pass->isDisabled()) << c.script;
        const Baked b = bake(*pass);
        expectRed(b.color);
        EXPECT_EQ(b.values, std::vector<float>(4, -7.0f)) << c.script;
        EXPECT_EQ(b.printed, "");
    }

    // Only the path is formed and no file is written, so opening it fails. Construction still goes
    // on to look for setup and bake before it gives up.
    const std::string missing = files.pathOf("missing.lua");
    std::unique_ptr<kx::LuaPass> pass = makeFromFile(missing);
    expectPrinted(printed, {"LUA cannot open file for reading " + missing, "Failed to load lua script " + missing,
                            "Lua pass: setup function not found, using default settings",
                            "Lua pass: function bake() not found (must be present for custom bake)."});
    EXPECT_TRUE(pass->isDisabled());

    // A precompiled script is refused however well it would run.
    pass = makeFromFile(
        files.write("compiled.luac", luatest::precompiledChunk("function bake() return {1, 2, 3, 4} end")));
    // The binary chunk is turned down at loading, so the pass ends up like one whose script
    // defines no bake().
    expectPrinted(printed, {"attempt to load a binary chunk", "Failed to load lua script ",
                            "Lua pass: function bake() not found (must be present for custom bake)."});
    EXPECT_TRUE(pass->isDisabled());
}

TEST_F(LuaBakePassTest, FailingSetupKeepsTheDefaults) {
    std::unique_ptr<kx::LuaPass> pass =
        make("function setup() bset('output.size', 2) error('setup broke') end\nfunction bake() return {1, 2} end");
    expectPrinted(printed, {"LUA error running function: ", "setup broke",
                            "Lua pass: setup function not found, using default settings"});
    // bset had already run: the options it set stay.
    EXPECT_EQ(pass->getOptions().outputSize, 2);
    // A setup that raises an error is reported like a missing one, which is no reason to disable
    // the pass. The output size of 2 was stored before the error, so the two values from bake fit.
    EXPECT_FALSE(pass->isDisabled());
    EXPECT_EQ(bake(*pass).values, (std::vector<float>{1, 2}));
}

// ---------------------------------------------------------------- bases

// The grey cell value whose luminance is f(d).
FakeGather::CellValue grey(const std::function<float(const V3&)>& f) {
    // `f` is captured by copy, since the returned function is used after the argument is gone. The
    // luminance weights 0.299, 0.587 and 0.114 add up to 1, so three equal channels have v as
    // their luminance.
    return [f](const V3& d) {
        const float v = f(d);
        return kx::_RGB<float>(v, v, v);
    };
}

TEST_F(LuaBakePassTest, BasisProjectionsRecoverTheGatheredFunction) {
    struct Case {
        const char* setup;
        const char* basisFunction;
        std::function<float(const V3&)> cells;
        std::vector<float> expected;
    };
    const float y00 = 0.28209479f; // the constant SH basis function
    // Each cell function is a combination of its basis functions, so the projection has to return
    // the factors. The PTM order is x squared, y squared, xy, x, y and 1. For SH, a constant 0.7
    // is 0.7 / 0.28209479, about 2.48, times the constant basis function. For the custom basis, 2
    // + 3x gives {2, 3, 0, 0}.
    const Case cases[] = {
        {"bset('basis.type', 'ptm') bset('output.size', 6)",
         "",
         [](const V3& d) {
             return 0.5f * d.x * d.x - 0.25f * d.y * d.y + 0.75f * d.x * d.y + 0.1f * d.x - 0.2f * d.y + 0.3f;
         },
         {0.5f, -0.25f, 0.75f, 0.1f, -0.2f, 0.3f}},
        {"bset('basis.type', 'sh')", "", [](const V3&) { return 0.7f; }, {0.7f / y00, 0, 0, 0}},
        {"bset('basis.type', 'custom')",
         "function basis(x, y, z) return {1, x, y, z} end",
         [](const V3& d) { return 2.0f + 3.0f * d.x; },
         {2, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        // Set before the bake, because the gather takes its cell values from here; the basis
        // itself depends on the directions alone.
        services.cellValue = grey(c.cells);
        // None of these scripts defines bake(), so the projected coefficients themselves are the
        // output.
        std::unique_ptr<kx::LuaPass> pass =
            make(std::string("function setup() ") + c.setup + " end\n" + c.basisFunction);
        ASSERT_FALSE(pass->isDisabled()) << c.setup << printed;
        // The basis has one row for each of its functions and one column for each of the 114
        // cells.
        EXPECT_EQ(pass->getBasis().getRows(), c.expected.size()) << c.setup;
        EXPECT_EQ(pass->getBasis().getCols(), 114u) << c.setup;
        const Baked b = bake(*pass);
        ASSERT_EQ(b.values.size(), c.expected.size()) << c.setup;
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_NEAR(b.values[k], c.expected[k], 2e-3f) << c.setup << " " << k;
    }
}

TEST_F(LuaBakePassTest, RGBProjectionsFillThirdsOrAreRefused) {
    services.cellValue = [](const V3&) { return kx::_RGB<float>(1, 2, 3); };
    std::unique_ptr<kx::LuaPass> pass =
        make("function setup() bset('basis.type', 'ptm') bset('basis.rgb', true) bset('output.size', 20) end");
    // The output is divided into three blocks of 20 / 3 = 6 floats, one per channel, and the last
    // two floats are 0.
    const Baked b = bake(*pass);
    ASSERT_EQ(b.values.size(), 20u);
    // The constant term is the sixth PTM coefficient of each channel's block.
    for (size_t k = 0; k < 20; ++k) {
        // A constant colour leaves just the constant term in each block: 5 for red, 5 + 6 = 11 for
        // green and 5 + 12 = 17 for blue.
        const float expected = k == 5 ? 1.0f : k == 11 ? 2.0f : k == 17 ? 3.0f : 0.0f;
        EXPECT_NEAR(b.values[k], expected, 2e-3f) << k;
    }

    // Three blocks of six do not fit in twelve.
    pass = make("function setup() bset('basis.type', 'ptm') bset('basis.rgb', true) bset('output.size', 12) end");
    // The 18 coefficients do not fit, which is reported at the first sample and not at
    // construction; nothing is written.
    const Baked small = bake(*pass);
    expectPrinted(small.printed, {"Lua pass: output size incorrect"});
    EXPECT_EQ(small.values, std::vector<float>(12, -7.0f));
    EXPECT_TRUE(pass->isDisabled());
}

TEST_F(LuaBakePassTest, CustomBasisFailuresDisableThePass) {
    struct Case {
        const char* basisFunction;
        std::vector<std::string> messages;
    };
    // The first script counts its calls in a global and on the third returns one value instead of
    // two, breaking the fixed size. The key 1e9 exceeds the limit of 1024 values although the
    // table holds two. The last script gets nil from getNormal(), which makes its second value 0
    // and the result a valid one.
    const Case cases[] = {
        {"function basis(x, y, z) calls = (calls or 0) + 1 if calls == 3 then return {1} end return {1, x} end",
         {"Lua pass: error in basis function, returned array must have fixed size"}},
        {"function basis(x, y, z) error('no basis here') end",
         {"no basis here", "Lua pass, baking() function: error in basis function. \n"}},
        {"function basis(x, y, z) return {'x'} end",
         {"Lua pass, baking() function: error in basis function. Table value not number"}},
        {"function basis(x, y, z) return {1, [1e9] = 2} end",
         {"Lua pass, baking() function: error in basis function. Table larger than 1024 values"}},
        {"function basis(x, y, z) return {1, getNormal() and 1 or 0} end",
         {"Lua pass, getNormal: must be called from within bake function"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kx::LuaPass> pass =
            make(std::string("function setup() bset('basis.type', 'custom') end\n") + c.basisFunction);
        // The basis function runs while the pass is built, so its errors are in the construction's
        // output and no sample is needed.
        expectPrinted(printed, c.messages);
        // A basis that calls a bake function still gets nil from it and is
        // otherwise fine.
        const bool fine = std::string(c.basisFunction).find("getNormal") != std::string::npos;
        EXPECT_EQ(pass->isDisabled(), !fine) << c.basisFunction;
    }
}

// ---------------------------------------------------------------- the bake functions

// A bake script that writes what `expressions` give, in order, into an
// output of 200 floats: nil as -999, booleans as 0 or 1, a vec3 as three
// numbers, a table as its length and its first value.
std::string probeScript(const std::vector<std::string>& expressions, const std::string& setup = "") {
    // `setup` is placed after the output size, so it can add settings or replace the size.
    std::string script = "function setup() bset('output.size', 200) " + setup + " end\n" + R"(
local out
local function put(v)
  if v == nil then out[#out + 1] = -999
  elseif type(v) == "boolean" then out[#out + 1] = v and 1 or 0
  elseif type(v) == "number" then out[#out + 1] = v
  elseif type(v) == "table" then out[#out + 1] = #v out[#out + 1] = v[1] or -999
  else out[#out + 1] = getX(v) out[#out + 1] = getY(v) out[#out + 1] = getZ(v) end
end
function bake()
  out = {}
)";
    // One call per expression, in order. An expression that changes its kind of result, such as a
    // vec3 turning into nil, takes one float instead of three and shifts all values after it.
    for (const std::string& e : expressions) script += "  put(" + e + ")\n";
    // The number of values must match the output size exactly, so the unused rest is filled with
    // zeros. Probes that need more than 200 floats would make the size wrong and disable the pass.
    return script + "  for i = #out + 1, 200 do out[i] = 0 end\n  return out\nend\n";
}

TEST_F(LuaBakePassTest, SampleAndGeometryFunctionsDescribeTheSample) {
    kx::Scene scene;
    scene.addLight(std::make_unique<TestLight>("key", scene.newLightId(), kx::Color(0.5f, 0.25f, 1, 1)), {"*"},
                   kx::LightManager::kLinkIncluding);
    scene.addLight(std::make_unique<TestLight>("bounce", scene.newLightId(), kx::Color(0, 1, 0, 1), 1.0f, true), {"*"},
                   kx::LightManager::kLinkIncluding);
    scene.prepareLights();

    // The numbers beside the probes are positions in the output. All probes run in a single
    // sample, so a refused call has to answer nil and let the script go on; an error raised by one
    // would lose the results of the others.
    std::unique_ptr<kx::LuaPass> pass = make(probeScript({
        "getSampleCount()",  // 0
        "getSampleValue(1)", // 1-3
        "getSampleValue(0)",
        "getSampleValue(115)",
        "getSampleValue('x')",                               // 4, 5, 6
        "getSampleDirection(2, false)",                      // 7-9
        "getSampleDirection(2, true)",                       // 10-12
        "getSampleDirection(2)",                             // 13
        "getSampleMean()",                                   // 14-16
        "getSampleProjectedSum(vec3(0, 0, 1), false)",       // 17-19
        "getGatherSpaceVector(3)",                           // 20-22
        "getGatherSpaceVector(4)",                           // 23
        "worldToGather(gatherToWorld(vec3(0.1, 0.2, 0.3)))", // 24-26
        "getNormal()",
        "getTangentU()",
        "getTangentV()", // 27-35
        "getPoint()",
        "getViewDir()",
        "getUV()", // 36-44
        "getT()",
        "getdTdX()",   // 45, 46-48
        "getLights()", // 49
        "getLightDist(1)",
        "getLightDir(3)",
        "getLightDir(1)", // 50, 51-53, 54-56
        "getLightCol(1)",
        "getLightColUnshadowed(2)", // 57-59, 60-62
        "getLightAmb(1)",
        "getLightInd(1)",
        "getLightInd(2)", // 63, 64, 65
        "getLightCastShadows(1)",
        "getLightName(1) == 'key'", // 66, 67
        "getLightName(9)",
        "getLightDir(0)",
        "getLightCol('x')",              // 68, 69, 70
        "evalSHBasis(vec3(0, 0, 2), 2)", // 71-72
        "evalSHBasis(vec3(0, 0, 1), 11)",
        "evalSHBasis(listate, 2)", // 73, 74
        "getBasisCoefficients(0)",
        "getBasisCoefficients(5)",              // 75, 76
        "bset('output.size', 2)",               // 77
        "shootOccRay(getPoint(), getNormal())", // 78
        "shootRay(getPoint(), 5)",              // 79
        "shootRay(getPoint(), getNormal())",    // 80-82
    }));
    ASSERT_FALSE(pass->isDisabled()) << printed;
    const Baked b = bake(*pass, kx::RayPrimary, scene.getLightManager());
    const std::vector<float>& v = b.values;
    ASSERT_EQ(v.size(), 200u);
    // Built with the same resolution and cell function as the pass's gather, so its cells equal
    // those the script saw.
    const FakeGather cells = expectedGather();
    const auto expectVec = [&](size_t at, const V3& e, const char* what) {
        for (uint16_t k = 0; k < 3; ++k) EXPECT_NEAR(v[at + k], e[k], 1e-4f) << what << " " << k;
    };
    // The frame is the hit's tangent frame: U = +y, V = +z, W = +x.
    const auto toWorld = [](const V3& d) { return V3(d.z, d.x, d.y); };

    EXPECT_EQ(v[0], 114);
    // Lua counts from 1: getSampleValue(1) is cell 0 here, and getSampleDirection(2, false) is
    // direction 1.
    const kx::_RGB<float>& c0 = cells.values[0];
    expectVec(1, V3(c0.r, c0.g, c0.b), "getSampleValue(1)");
    // 0 lies below the first index, 115 above the 114 cells, and 'x' is no number. The three calls
    // give nil, written as -999.
    EXPECT_EQ(v[4], -999);
    EXPECT_EQ(v[5], -999);
    EXPECT_EQ(v[6], -999);
    expectVec(7, cells.directions[1], "gather direction");
    // The gather's x, y and z run along the world's +y, +z and +x, so a gather direction (a, b, c)
    // becomes (c, a, b).
    expectVec(10, toWorld(cells.directions[1]), "world direction");
    // getSampleDirection needs its boolean; leaving it out is a type error and gives nil.
    EXPECT_EQ(v[13], -999);
    V3 mean(0, 0, 0);
    V3 projected(0, 0, 0);
    for (uint32_t i = 0; i < cells.count(); ++i) {
        const V3 value(cells.values[i].r, cells.values[i].g, cells.values[i].b);
        mean += value * (1.0f / 114.0f);
        // The dot product with the axis (0, 0, 1) is simply z. Cells at or below the horizon add
        // nothing, and the sum is not divided by the number of cells, unlike the mean.
        const float w = cells.directions[i].z;
        if (w > 0) projected += value * w;
    }
    expectVec(14, mean, "mean");
    expectVec(17, projected, "projected sum");
    // Vector 3 is W, the hit's normal in world space. There is no vector 4, so the next probe
    // gives nil.
    expectVec(20, V3(1, 0, 0), "gather W");
    EXPECT_EQ(v[23], -999);
    expectVec(24, V3(0.1f, 0.2f, 0.3f), "round trip");
    expectVec(27, V3(1, 0, 0), "normal");
    expectVec(30, V3(0, 1, 0), "tangent");
    expectVec(33, V3(0, 0, 1), "bitangent");
    expectVec(36, V3(1, 2, 3), "point");
    // The reverse of the ray direction (-1, 0, 0).
    expectVec(39, V3(1, 0, 0), "view direction");
    expectVec(42, V3(0.25f, 0.75f, 0), "uv");
    EXPECT_EQ(v[45], 4.5f);
    expectVec(46, V3(0, 0, 0), "dTdX without a primitive");
    EXPECT_EQ(v[49], 2);
    EXPECT_EQ(v[50], -1);
    // An index beyond the two lights gives a zero vector, while index 0, checked at v[69], gives
    // nil and a message.
    expectVec(51, V3(0, 0, 0), "beyond the lights");
    expectVec(54, V3(0, 1, 0), "main direction");
    expectVec(57, V3(0.5f, 0.25f, 1), "key colour");
    expectVec(60, V3(0, 1, 0), "bounce colour");
    EXPECT_EQ(v[63], 1);
    // Only the second light was created with the extra `true`, and only that one gives 1 for
    // getLightInd.
    EXPECT_EQ(v[64], 0);
    EXPECT_EQ(v[65], 1);
    EXPECT_EQ(v[66], 1);
    EXPECT_EQ(v[67], 1);
    EXPECT_EQ(v[68], -999);
    EXPECT_EQ(v[69], -999);
    EXPECT_EQ(v[70], -999);
    // Two bands have 2 * 2 = 4 functions. The direction (0, 0, 2) is not of unit length, which
    // makes no difference to the constant first function checked next.
    EXPECT_EQ(v[71], 4);
    EXPECT_NEAR(v[72], 0.28209479f, 1e-5f);
    EXPECT_EQ(v[73], -999);
    // `listate` is a userdata but no vec3, so it is refused as a direction.
    EXPECT_EQ(v[74], -999);
    // No basis type was set, so there are no coefficients to give; index 5 is out of range
    // besides.
    EXPECT_EQ(v[75], -999);
    EXPECT_EQ(v[76], -999);
    EXPECT_EQ(v[77], -999);
    // Without a scene a valid ray finds nothing: shootOccRay answers -1 and shootRay a zero
    // vector. The -999 between them comes from passing 5 as a direction.
    EXPECT_EQ(v[78], -1);
    EXPECT_EQ(v[79], -999);
    expectVec(80, V3(0, 0, 0), "nothing to see without a scene");
    // The messages are expected in the order of the probes, since a call prints when it is
    // refused.
    expectPrinted(b.printed,
                  {"Lua pass, getSampleValue: index out of range", "Lua pass, getSampleValue: index out of range",
                   "Lua pass, getSampleValue: argument 1 type error. Use getSampleValue(<number>)",
                   "Lua pass, getSampleDirection: argument 2 type error. Use getSampleDirection(<number>, <boolean>)",
                   "Lua pass, getGatherSpaceVector: index out of range", "getLightDir: index out of range [1, nLights]",
                   "getLightCol: index out of range [1, nLights]",
                   "Lua pass, evalSHBasis: number of bands out of range [1,10]",
                   "Lua pass, evalSHBasis: argument 1 type error. Use evalSHBasis(<vec3>, <number>)",
                   "Lua pass, getBasisCoefficients: basis function not properly initialized",
                   "Lua pass, getBasisCoefficients: index out of range [0,3]",
                   "Lua pass, bset: must be called from within setup function"});
}

TEST_F(LuaBakePassTest, BakeFunctionsOutsideBakeGiveNothing) {
    // In setup, getSampleCount() gives nil, so `seen` becomes -1. bake then returns this global as
    // its first value, which shows that the refused call let setup run on.
    std::unique_ptr<kx::LuaPass> pass = make(R"(
function setup() seen = getSampleCount() or -1 end
function bake() return {seen, 0, 0, 0} end
)");
    expectPrinted(printed, {"Lua pass, getSampleCount: must be called from within bake function"});
    EXPECT_EQ(bake(*pass).values, (std::vector<float>{-1, 0, 0, 0}));
}

TEST_F(LuaBakePassTest, OverwrittenHandleDoesNotReachTheFunctions) {
    std::unique_ptr<kx::LuaPass> pass = make(
        "listate = vec3(1, 2, 3)\nfunction bake() local n = getSampleCount() listate = nil return {n, 0, 0, 0} end");
    // `listate` is a vec3 when the first sample starts and nil when the second does, as the state
    // is reused. Both samples must count 114 cells, so the functions cannot depend on what the
    // global holds.
    for (int sample = 0; sample < 2; ++sample) EXPECT_EQ(bake(*pass).values, (std::vector<float>{114, 0, 0, 0}));
}

TEST_F(LuaBakePassTest, TextureBakeTakesTheTargetFrame) {
    std::unique_ptr<kx::LuaPass> pass =
        make(probeScript({"getNormal()", "getGatherSpaceVector(1)", "getGatherSpaceVector(3)"}), true);
    kx::Intersection target;
    // Differs from the hit's own frame, whose normal is +x. A pass that ignored the stored record
    // would give 1, 0, 0 as the first three values.
    target.normal = V3(0, 0, 1);
    target.tangent = V3(1, 0, 0);
    target.bitangent = V3(0, 1, 0);
    const Baked b = bake(*pass, kx::RayPrimary, nullptr, &target);
    EXPECT_EQ(std::vector<float>(b.values.begin(), b.values.begin() + 9),
              (std::vector<float>{0, 0, 1, 1, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(pass->isDisabled());

    // A sample without the stored record disables the pass without a word.
    const Baked missing = bake(*pass, kx::RayPrimary, nullptr, nullptr, false);
    expectRed(missing.color);
    EXPECT_EQ(missing.printed, "");
    EXPECT_TRUE(pass->isDisabled());
}

// ---------------------------------------------------------------- radiance cache

TEST_F(LuaBakePassTest, RadianceCacheNeedsACompatibleSetup) {
    // Asks for 4 bands and a cone of 90 degrees, neither of which the radiance cache takes as it
    // is, so the same script shows both the refusal and the adjustments.
    const std::string script = "function setup() bset('basis.type', 'sh') bset('basis.sh.bands', 4) "
                               "bset('gather.coneangle', 90) bset('gather.useRadianceCache', true) end";
    gi.enableGI.set(true);
    // The other settings fit the radiance cache; the primary integrator alone is enough for the
    // refusal.
    gi.primaryIntegrator.set(kx::LightIntegratorMonteCarlo);
    gi.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
    std::unique_ptr<kx::LuaPass> pass = make(script);
    expectPrinted(printed, {"Lua pass: Enabled Radiance Cache without a compatible setup",
                            "Lua pass: Make sure you use SH as basis and Final Gather as Primary GI",
                            "Lua pass: Make sure that Final Gather \"Use Cache\" is set to \" \"Radiance SH\""});
    EXPECT_FALSE(pass->getOptions().useRadianceCache);
    // With the cache turned off, the 4 bands are not clamped.
    EXPECT_EQ(pass->getOptions().shBands, 4);

    gi.primaryIntegrator.set(kx::LightIntegratorFinalGather);
    pass = make(script);
    expectPrinted(printed,
                  {"Lua pass: Using Radiance Cache for Lua pass. min and max samples will be taken from the "
                   "Final Gather settings",
                   "Lua pass: Using more than 3 bands with Radiance Cache, result will be clamped to 3 bands",
                   "Lua pass: Using non 180 degrees cone angle with Radiance Cache. Will force to 180 degrees"});
    EXPECT_TRUE(pass->getOptions().useRadianceCache);
    EXPECT_EQ(pass->getOptions().shBands, 3);
    EXPECT_NEAR(pass->getOptions().coneAngle, kPi, 1e-6f);
    // Three bands give 3 * 3 = 9 rows, not the 16 of four bands, so the basis is built after the
    // clamping.
    EXPECT_EQ(pass->getBasis().getRows(), 9u);
}

TEST_F(LuaBakePassTest, RadianceCacheModeBakesTheCacheCoefficients) {
    gi.enableGI.set(true);
    gi.primaryIntegrator.set(kx::LightIntegratorFinalGather);
    gi.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
    const std::string options = "bset('basis.type', 'sh') bset('basis.sh.bands', 3) bset('gather.space', 'ws') "
                                "bset('gather.useRadianceCache', true)";
    // The first three probes take one float each. The two coefficient tables take two each, length
    // and first value, at 3 and 5.
    std::unique_ptr<kx::LuaPass> pass = make(probeScript({"getSampleCount()", "getSampleValue(1)", "getSampleMean()",
                                                          "getBasisCoefficients(1)", "getBasisCoefficients(0)"},
                                                         options));
    ASSERT_TRUE(pass->getOptions().useRadianceCache) << printed;
    const Baked b = bake(*pass);
    EXPECT_EQ(b.values[0], 1);
    EXPECT_EQ(b.values[1], -999);
    EXPECT_EQ(b.values[2], -999);
    EXPECT_EQ(b.values[3], 9);
    // The coefficients from the services come out scaled by pi: the first red one is 0.1 * pi,
    // about 0.314.
    EXPECT_NEAR(b.values[4], 0.1f * kPi, 1e-5f);
    EXPECT_EQ(b.values[5], 9);
    // Index 0 gives the luminance of the channels: 0.0299 + 0.1174 + 0.0342 = 0.1815, times pi,
    // about 0.570.
    EXPECT_NEAR(b.values[6], (0.299f * 0.1f + 0.587f * 0.2f + 0.114f * 0.3f) * kPi, 1e-5f);
    expectPrinted(b.printed, {"getSampleValue not supported when using Radiance Cache",
                              "getSampleMean not supported when using Radiance Cache"});
    EXPECT_EQ(services.lastAdded, 0); // no gather was traced

    // Without bake: the coefficients themselves, per channel at thirds.
    pass = make("function setup() " + options + " bset('basis.rgb', true) bset('output.size', 6) end");
    // Six floats leave two for each channel, so just the first two of nine coefficients are
    // stored. Too small an output is cut here, while the gathered RGB projection refuses it.
    const Baked rgb = bake(*pass);
    for (size_t k = 0; k < 2; ++k) {
        // For k = 1 the red value is 0.2 * pi at position 1, the green 0.4 * pi at 3 and the blue
        // 0.6 * pi at 5.
        const float scale = static_cast<float>(k + 1) * kPi;
        EXPECT_NEAR(rgb.values[k], 0.1f * scale, 1e-5f);
        EXPECT_NEAR(rgb.values[2 + k], 0.2f * scale, 1e-5f);
        EXPECT_NEAR(rgb.values[4 + k], 0.3f * scale, 1e-5f);
    }
}

// ---------------------------------------------------------------- the state pool

TEST_F(LuaBakePassTest, PoolKeepsAtMost31IdleStatesAndFailsForGood) {
    kx::LuaStatePool pool(
        files.write("pool.lua", "function bake() return {1} end"), [] { return std::make_unique<kx::LuaPassFunctions>(); },
        true);
    std::vector<kx::LuaStatePool::State> taken(40);
    // All 40 states are held at once, so the pool has to create each of them and its idle list
    // stays empty.
    for (kx::LuaStatePool::State& state : taken) ASSERT_TRUE(pool.acquire(state));
    EXPECT_EQ(pool.getIdleCount(), 0u);
    // Kept for comparison only: the object may be deleted when its state is released, so it must
    // not be dereferenced later.
    const kx::LuaFunctions* last = taken.back().functions.get();
    // The first 31 states returned are kept and the other 9 deleted.
    for (kx::LuaStatePool::State& state : taken) pool.release(std::move(state), false);
    EXPECT_EQ(pool.getIdleCount(), 31u);

    // The most recently returned state comes back first.
    kx::LuaStatePool::State again;
    ASSERT_TRUE(pool.acquire(again));
    EXPECT_NE(again.functions.get(), last); // the last ones returned were deleted
    EXPECT_EQ(pool.getIdleCount(), 30u);

    // Releasing with `true` marks the pool as failed. This drops the 30 states still idle too, and
    // later acquires are refused.
    pool.release(std::move(again), true);
    EXPECT_TRUE(pool.hasFailed());
    EXPECT_EQ(pool.getIdleCount(), 0u);
    kx::LuaStatePool::State none;
    EXPECT_FALSE(pool.acquire(none));
}

TEST_F(LuaBakePassTest, ThreadsBakeConcurrentlyInStatesOfTheirOwn) {
    // `calls` is a global of one Lua state and counts just the samples served by that state. Which
    // state serves a sample depends on timing, so the third value is not checked below.
    std::unique_ptr<kx::LuaPass> pass = make(R"(
function bake() calls = (calls or 0) + 1 return {getSampleCount(), getT(), calls, 1} end
)");
    // Each thread appends to its own element and the outer vector keeps its size, so no lock is
    // needed.
    std::vector<std::vector<Baked>> results(4);
    std::vector<std::thread> threads;
    // `t` is captured by copy because the loop moves on while the thread runs. The objects
    // captured by reference live until after the joins.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Layout, stack and hit are built anew for each sample and belong to one thread,
                // while the pass, the services and the shader are shared by the four.
                kx::IntersectionExtraData layout(0, 0, pass->slotNames, handler());
                kx::ExtraDataStack stack;
                PassHit h(nullptr, kx::RayPrimary, &services);
                // The thread's number serves as the hit distance, so a sample that read another
                // thread's hit would show it in getT().
                h.hit.distance = static_cast<float>(t);
                kx::ExtraDataFrame* frame = stack.push(layout);
                h.hit.objectData = frame;
                kx::Color color;
                pass->evaluate(h.context, &shader, color);
                Baked b;
                b.color = color;
                const auto* slot = reinterpret_cast<const float*>(frame->getSlot(pass->getWideOutputSlot()));
                b.values.assign(slot, slot + 4);
                results[t].push_back(b);
            }
        });
    // The results are compared after the threads have ended, so the reads below cannot race with
    // the writes.
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(pass->isDisabled());
    // At most four samples run at a time, so no more than four states need to exist, however the
    // 100 samples are interleaved.
    EXPECT_LE(pass->getPool().getIdleCount(), 4u);
    for (size_t t = 0; t < results.size(); ++t)
        for (const Baked& b : results[t]) {
            EXPECT_EQ(b.values[0], 114);
            EXPECT_EQ(b.values[1], static_cast<float>(t));
            EXPECT_EQ(b.values[3], 1);
        }
}

} // namespace
