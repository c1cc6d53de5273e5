// The photon-map files: byte-exact round trips of the grid and dynamic grid
// files, the kd-tree's point-cloud file, refusals of damaged files (the map
// stays empty so emission runs), and saves that never destroy a good file.
#include "PhotonTestSupport.h"

#include "photon/DynamicPhotonGrid.h"
#include "photon/PhotonFiles.h"
#include "photon/PhotonGrid.h"
#include "photon/PhotonKDTree.h"
#include "photon/TracedPhoton.h"
#include "support/FileSizeLimit.h"
#include "support/LargestAllocation.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

using phtest::V3;

// Far more than any damaged file here holds: a reader that allocates this
// much trusted a count the bytes cannot back.
constexpr size_t kLargeBlock = size_t(16) << 20;

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Drops everything after the first `n` bytes.
void keepFirst(std::vector<uint8_t>& bytes, size_t n) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end());
}

template <class T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

struct FilesFixture : testing::Test {
    FilesFixture() : world(1.0f) { world.build(); }

    // A grid with photons in a few cells, one node looked up (irradiance
    // computed) and one made by a lookup in an empty cell.
    void fillGrid(kx::PhotonGrid& grid) {
        ASSERT_TRUE(grid.init(world.scene, *world.handler));
        grid.beginLight();
        for (int i = 0; i < 40; ++i) {
            const float x = -0.9f + 0.045f * static_cast<float>(i);
            grid.storePhoton(V3(1, 2, 3), V3(x, 0.1f * static_cast<float>(i % 5), 0), V3(0, 0, 1), V3(0, 0, -1),
                             V3());
            grid.storePhoton(V3(0.5f, 0.5f, 0.5f), V3(x, -0.5f, 0), V3(0, 0, -1), V3(0, 0, 1), V3());
        }
        grid.endLight(0.25f);
        const kx::PhotonMapSamplingOptions options(0.3f, 10);
        static_cast<void>(grid.lookup(V3(0, 0, 0), V3(0, 0, 1), &options));
        static_cast<void>(grid.lookup(V3(0.9f, 0.9f, 0), V3(0, 0, 1), &options));
    }

    void fillDynamic(kx::DynamicPhotonGrid& grid) {
        ASSERT_TRUE(grid.init(world.scene, *world.handler));
        grid.beginLight();
        for (int i = 0; i < 30; ++i) {
            const float x = -0.9f + 0.06f * static_cast<float>(i);
            grid.storePhoton(V3(1, 2, 3), V3(x, 0.2f, 0), V3(0, 0, 1), V3(0, 0, -1), V3(0.1f, 0, -0.99f));
            grid.storePhoton(V3(3, 2, 1), V3(x, -0.2f, 0), V3(0, 0, -1), V3(0, 0, 1), V3(0, 0.2f, 0.98f));
        }
        grid.endLight(0.5f);
    }

    phtest::PhotonScene world;
};

using PhotonGridFileTest = FilesFixture;
using DynamicPhotonGridFileTest = FilesFixture;
using PhotonKDTreeFileTest = FilesFixture;

TEST_F(PhotonGridFileTest, SaveThenLoadGivesTheSameBytes) {
    phtest::TempFile file("grid.pmap");
    kx::PhotonGrid grid(0, 500);
    fillGrid(grid);
    std::vector<uint8_t> written;
    grid.writeBytes(written);
    ASSERT_TRUE(grid.save(file.path));
    EXPECT_EQ(fileBytes(file.path), written);
    // Header, then one 4-byte count per cell and 40 bytes per node.
    EXPECT_EQ(std::memcmp(written.data(), "KXR brenvoscade photonmap", 25), 0);
    size_t nodes = 0;
    for (uint32_t z = 0; z < grid.getCellsZ(); ++z)
        for (uint32_t y = 0; y < grid.getCellsY(); ++y)
            for (uint32_t x = 0; x < grid.getCellsX(); ++x)
                for (const auto* node = grid.getCell(x, y, z); node; node = node->next) ++nodes;
    const size_t cells = size_t{grid.getCellsX()} * grid.getCellsY() * grid.getCellsZ();
    EXPECT_EQ(written.size(), 73 + 4 * cells + 40 * nodes);

    kx::PhotonGrid loaded(0, 7);
    ASSERT_TRUE(loaded.init(world.scene, *world.handler));
    ASSERT_TRUE(loaded.load(file.path));
    EXPECT_EQ(loaded.getCount(), 80);
    EXPECT_FLOAT_EQ(loaded.getMaxLuminance(), grid.getMaxLuminance());
    std::vector<uint8_t> again;
    loaded.writeBytes(again);
    EXPECT_EQ(again, written);
}

