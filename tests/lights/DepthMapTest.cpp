// Depth maps over a small quad scene in a complete grid: projection and
// lookup maths, tiles rendered on demand, byte-exact files and every
// refusal of a damaged file.
#include "lights/TiledDepthMap.h"

#include "lights/DepthMapShadowList.h"
#include "support/FileSizeLimit.h"
#include "support/LargestAllocation.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using sctest::V3;
using Params = kx::TiledDepthMap::Parameters;

// Names are fixed rather than unique, so a file from an earlier run may still be there. Each test
// writes its file before reading it, and "absent.kxd" must never be written.
std::string scratch(const std::string& name) { return ::testing::TempDir() + "depthmap-" + name; }

// A file that cannot be opened reads as an empty string instead of failing, so callers compare the
// content or assert on the size. Binary mode keeps the byte counts exact where text mode would
// translate line ends.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when a test loads it.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// GoogleTest allows one stdout capture at a time, so calls must not be nested. Checks on the text
// belong after the call, because anything printed inside the body ends up in the result.
std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

// A receiver at z = 0 (half width 4) under an occluder at z = 2 (half
// width 1), lit from above.
class DepthMapScene : public sctest::ShadingScene {
protected:
    DepthMapScene() : wall(colorWhite) {}
    void SetUp() override {
        sctest::ShadingScene::SetUp();
        receiver = addQuad("receiver", 0.0f, 4.0f, &wall.material, sctest::kNoSelfOcclusion);
        (void)addQuad("occluder", 2.0f, 1.0f, &wall.material);
        build(false);
    }
    // The hit is made by hand and always names the receiver, even when the point lies above or
    // below it; that lets tests probe any height. The result is 1 in shadow and 0 in light. A
    // lookup also renders the tiles it needs, so calling this changes what a later save writes.
    [[nodiscard]] float occlusionAt(kx::DepthMapShadows& map, const V3& at) {
        sctest::HandContext hand(renderContext.get(), receiver, at);
        return map.occlusion(hand.context);
    }
    // A resolution of 64 gives 4 x 4 tiles of 16 x 16 values, the numbers the file tests count
    // with. Mode 0 leaves files alone, mode 1 writes when the maps are finished and mode 2 reads
    // during prepare().
    [[nodiscard]] static Params params(int fileMode = 0, const std::string& file = "") {
        Params p;
        p.resolution = 64;
        p.bias = 0.05f;
        p.fileMode = fileMode;
        p.fileName = file;
        return p;
    }
    // The light shines straight down and the box spans both quads, from z = 0 to z = 2. The map
    // comes back prepared, so in mode 2 the file has already been read, or refused, by the time
    // this returns.
    std::unique_ptr<kx::DirectionalDMShadows> sun(const Params& p) {
        auto map = std::make_unique<kx::DirectionalDMShadows>(nullptr, V3(0, 0, -1), p,
                                                              BBox(V3(-4, -4, 0), V3(4, 4, 2)));
        map->prepare();
        return map;
    }

    // The quads are given this material's address, so it has to live as long as the scene does.
    sctest::TestMaterial wall;
    kx::Instance* receiver = nullptr;
};

TEST(DepthMapMathT, PatternRadiusGridAndZoom) {
    struct Case {
        int samples;
        float filterSize;
        int perRow, rows;
        float radius;
    };
    // Five samples need a 2 x 3 pattern, since 2 x 2 holds only four. The expected radius is half
    // the filter size rounded up: 3 gives 2 and 1 gives 1. Zero or negative input falls back to
    // one sample, and a negative filter size to radius 0.
    const Case cases[] = {{1, 0, 1, 1, 0}, {4, 1, 2, 2, 1}, {5, 3, 2, 3, 2}, {0, -2, 1, 1, 0}, {-3, 2, 1, 1, 1}};
    for (const Case& c : cases) {
        Params p;
        p.resolution = 500;
        p.samples = c.samples;
        p.filterSize = c.filterSize;
        kx::OmnidirectionalDMShadows map(nullptr, V3(0, 0, 0), p);
        map.prepare();
        EXPECT_EQ(map.getSamplesPerRow(), c.perRow) << c.samples;
        EXPECT_EQ(map.getSampleRows(), c.rows) << c.samples;
        EXPECT_EQ(map.getFilterRadius(), c.radius) << c.filterSize;
        // 500 is no multiple of the 16-value tile, so the grid grows to 32 tiles, and 32 * 16 =
        // 512.
        EXPECT_EQ(map.grid(1).tilesPerSide, 32);
        EXPECT_EQ(map.grid(0).size, 512);
    }
    const Params p;
    // The angle is the full cone, so its half goes into the tangent: tan(pi / 8) + 0.05 is about
    // 0.464. The zoom is known without prepare().
    EXPECT_NEAR(kx::HemisphericalDMShadows(nullptr, V3(), V3(0, 0, -1), float(M_PI / 4), p).getZoom(),
                std::tan(M_PI / 8) + 0.05, 1e-6);
    // The formula would give about 0.05 for this tiny angle, yet the expected zoom is 1: a nearly
    // closed cone is not zoomed.
    EXPECT_EQ(kx::HemisphericalDMShadows(nullptr, V3(), V3(0, 0, -1), 1e-4f, p).getZoom(), 1.0f);
    // Here the formula gives tan(pi / 4) + 0.05 = 1.05, which is held at 1.
    EXPECT_EQ(kx::HemisphericalDMShadows(nullptr, V3(), V3(0, 0, -1), float(M_PI / 2), p).getZoom(), 1.0f);
}

