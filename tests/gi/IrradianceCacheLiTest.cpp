#include "gi/IrradianceCacheLi.h"

#include "gi/IrradianceCache.h"
#include "gi/IrradianceCacheLiOld.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/SampleCacheLi.h"
#include "GITestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/LargestAllocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using gitest::captureOutput;
using gitest::putWord;
using gitest::readBytes;
using gitest::writeBytes;
using gitest::countOf;
using V3 = kx::Vec3<float>;

// A folder of its own per test, removed afterwards.
class CacheFiles : public gitest::GIFixture {
protected:
    CacheFiles() {
        folder = std::filesystem::temp_directory_path() /
                 ("nimbal-irradiance-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        settings.enableGI.set(true);
        settings.secondaryIntegrator.set(kx::LightIntegratorNone);
        settings.fgFile.set((folder / "scene").string());
        hit.position = V3(0.25f, 0.25f, 0);
        hit.normal = hit.geometricNormal = V3(0, 0, 1);
        ray.direction = V3(0, 0, -1);
    }
    ~CacheFiles() override { std::filesystem::remove_all(folder); }

    // A cache file of samples at the given depths, in that order.
    std::string writeSamples(const std::string& name, const std::vector<int>& depths) {
        kx::IrradianceCache cloud;
        std::vector<kx::PointSample*> samples;
        for (size_t i = 0; i < depths.size(); ++i) {
            auto* s = cloud.newSample();
            const float f = static_cast<float>(i);
            s->position = V3(0.1f * f, 0.2f, 0.3f - f);
            s->normal = s->facenormal = V3(0, 0, 1);
            s->irradiance = V3(1 + f, 2, 3);
            s->rgrad = V3(0.01f, 0, 0);
            s->tgrad = V3(0, 0.02f, 0);
            s->radius = 0.5f + f;
            s->depth = static_cast<int8_t>(depths[i]);
            s->occlusion = 0.25f;
            s->groupid = static_cast<int32_t>(i);
            samples.push_back(s);
        }
        cloud.insertSamples(samples);
        const std::string path = (folder / name).string();
        EXPECT_TRUE(kx::writeCacheFile(path, cloud));
        return path;
    }

    std::unique_ptr<kx::IrradianceCacheLi> makeIntegrator() {
        (void)makeHandler();
        auto made = std::make_unique<kx::IrradianceCacheLi>(&events, handler->getSecondary());
        (void)made->init(scene, *handler);
        return made;
    }

    std::filesystem::path folder;
};

// Depth-0 samples go to the cache and deeper ones to the bounce levels; a
// save writes them back in that order, byte for byte.
TEST_F(CacheFiles, RoundTripIsByteExact) {
    settings.fgDepth.set(2u);
    const std::string first = writeSamples("first.irradiance", {0, 0, 1, 0});
    auto integrator = makeIntegrator();
    ASSERT_NE(integrator->getBounceIntegrator(), nullptr);
    std::string printed;
    printed = captureOutput([&] { EXPECT_TRUE(integrator->loadCache(first)); });
    EXPECT_NE(printed.find("4 samples loaded from file"), std::string::npos) << printed;
    EXPECT_EQ(integrator->getCache().getSampleCount(), 3u);
    EXPECT_EQ(integrator->getBounceIntegrator()->getLevel(1).getSampleCount(), 1u);
    // The cache's own samples first, then the bounce levels.
    const std::string second = (folder / "second.irradiance").string();
    ASSERT_TRUE(integrator->saveCache(second));
    kx::IrradianceCache back;
    ASSERT_TRUE(kx::readCacheFile(second, back));
    ASSERT_EQ(back.getSampleCount(), 4u);
    EXPECT_EQ(static_cast<const kx::IrradianceSample*>(back.getSamples()[3])->depth, 1);

    // Loaded and saved again, a file in save order comes back unchanged.
    auto again = makeIntegrator();
    (void)captureOutput([&] { ASSERT_TRUE(again->loadCache(second)); });
    const std::string third = (folder / "third.irradiance").string();
    ASSERT_TRUE(again->saveCache(third));
    EXPECT_EQ(readBytes(second), readBytes(third));
    EXPECT_FALSE(readBytes(third).empty());
}

// A disk that fills up half-way through a save leaves the cache file that
// was there, alone in its folder, and says so.
TEST_F(CacheFiles, AFullDiskKeepsTheSavedCache) {
    const std::string kept = writeSamples("kept.irradiance", {0});
    const std::string many = writeSamples("many.irradiance", std::vector<int>(300, 0));
    const std::string good = readBytes(kept);
    auto integrator = makeIntegrator();
    (void)captureOutput([&] { ASSERT_TRUE(integrator->loadCache(many)); });
    bool saved = true;
    std::string printed;
    ASSERT_TRUE(testsupport::withFileSizeLimit(
        readBytes(many).size() / 2, [&] { printed = captureOutput([&] { saved = integrator->saveCache(kept); }); }));
    EXPECT_FALSE(saved);
    EXPECT_NE(printed.find("Could not save the cache " + kept + ", the file is unchanged"), std::string::npos)
        << printed;
    EXPECT_EQ(readBytes(kept), good);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.irradiance", "many.irradiance"}));
}

TEST_F(CacheFiles, DeeperSamplesThanTheLevelsAreCountedButDropped) {
    settings.fgDepth.set(2u);
    const std::string path = writeSamples("deep.irradiance", {0, 3, 1});
    auto integrator = makeIntegrator();
    const std::string printed = captureOutput([&] { EXPECT_TRUE(integrator->loadCache(path)); });
    EXPECT_NE(printed.find("3 samples loaded from file"), std::string::npos) << printed;
    EXPECT_EQ(integrator->getCache().getSampleCount(), 1u);
    EXPECT_EQ(integrator->getBounceIntegrator()->getLevel(1).getSampleCount(), 1u);
}

// Damaged files: each is refused with an ERROR and leaves the samples
// already in memory as they were.
struct Damage {
    const char* name;
    void (*apply)(std::string& bytes);
};

const Damage kDamages[] = {
    {"Empty", [](std::string& b) { b.clear(); }},
    {"HeaderOnly", [](std::string& b) { b.resize(100); }},
    {"CutInALastSample", [](std::string& b) { b.resize(b.size() - 7); }},
    {"OneMorePointAnnounced", [](std::string& b) { putWord(b, 164, 3); }},
    {"HugePointCount", [](std::string& b) { putWord(b, 164, 0x7FFFFFFFu); }},
    {"OtherPointSize", [](std::string& b) { putWord(b, 168, 80); }},
    {"OtherSampleType", [](std::string& b) { putWord(b, 68, 10); }},
    {"HugeVariableCount", [](std::string& b) { putWord(b, 172, 0xFFFFFFFFu); }},
    {"Garbage", [](std::string& b) { b.assign(300, '\x5A'); }},
};

class DamagedCacheFile : public CacheFiles, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedCacheFile, IsRefusedWithAnError) {
    const std::string good = writeSamples("good.irradiance", {0});
    const std::string path = writeSamples("damaged.irradiance", {0, 0});
    std::string bytes = readBytes(path);
    ASSERT_GT(bytes.size(), 176u);
    GetParam().apply(bytes);
    writeBytes(path, bytes);
    auto integrator = makeIntegrator();
    (void)captureOutput([&] { ASSERT_TRUE(integrator->loadCache(good)); });
    std::string printed;
    bool loaded = true;
    const size_t largest = testsupport::largestAllocationOf(
        [&] { printed = captureOutput([&] { loaded = integrator->loadCache(path); }); });
    EXPECT_FALSE(loaded);
    EXPECT_LT(largest, size_t(16) << 20) << "counts are checked against the bytes first";
    EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("samples loaded"), std::string::npos);
    EXPECT_EQ(integrator->getCache().getSampleCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedCacheFile, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A save that cannot complete leaves the earlier file whole and no
// temporary file behind.
TEST_F(CacheFiles, FailedSaveKeepsTheEarlierFile) {
    const std::string path = writeSamples("kept.irradiance", {0, 0});
    const std::string before = readBytes(path);
    auto integrator = makeIntegrator();
    // A folder of the file's name cannot be replaced by a file.
    const std::string blocked = (folder / "blocked.irradiance").string();
    std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
    const std::string printed = captureOutput([&] { EXPECT_FALSE(integrator->saveCache(blocked)); });
    EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << printed;
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    ASSERT_TRUE(integrator->saveCache(path));
    EXPECT_NE(readBytes(path), before) << "an empty cache replaced the file";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no temporary file stays";
    EXPECT_FALSE(integrator->saveCache(""));
}

// The file mode decides which job events load and save.
struct FileMode {
    kx::UseMapFileMode mode;
    bool loads;
    bool saves;
};

class CacheFileModes : public CacheFiles, public ::testing::WithParamInterface<FileMode> {};

TEST_P(CacheFileModes, LoadAndSaveOnJobEvents) {
    settings.fgUseFile.set(GetParam().mode);
    const std::string path = settings.fgFile.get() + ".irradiance";
    (void)writeSamples("scene.irradiance", {0, 0, 0});
    auto integrator = makeIntegrator();
    EXPECT_EQ(integrator->getFileName(), path);
    (void)captureOutput([&] { (void)events.fireEvent(kx::GatherEventHandler::kJobSetup); });
    EXPECT_EQ(integrator->getCache().getSampleCount(), GetParam().loads ? 3u : 0u);
    std::filesystem::remove(path);
    (void)captureOutput([&] { (void)events.fireEvent(kx::GatherEventHandler::kJobTeardown); });
    EXPECT_EQ(std::filesystem::exists(path), GetParam().saves);
}

INSTANTIATE_TEST_SUITE_P(Modes, CacheFileModes,
                         ::testing::Values(FileMode{kx::UseMapFileOff, false, false},
                                           FileMode{kx::UseMapFileOverwrite, false, true},
                                           FileMode{kx::UseMapFileReuse, true, false},
                                           FileMode{kx::UseMapFileReuseAndAppend, true, true},
                                           FileMode{kx::UseMapFilePrecalcForAnimation, true, true}));

// The handler outlives its integrators: one initialised again, or destroyed,
// leaves no callback of its own behind, so later events reach nothing freed
// (the sanitizer builds catch a call into a freed callback).
TEST_F(CacheFiles, CallbacksLeaveTheHandlerWithTheIntegrator) {
    settings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
    settings.fgUseFile.set(kx::UseMapFileReuseAndAppend);
    settings.fgDepth.set(2);
    for (const bool legacy : {false, true}) {
        {
            std::unique_ptr<kx::SampleCacheLi> integrator;
            if (legacy) {
                (void)makeHandler();
                auto made = std::make_unique<kx::IrradianceCacheLiOld>(&events, handler->getSecondary(), true, true);
                (void)made->init(scene, *handler);
                integrator = std::move(made);
            } else {
                integrator = makeIntegrator();
            }
            (void)integrator->init(scene, *handler);
            EXPECT_EQ(events.getGatherCallbackCount(), 1u) << legacy << ": the second init replaced the first's";
        }
        EXPECT_EQ(events.getGatherCallbackCount(), 0u) << legacy;
        for (int kind = 0; kind <= 6; ++kind) (void)captureOutput([&] { (void)events.fireEvent(kind); });
        std::filesystem::remove(settings.fgFile.get() + ".irradiance");
    }
}

// No name is no file: an empty setting never reads or writes a hidden
// ".irradiance" in the current folder.
TEST_F(CacheFiles, EmptyFileSettingNamesNoFile) {
    settings.fgFile.set("");
    settings.fgUseFile.set(kx::UseMapFileReuseAndAppend);
    auto integrator = makeIntegrator();
    EXPECT_EQ(integrator->getFileName(), "");
    std::filesystem::remove(".irradiance");
    (void)captureOutput([&] { (void)events.fireEvent(kx::GatherEventHandler::kJobSetup); });
    (void)captureOutput([&] { (void)events.fireEvent(kx::GatherEventHandler::kJobTeardown); });
    EXPECT_FALSE(std::filesystem::exists(".irradiance"));
    EXPECT_FALSE(events.hasFailure());
}

// Within a prepass window (a frame prepass, or a bake's rounds) new samples
// wait in the pending list; the pass event moves them into the cache. The
// legacy cache holds back the same way, so what a point sees does not
// depend on which thread made which sample first.
TEST_F(CacheFiles, PrepassWindowHoldsSamplesUntilThePassEnds) {
    auto current = makeIntegrator();
    kx::IrradianceCacheLiOld legacy(&events, handler->getSecondary(), true, true);
    (void)captureOutput([&] { (void)legacy.init(scene, *handler); });
    struct Case {
        const char* name;
        kx::SampleCacheLi* integrator;
        const kx::PointCloud* cache;
    };
    const Case cases[] = {{"current", current.get(), &current->getCache()}, {"legacy", &legacy, &legacy.getLevel(0)}};
    ray.type = kx::RayPrimary;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)events.fireEvent(kx::GatherEventHandler::kPrepassStart);
        for (int i = 0; i < 3; ++i) {
            hit.position = V3(0.3f * static_cast<float>(2 - i), 0, 0);
            V3 out(-1, -1, -1);
            c.integrator->computeSample(*context, &out);
            EXPECT_EQ(out.x, 0.0f) << "nothing to gather in an empty scene";
        }
        EXPECT_EQ(c.cache->getSampleCount(), 0u);
        (void)events.fireEvent(kx::GatherEventHandler::kPrepassPass);
        ASSERT_EQ(c.cache->getSampleCount(), 3u);
        // Inserted by position, not by the order they were made in.
        EXPECT_EQ(c.cache->getSamples()[0]->position.x, 0.0f);
        hit.position = V3(0.9f, 0, 0);
        c.integrator->computeSample(*context, nullptr);
        EXPECT_EQ(c.cache->getSampleCount(), 3u);
        (void)events.fireEvent(kx::GatherEventHandler::kPrepassEnd);
        EXPECT_EQ(c.cache->getSampleCount(), 4u) << "the window's end adds what still waits";
        c.integrator->computeSample(*context, nullptr);
        EXPECT_EQ(c.cache->getSampleCount(), 5u) << "outside the window samples go straight in";
    }
}