TEST_F(PhotonGridFileTest, DamagedFilesAreRefusedAndTheMapStaysEmpty) {
    kx::PhotonGrid source(0, 8);
    fillGrid(source);
    std::vector<uint8_t> good;
    source.writeBytes(good);
    ASSERT_GT(good.size(), 200u);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"other tag", [](auto& b) { std::memcpy(b.data(), "KXR dynamic photonmap....", 25); },
         "Not a brenvoscade photonmap file!"},
        {"one byte of the tag", [](auto& b) { b[4] = 'B'; }, "Not a brenvoscade photonmap file!"},
        {"shorter than the tag", [](auto& b) { keepFirst(b, 10); }, "Not a brenvoscade photonmap file!"},
        {"truncated header", [](auto& b) { keepFirst(b, 60); }, "truncated header"},
        {"zero width", [](auto& b) { put<int32_t>(b, 49, 0); }, "invalid grid dimensions"},
        {"negative depth", [](auto& b) { put<int32_t>(b, 57, -3); }, "invalid grid dimensions"},
        {"dimensions past the bytes",
         [](auto& b) {
             put<int32_t>(b, 49, 1 << 20);
             put<int32_t>(b, 53, 1 << 20);
             put<int32_t>(b, 57, 1 << 20);
         },
         "grid dimensions exceed the file"},
        {"twice the cells written", [](auto& b) { put<int32_t>(b, 57, 2); }, "Damaged photonmap file"},
        {"negative photon count", [](auto& b) { put<int32_t>(b, 61, -1); }, "invalid photon count"},
        {"box not finite", [](auto& b) { put<float>(b, 25, std::nanf("")); }, "invalid bounding box"},
        {"box inside out", [](auto& b) { put<float>(b, 37, -50.0f); }, "invalid bounding box"},
        {"node count past the bytes", [](auto& b) { put<int32_t>(b, 73, 1 << 28); }, "node count exceeds the file"},
        {"negative node count", [](auto& b) { put<int32_t>(b, 73, -2); }, "node count exceeds the file"},
        {"cut inside the nodes", [](auto& b) { keepFirst(b, b.size() - 17); }, "Damaged photonmap file"},
        {"trailing bytes", [](auto& b) { b.push_back(0); }, "trailing bytes"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        kx::PhotonGrid grid(0, 8);
        ASSERT_TRUE(grid.init(world.scene, *world.handler));
        bool read = true;
        std::string log;
        const size_t largest = testsupport::largestAllocationOf([&] {
            log = phtest::captureOutput([&] { read = grid.readBytes(bytes.data(), bytes.size(), "damaged.pmap"); });
        });
        EXPECT_FALSE(read) << c.name;
        EXPECT_LT(largest, kLargeBlock) << c.name << ": counts are checked against the bytes first";
        EXPECT_NE(log.find("ERROR"), std::string::npos) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        EXPECT_FALSE(grid.holdsPhotons()) << c.name;
        EXPECT_TRUE(grid.needsPhotonPass()) << c.name;
        EXPECT_EQ(grid.getCellsX(), source.getCellsX()) << c.name;
    }
}

TEST_F(PhotonGridFileTest, FailedReuseLoadLeavesEmissionToRun) {
    phtest::TempFile file("damaged.pmap");
    writeBytes(file.path, std::vector<uint8_t>(80, 7));
    world.giSettings.globalPhotonMapAlgorithm.set(kx::PhotonMapGrid);
    world.giSettings.globalPhotonMapUseFile.set(kx::UseMapFileReuse);
    world.giSettings.globalPhotonMapFile.set(file.path);
    std::string log;
    log = phtest::captureOutput([&] { world.build(); });
    EXPECT_NE(log.find("Not a brenvoscade photonmap file!"), std::string::npos) << log;
    kx::LightIntegrator* map = world.handler->getSecondary();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->getName(), "PhotonGrid");
    EXPECT_TRUE(map->needsPhotonPass());
    EXPECT_NE(map->createPhotonCommand(*world.context, world.scene, nullptr, nullptr), nullptr);
}

TEST_F(PhotonGridFileTest, FailedSaveKeepsTheFileThatWasThere) {
    phtest::TempFile file("kept.pmap");
    kx::PhotonGrid grid(0, 8);
    fillGrid(grid);
    ASSERT_TRUE(grid.save(file.path));
    const size_t full = fileBytes(file.path).size();
    kx::PhotonGrid other(0, 8);
    ASSERT_TRUE(other.init(world.scene, *world.handler));
    ASSERT_TRUE(other.save(file.path));
    const std::vector<uint8_t> good = fileBytes(file.path);
    // The disk fills up half-way through the next save (the captured log
    // still fits).
    ASSERT_GT(full, 1000u);
    bool saved = true;
    std::string log;
    ASSERT_TRUE(testsupport::withFileSizeLimit(
        full / 2, [&] { log = phtest::captureOutput([&] { saved = grid.save(file.path); }); }));
    EXPECT_FALSE(saved);
    EXPECT_NE(log.find("Could not write to file"), std::string::npos) << log;
    EXPECT_EQ(fileBytes(file.path), good);
    // Nothing of the failed save stays beside the file.
    const std::filesystem::path kept(file.path);
    for (const auto& entry : std::filesystem::directory_iterator(kept.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == kept.filename().string() || name.rfind(kept.filename().string(), 0) != 0) << name;
    }
    EXPECT_FALSE(grid.save(""));
}