TEST_F(DepthMapScene, EachKindShadowsUnderTheOccluderOnly) {
    auto directional = sun(params());
    kx::HemisphericalDMShadows spot(nullptr, V3(0, 0, 5), V3(0, 0, -1), float(M_PI / 4), params());
    spot.prepare();
    kx::OmnidirectionalDMShadows point(nullptr, V3(0, 0, 5), params());
    point.prepare();
    // One set of points can serve all three kinds. From a light at z = 5, the line to x = 3 on the
    // receiver crosses z = 2 at x = 1.8, outside the occluder's half width of 1, while the first
    // two points stay well under it.
    kx::DepthMapShadows* maps[] = {directional.get(), &spot, &point};
    for (kx::DepthMapShadows* map : maps) {
        EXPECT_EQ(occlusionAt(*map, V3(0, 0, 0)), 1.0f);
        EXPECT_EQ(occlusionAt(*map, V3(0.3f, -0.4f, 0)), 1.0f);
        EXPECT_EQ(occlusionAt(*map, V3(3, 0.5f, 0)), 0.0f);
    }
    EXPECT_EQ(occlusionAt(*directional, V3(3, 3, 0)), 0.0f);
    // Behind the spot, and at the point light itself: no shadow, no NaN.
    EXPECT_EQ(occlusionAt(spot, V3(0, 0, 6)), 0.0f);
    EXPECT_EQ(occlusionAt(point, V3(0, 0, 5)), 0.0f);
    // Above the occluder nothing hides the point.
    EXPECT_EQ(occlusionAt(point, V3(0.5f, 0, 3)), 0.0f);
}

TEST_F(DepthMapScene, MidDistanceNeedsASecondSurface) {
    auto first = sun(params());
    Params p = params();
    p.useMidDistance = true;
    auto mid = sun(p);
    // Under the occluder the stored depth lies between it and the receiver.
    EXPECT_EQ(occlusionAt(*first, V3(0, 0, 0)), 1.0f);
    EXPECT_EQ(occlusionAt(*mid, V3(0, 0, 0)), 1.0f);
    // The surfaces at z = 2 and z = 0 have their middle at z = 1. A point at 1.5 is above that and
    // lit, but it is 0.5 below the occluder, far more than the bias of 0.05, so the first-surface
    // map shadows it.
    EXPECT_EQ(occlusionAt(*mid, V3(0, 0, 1.5f)), 0.0f);
    EXPECT_EQ(occlusionAt(*first, V3(0, 0, 1.5f)), 1.0f);
    // Below the open receiver: its first surface shadows, but with nothing
    // under it the mid distance keeps "no occluder".
    EXPECT_EQ(occlusionAt(*first, V3(3, 0.5f, -1)), 1.0f);
    EXPECT_EQ(occlusionAt(*mid, V3(3, 0.5f, -1)), 0.0f);
}

