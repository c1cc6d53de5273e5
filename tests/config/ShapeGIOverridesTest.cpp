/*
 * Checks the per-shape overrides for global illumination: four groups (caustics photons, global
 * photons, final gather values under the fg prefix, and path tracer or Monte Carlo values) headed
 * by override switches that are off by default. These members carry no help texts, which the tests
 * treat as expected. They also pin the value types that differ from the scene-wide GISettings, and
 * check that a clone keeps its values.
 */
#include "config/ShapeGIOverrides.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using settingstest::expectMembers;
using settingstest::kNoHelp;
using settingstest::MemberRow;

TEST(ShapeGIOverrides, MembersAndDefaultsWithoutHelpTexts) {
    const MemberRow rows[] = {
        {"causticsPhotonMapOverride", "0", kNoHelp},
        {"causticsPhotonMapAccuracy", "1", kNoHelp},
        {"causticsPhotonMapRadius", "0", kNoHelp},
        {"globalPhotonMapOverride", "0", kNoHelp},
        {"globalPhotonMapAccuracy", "1", kNoHelp},
        {"globalPhotonMapRadius", "0", kNoHelp},
        {"fgOverride", "0", kNoHelp},
        {"fgRays", "1000", kNoHelp},
        {"fgInterpolationPoints", "15", kNoHelp},
        {"fgEstimatePoints", "15", kNoHelp},
        {"fgContrastThreshold", "0.3", kNoHelp},
        {"fgAccuracy", "1", kNoHelp},
        {"fgSmooth", "1", kNoHelp},
        {"pathTracerOverride", "0", kNoHelp},
        {"pathTracerFilterType", "Box", kNoHelp},
        {"pathTracerFilterSize", "3", kNoHelp},
        {"monteCarloOverride", "0", kNoHelp},
        {"monteCarloRays", "32", kNoHelp},
    };
    kx::ShapeGIOverrides s;
    expectMembers(s, "ShapeGIOverrides", rows);

    // Every member is reported as undocumented, one line each.
    testing::internal::CaptureStdout();
    // checkDocumentation() writes its report to standard output, so the capture has to start
    // before the call and be collected after it.
    s.checkDocumentation();
    const std::string out = testing::internal::GetCapturedStdout();
    // 18 is the number of rows in the table above; adding a member means changing both.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 18);
    EXPECT_NE(out.find("Attribute fgRays in type ShapeGIOverrides is undocumented\n"), std::string::npos);
}

// Readers convert these two explicitly; their kinds differ from the GI settings'.
TEST(ShapeGIOverrides, KindsDifferFromTheGISettings) {
    kx::ShapeGIOverrides s;
    // The cast gives null unless the member holds exactly that type. fgRays is int here but
    // unsigned in GISettings, and fgInterpolationPoints is float here but int there, so a value
    // cannot be passed between the records through a shared member type.
    EXPECT_NE(dynamic_cast<kx::KXCType<int>*>(s.findMember("fgRays")), nullptr);
    EXPECT_NE(dynamic_cast<kx::KXCType<float>*>(s.findMember("fgInterpolationPoints")), nullptr);
    kx::GISettings gi;
    EXPECT_NE(dynamic_cast<kx::KXCType<unsigned>*>(gi.findMember("fgRays")), nullptr);
    EXPECT_NE(dynamic_cast<kx::KXCType<int>*>(gi.findMember("fgInterpolationPoints")), nullptr);
}

TEST(ShapeGIOverrides, CloneKeepsEveryOverride) {
    kx::ShapeGIOverrides source;
    source.fgOverride.value = true;
    // The fraction is deliberate test data: if the value passed through an int while cloning, it
    // would come back as 2.
    source.fgInterpolationPoints.value = 2.9f;
    source.pathTracerOverride.value = true;
    source.pathTracerFilterType.set(kx::PathTracerFilterGauss);
    source.monteCarloRays.value = 8;
    // The caller owns what clone() returns, hence the unique_ptr. The downcast below relies on the
    // clone having the source's own class.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::ShapeGIOverrides&>(*cloned);
    // Walking the source's member map covers the untouched defaults as well as the five values
    // changed above.
    for (const auto& [key, member] : source.getMembers())
        EXPECT_EQ(copy.findMember(key)->toString(), member->toString()) << key;
    EXPECT_EQ(copy.pathTracerFilterType.toString(), "Gauss");
}

} // namespace