TEST_F(DynamicPhotonGridFileTest, SaveThenLoadGivesTheSameBytes) {
    phtest::TempFile file("dynamic.dmap");
    kx::DynamicPhotonGrid grid(1000, 300, 3, 50, V3(1, 1, 1));
    fillDynamic(grid);
    std::vector<uint8_t> written;
    grid.writeBytes(written);
    ASSERT_TRUE(grid.save(file.path));
    EXPECT_EQ(fileBytes(file.path), written);
    EXPECT_EQ(std::memcmp(written.data(), "KXR dynamic photonmap", 21), 0);

    // The file's bands and gather cells replace the constructor's.
    kx::DynamicPhotonGrid loaded(1000, 20, 2, 10, V3(0, 0, 1));
    ASSERT_TRUE(loaded.init(world.scene, *world.handler));
    kx::DynamicPhotonGrid reread(1000, 20, 2, 10, V3(0, 0, 1));
    ASSERT_TRUE(reread.init(world.scene, *world.handler));
    ASSERT_TRUE(reread.readBytes(written.data(), written.size(), file.path));
    std::vector<uint8_t> again;
    reread.writeBytes(again);
    EXPECT_EQ(again, written);
    EXPECT_EQ(reread.getBands(), 3);

    ASSERT_TRUE(loaded.load(file.path));
    EXPECT_EQ(loaded.getCount(), 60);
    // Precompute turned the photons into coefficients of the file's bands.
    size_t items = 0;
    for (size_t c = 0; c < loaded.getCellTotal(); ++c)
        for (const auto& item : loaded.getCell(c)) {
            ++items;
            EXPECT_TRUE(item.photons.empty());
            EXPECT_EQ(item.own[0].size(), 9u);
            EXPECT_GT(item.photonCount, 0);
        }
    EXPECT_GT(items, 0u);
    EXPECT_GT(loaded.getMaxLuminance(), 0.0f);
}

TEST_F(DynamicPhotonGridFileTest, DamagedFilesAreRefusedAndTheMapStaysEmpty) {
    kx::DynamicPhotonGrid source(1000, 8, 3, 50, V3(1, 1, 1));
    fillDynamic(source);
    std::vector<uint8_t> good;
    source.writeBytes(good);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"grid tag", [](auto& b) { std::memcpy(b.data(), "KXR brenvoscade photo", 21); }, "Not a dynamic photon map file!"},
        {"truncated header", [](auto& b) { keepFirst(b, 70); }, "truncated header"},
        {"zero bands", [](auto& b) { put<int32_t>(b, 61, 0); }, "invalid band count"},
        {"nine bands", [](auto& b) { put<int32_t>(b, 61, 9); }, "invalid band count"},
        {"no gather cells", [](auto& b) { put<int32_t>(b, 65, 0); }, "invalid gather cell count"},
        {"dimensions past the bytes", [](auto& b) { put<int32_t>(b, 45, 1 << 30); }, "grid dimensions exceed the file"},
        {"negative width", [](auto& b) { put<int32_t>(b, 45, -1); }, "invalid grid dimensions"},
        {"item count past the bytes", [](auto& b) { put<int32_t>(b, 77, 1 << 29); }, "item count exceeds the file"},
        {"cut inside the photons", [](auto& b) { keepFirst(b, b.size() - 30); }, "Damaged dynamic photon map file"},
        {"trailing bytes", [](auto& b) { b.insert(b.end(), 4, 0); }, "trailing bytes"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        kx::DynamicPhotonGrid grid(1000, 8, 3, 50, V3(1, 1, 1));
        ASSERT_TRUE(grid.init(world.scene, *world.handler));
        bool read = true;
        std::string log;
        const size_t largest = testsupport::largestAllocationOf([&] {
            log = phtest::captureOutput([&] { read = grid.readBytes(bytes.data(), bytes.size(), "damaged.dmap"); });
        });
        EXPECT_FALSE(read) << c.name;
        EXPECT_LT(largest, kLargeBlock) << c.name << ": counts are checked against the bytes first";
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        EXPECT_TRUE(grid.needsPhotonPass()) << c.name;
    }
    // A photon record claiming more photons than the bytes hold.
    std::vector<uint8_t> bytes = good;
    size_t offset = 77;
    int32_t cells = 0;
    std::memcpy(&cells, good.data() + 45, 4);
    for (;; offset += 4) {
        int32_t m = 0;
        std::memcpy(&m, bytes.data() + offset, 4);
        if (m > 0) break;
    }
    put<int32_t>(bytes, offset + 4, 1 << 24);
    kx::DynamicPhotonGrid grid(1000, 8, 3, 50, V3(1, 1, 1));
    ASSERT_TRUE(grid.init(world.scene, *world.handler));
    const std::string log = phtest::captureOutput([&] { EXPECT_FALSE(grid.readBytes(bytes.data(), bytes.size(), "x")); });
    EXPECT_NE(log.find("photon count exceeds the file"), std::string::npos) << log;
}