TEST_F(DepthMapScene, TilesRenderOnceAndFilesRoundTripByteForByte) {
    const std::string first = scratch("first.kxd"), second = scratch("second.kxd");
    auto map = sun(params(1, first));
    EXPECT_EQ(occlusionAt(*map, V3(0, 0, 0)), 1.0f);
    // Rendering a tile is what sends these rays, so the count stands for tile work. The second
    // lookup at the same point must leave it as it is.
    const uint32_t traced = raysOf(kx::RayShadow);
    EXPECT_GT(traced, 0u);
    EXPECT_EQ(occlusionAt(*map, V3(0, 0, 0)), 1.0f);
    EXPECT_EQ(raysOf(kx::RayShadow), traced); // same tiles: nothing traced again
    // The call names no map, so the one made above has to be reachable through state shared by the
    // depth maps. It must still be alive here.
    const std::string out = captured([] { kx::finishDepthMapShadows(); });
    EXPECT_NE(out.find("Saving depth map to file " + first), std::string::npos);

    const std::string bytes = readBytes(first);
    ASSERT_GE(bytes.size(), 21u + 16u);
    EXPECT_EQ(bytes.substr(0, 12), "KXR depthmap");
    EXPECT_EQ(bytes[12], '\0');
    // The two sizes are little-endian 32-bit integers, 4 tiles per side and 16 values per tile
    // side. The explicit length of 8 is needed because the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(13, 8), std::string("\x04\0\0\0\x10\0\0\0", 8));
    size_t rendered = 0;
    // A tile that was never looked up stays null. The file holds one byte for each of the 16 tiles
    // and, for rendered ones, 16 * 16 floats; with one rendered tile that is 21 + 16 + 1024 = 1061
    // bytes.
    for (const auto& tile : map->grid(0).tiles) rendered += tile ? 1 : 0;
    EXPECT_GT(rendered, 0u);
    EXPECT_LT(rendered, 16u);
    EXPECT_EQ(bytes.size(), 21u + 16u + rendered * 16u * 16u * 4u);

    // Read back: the loaded tiles are not traced again, and writing the map
    // gives the same bytes.
    auto loaded = sun(params(2, first));
    renderContext->getRayCounter().reset();
    EXPECT_EQ(occlusionAt(*loaded, V3(0, 0, 0)), 1.0f);
    EXPECT_EQ(raysOf(kx::RayShadow), 0u);
    // Equal bytes also show that the lookup above added no tile to those loaded.
    ASSERT_TRUE(loaded->save(second));
    EXPECT_EQ(readBytes(second), bytes);
}

TEST_F(DepthMapScene, LoadingAnotherTileCountAfterPrepareServesTheLoadedGrid) {
    const std::string fine = scratch("fine.kxd");
    Params p = params();
    // This makes 32 tiles per side against 4 in the map that loads the file.
    p.resolution = 512;
    auto source = sun(p);
    EXPECT_EQ(occlusionAt(*source, V3(0, 0, 0)), 1.0f);
    ASSERT_TRUE(source->save(fine));

    auto map = sun(params());
    ASSERT_EQ(map->grid(0).tilesPerSide, 4);
    // The map is already prepared for its own 4 x 4 grid, so everything derived from the tile
    // count has to follow the file. A lookup still using 4 per side would pick a wrong tile.
    ASSERT_TRUE(map->load(fine));
    EXPECT_EQ(map->grid(0).tilesPerSide, source->grid(0).tilesPerSide);
    renderContext->getRayCounter().reset();
    EXPECT_EQ(occlusionAt(*map, V3(0, 0, 0)), 1.0f);
    EXPECT_EQ(raysOf(kx::RayShadow), 0u) << "the loaded tile is used";
    // Tiles the file lacks are traced on demand, at the loaded grid's size.
    for (const V3& at : {V3(3, 0.5f, 0), V3(-3.5f, -3.5f, 0), V3(3.9f, 3.9f, 0)})
        EXPECT_EQ(occlusionAt(*map, at), occlusionAt(*source, at));
    EXPECT_EQ(occlusionAt(*map, V3(0.5f, -0.5f, 0)), 1.0f);
}