// The prepass callback: hits that do not receive GI, or (ignoring
// non-diffuse surfaces) show a black albedo, make no sample.
TEST_F(CacheFiles, GatherCallbackSkipsWhatReceivesNoGI) {
    auto integrator = makeIntegrator();
    kx::SampleCacheGatherCallback callback(*integrator);
    ray.type = kx::RayPrimary;
    hit.renderFlags = kx::RenderStats::kDefault & ~kx::RenderStats::kReceivesGI;
    callback.gather(*context, nullptr);
    EXPECT_EQ(integrator->getCache().getSampleCount(), 0u);
    hit.renderFlags = kx::RenderStats::kDefault;
    sample().diffuse = kx::Color(0, 0, 0, 1);
    callback.gather(*context, nullptr);
    EXPECT_EQ(integrator->getCache().getSampleCount(), 0u);
    handler->ignoreNonDiffuse.set(false);
    callback.gather(*context, nullptr);
    EXPECT_EQ(integrator->getCache().getSampleCount(), 1u);
}

// The base factory makes the irradiance-cache integrators, so the default
// GI configuration no longer falls back.
TEST_F(CacheFiles, BaseFactoryMakesBothIrradianceCaches) {
    const kx::IntegratorFactory baseFactory;
    for (const bool legacy : {false, true}) {
        settings.fgUseLegacy.set(legacy);
        kx::GlobalIlluminationHandler* made = nullptr;
        const std::string printed = captureOutput([&] { made = &makeHandler(&baseFactory); });
        EXPECT_EQ(printed.find("FinalGather is not available"), std::string::npos) << printed;
        ASSERT_NE(made->getPrimary(), nullptr);
        EXPECT_EQ(made->getPrimary()->getName(), legacy ? "IrradianceCacheL" : "IrradianceCache");
        EXPECT_TRUE(made->getPrimary()->needsFramePrepass());
        EXPECT_EQ(made->getFramePrepassCount(), 1);
    }
}