TEST_F(PhotonKDTreeFileTest, PointCloudFileKeepsThePhotons) {
    for (const char* leaf : {"photons.pc", "photons.xml"}) {
        phtest::TempFile file(leaf);
        kx::PhotonKDTree map(kx::PhotonCaustics, 50);
        ASSERT_TRUE(map.init(world.scene, *world.handler));
        map.beginLight();
        for (int i = 0; i < 20; ++i)
            map.storePhoton(V3(0.5f * static_cast<float>(i), 1, 2), V3(0.05f * static_cast<float>(i), 0, 0),
                            V3(0, 0, 1), V3(0, 0, -1), V3());
        map.endLight(1.0f);
        ASSERT_TRUE(map.save(file.path)) << leaf;

        kx::PhotonKDTree loaded(kx::PhotonCaustics, 3);
        ASSERT_TRUE(loaded.init(world.scene, *world.handler));
        ASSERT_TRUE(loaded.load(file.path)) << leaf;
        EXPECT_EQ(loaded.getCount(), 20);
        EXPECT_FLOAT_EQ(loaded.getMaxLuminance(), map.getMaxLuminance());
        EXPECT_FALSE(loaded.needsPhotonPass());
        EXPECT_EQ(loaded.createPhotonCommand(*world.context, world.scene, nullptr, nullptr), nullptr);
    }
    kx::PhotonKDTree missing(kx::PhotonCaustics, 3);
    ASSERT_TRUE(missing.init(world.scene, *world.handler));
    EXPECT_FALSE(missing.load(testing::TempDir() + "no-such-photons.pc"));
    EXPECT_TRUE(missing.needsPhotonPass());
}

// A photon with a NaN or infinite value, written by our own binary
// point-cloud writer (the XML reader reads no such words), once broke the
// load: NaN turned into a direction code is undefined, and the tree split on
// it. It is dropped with a WARNING naming the file; the others load.
TEST_F(PhotonKDTreeFileTest, PhotonsWithNonFiniteValuesAreDroppedWithAWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        V3 position, normal, incident, flux;
    };
    const Case cases[] = {
        {"NaN normal", V3(0, 0, 0), V3(nan, 0, 1), V3(0, 0, -1), V3(1, 1, 1)},
        {"NaN direction", V3(0, 0, 0), V3(0, 0, 1), V3(0, nan, -1), V3(1, 1, 1)},
        {"infinite position", V3(inf, 0, 0), V3(0, 0, 1), V3(0, 0, -1), V3(1, 1, 1)},
        {"NaN flux", V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, -1), V3(1, nan, 1)},
    };
    for (const Case& c : cases) {
        phtest::TempFile file("bad-photon.pc");
        {
            kx::PhotonPointCloud cloud;
            for (int i = 0; i < 3; ++i) {
                auto* sample = static_cast<kx::PhotonPointSample*>(cloud.getSampleFactory().createSample());
                ASSERT_NE(sample, nullptr);
                const bool bad = i == 1;
                sample->position = bad ? c.position : V3(0.1f * static_cast<float>(i), 0, 0);
                sample->normal = bad ? c.normal : V3(0, 0, 1);
                sample->incident = bad ? c.incident : V3(0, 0, -1);
                sample->flux = bad ? c.flux : V3(1, 2, 3);
                cloud.insert(sample);
            }
            ASSERT_TRUE(kx::writePointCloudFile(file.path, cloud)) << c.what;
        }
        kx::PhotonKDTree loaded(kx::PhotonCaustics, 3);
        ASSERT_TRUE(loaded.init(world.scene, *world.handler));
        bool ok = false;
        const std::string log = phtest::captureOutput([&] { ok = loaded.load(file.path); });
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(loaded.getCount(), 2) << c.what;
        EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
        EXPECT_NE(log.find(file.path), std::string::npos) << log;
        for (int32_t i = 1; i <= loaded.getCount(); ++i)
            for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(loaded.getPhoton(i).position[a]));
    }
}

} // namespace