TEST_F(DepthMapScene, DamagedFilesAreRefusedAndLeaveTheMapUnchanged) {
    const std::string good = scratch("good.kxd");
    auto source = sun(params());
    (void)occlusionAt(*source, V3(0, 0, 0));
    ASSERT_TRUE(source->save(good));
    const std::string bytes = readBytes(good);
    std::string bigN = bytes;
    // Bytes 13 to 16 hold the tiles per side and 17 to 20 the tile size. The square of this
    // largest positive value does not fit 32 or even 61 bits, so it has to be refused before any
    // multiplication is relied on.
    bigN.replace(13, 4, std::string("\xff\xff\xff\x7f", 4));
    std::string zeroT = bytes;
    zeroT.replace(17, 4, std::string("\0\0\0\0", 4));
    std::string manyTiles = bytes;
    manyTiles.replace(13, 4, std::string("\x00\x10\0\0", 4)); // 4096 per side, no records for them
    // The length fits its header, one tile with a zero record byte, so the range check has to
    // refuse it and not the end-of-file check.
    std::string oneByOne = bytes.substr(0, 13) + std::string("\x01\0\0\0\x01\0\0\0\0", 9);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"tag", "KXR depthmaq" + bytes.substr(12), "Not a valid depth map file!"},
        {"short-tag", "KXR", "Not a valid depth map file!"},
        {"type", bytes.substr(0, 12) + '\x02' + bytes.substr(13),
         "Depth map type is incompatible with this light source!"},
        {"no-sizes", bytes.substr(0, 15), "ends early"},
        {"big-n", bigN, "tiles per side"},
        {"zero-t", zeroT, "tiles per side"},
        {"many-tiles", manyTiles, "ends early"},
        {"one-value", oneByOne, "tiles per side"},
        {"no-records", bytes.substr(0, 21), "ends early"},
        {"cut-tile", bytes.substr(0, bytes.size() - 3), "ends early"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch(std::string("bad-") + c.name);
        writeBytes(path, c.bytes);
        bool ok = true;
        std::string out;
        // The capture runs inside the measurement, so its own buffers count too. A table for 4096
        // * 4096 tiles would need at least 16 MiB even at one byte each, which the bound below
        // excludes.
        const size_t largest = testsupport::largestAllocationOf([&] { out = captured([&] { ok = source->load(path); }); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_LT(largest, size_t(16) << 20) << c.name << ": counts are checked against the bytes first";
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        // Saving again and comparing bytes covers the sizes, the tile records and the depths at
        // once, so a load that replaced part of the map before failing would show.
        ASSERT_TRUE(source->save(scratch("after.kxd")));
        EXPECT_EQ(readBytes(scratch("after.kxd")), bytes) << c.name;
        // A map asked to read it renders as if no file had been given.
        std::unique_ptr<kx::DirectionalDMShadows> fresh;
        const std::string prepared = captured([&] { fresh = sun(params(2, path)); });
        EXPECT_NE(prepared.find("Failed to load depth map from file"), std::string::npos) << c.name;
        EXPECT_EQ(fresh->grid(0).tilesPerSide, 4) << c.name;
        EXPECT_EQ(occlusionAt(*fresh, V3(0, 0, 0)), 1.0f) << c.name;
    }
    bool ok = true;
    const std::string missing = captured([&] { ok = source->load(scratch("absent.kxd")); });
    EXPECT_FALSE(ok);
    EXPECT_NE(missing.find("Could not open file "), std::string::npos);
}

TEST_F(DepthMapScene, SaveReportsFilesThatCannotBeWritten) {
    auto map = sun(params());
    (void)occlusionAt(*map, V3(0, 0, 0));
    // The first path fails on opening. On Linux /dev/full opens normally and fails when data
    // reaches it, so save() also has to notice errors that surface at a flush or close.
    for (const std::string& path : {scratch("no-such-folder/x.kxd"), std::string("/dev/full")}) {
        bool ok = true;
        const std::string out = captured([&] { ok = map->save(path); });
        EXPECT_FALSE(ok) << path;
        EXPECT_NE(out.find("Could not write to file " + path + "!"), std::string::npos) << path << out;
    }
    // Mode 1 without a name neither writes nor fails.
    auto unnamed = sun(params(1, ""));
    EXPECT_TRUE(unnamed->saveIfRequested());

    // A disk that fills up half-way (a file-size limit below the map's
    // size, above what the captured messages take) fails the save and
    // leaves the good map that was there, with nothing else in its folder.
    const std::filesystem::path folder = scratch("full-disk");
    // Leftovers of an earlier run would show up in the folder listing at the end.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string good = (folder / "light.kxd").string();
    writeBytes(good, "good map");
    ASSERT_TRUE(map->save(scratch("whole.kxd")));
    // This proves that the limit of 600 bytes cuts the write short; one rendered tile alone takes
    // 1024 bytes.
    ASSERT_GT(readBytes(scratch("whole.kxd")).size(), 600u);
    bool ok = true;
    std::string out;
    ASSERT_TRUE(testsupport::withFileSizeLimit(600, [&] { out = captured([&] { ok = map->save(good); }); }));
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Could not write to file " + good + "!"), std::string::npos) << out;
    // The old content can survive only if save() leaves the target untouched until the new data is
    // complete.
    EXPECT_EQ(readBytes(good), "good map");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"light.kxd"});
    std::filesystem::remove_all(folder);
}

TEST(DepthMapPathT, NamesStayInsideTheFolder) {
    // Two dots count only as a whole path component, so "a..b.kxd" passes. Backslashes and drive
    // letters are refused on every platform, and so is an empty name.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"light1.kxd", true},     {"sub/light1.kxd", true}, {"a..b.kxd", true},
        {"/etc/passwd", false},   {"../x.kxd", false},      {"sub/../../x", false},
        {"sub\\..\\x", false},    {"..", false},            {"", false},
        {"C:\\x.kxd", false},
    };
    for (const auto& [name, accepted] : cases) {
        // A plain reference: lambdas may not capture a structured binding with every compiler.
        const std::string& file = name;
        std::string path = "unchanged";
        bool ok = false;
        const std::string out =
            captured([&] { ok = kx::TiledDepthMap::depthMapFilePath("/proj/nimbal/depthMaps/", file, path); });
        EXPECT_EQ(ok, accepted) << name;
        if (accepted) EXPECT_EQ(path, "/proj/nimbal/depthMaps/" + name);
        else EXPECT_NE(out.find("ERROR"), std::string::npos) << name;
    }
}

} // namespace