// The legacy cache's levels: at most max(3, log2(fgRays / 32)), with a
// warning when `fgDepth` asks for more.
struct LevelCase {
    unsigned rays;
    unsigned depth;
    size_t levels;
    bool warns;
};

class LegacyLevels : public CacheFiles, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LegacyLevels, DepthIsClampedToTheRays) {
    settings.fgRays.set(GetParam().rays);
    settings.fgDepth.set(GetParam().depth);
    (void)makeHandler();
    kx::IrradianceCacheLiOld integrator(&events, handler->getSecondary(), true, true);
    const std::string printed = captureOutput([&] { (void)integrator.init(scene, *handler); });
    EXPECT_EQ(integrator.getLevelCount(), GetParam().levels);
    EXPECT_EQ(countOf(printed, "Not enough rays for requested Final Gather depth, clamping depth to"),
              GetParam().warns ? 1 : 0)
        << printed;
}

INSTANTIATE_TEST_SUITE_P(Rays, LegacyLevels,
                         ::testing::Values(LevelCase{300, 5, 3, true}, LevelCase{300, 3, 3, false},
                                           LevelCase{1024, 5, 5, false}, LevelCase{1024, 6, 5, true},
                                           LevelCase{40, 4, 3, true}, LevelCase{300, 2, 2, false},
                                           LevelCase{300, 0, 0, false}));

// Without levels for the ray's depth nothing is covered and no sample is
// made, instead of reaching past the levels.
TEST_F(CacheFiles, LegacyCacheRefusesDepthsBeyondItsLevels) {
    settings.fgDepth.set(1u);
    (void)makeHandler();
    kx::IrradianceCacheLiOld integrator(&events, handler->getSecondary(), true, true);
    (void)captureOutput([&] { (void)integrator.init(scene, *handler); });
    ray.diffuseDepth = 1;
    V3 out(5, 5, 5);
    EXPECT_FALSE(integrator.lookupSample(*context, &out));
    integrator.computeSample(*context, &out);
    EXPECT_EQ(integrator.getLevel(0).getSampleCount(), 0u);
    ray.diffuseDepth = 0;
    integrator.computeSample(*context, &out);
    EXPECT_EQ(integrator.getLevel(0).getSampleCount(), 1u);
    EXPECT_TRUE(integrator.lookupSample(*context, &out)) << "the new sample covers its own point";
}

} // namespace
