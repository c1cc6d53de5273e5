/*
 * Computes shadows from distance maps seen from a light, cut into square tiles that are traced
 * when a lookup first touches them. prepare, run before any lookup, sets the sample pattern and
 * the projection, loads or makes the grids and resets the flags and locks. An occlusion call
 * projects the shaded point into map coordinates and hands them to compare, which has ensureTile
 * trace the tiles it needs through renderTile and then counts nearer occluders. Each projection
 * supplies rayFor, pixel to ray, and its inverse in occlusion; the two must change together.
 * Render threads share the grids, and a finished tile is not changed by lookups.
 */
#include "lights/TiledDepthMap.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "core/StagedFile.h"
#include "lights/DepthMapShadowList.h"
#include "raytrace/base/Ray.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace kx {

namespace {

// Twelve characters without a terminating zero, so reading, writing and comparing go by sizeof and
// not by string functions.
constexpr char kTag[12] = {'K', 'X', 'R', ' ', 'd', 'e', 'p', 't', 'h', 'm', 'a', 'p'};
// One lock guards a block of this many tiles per side in one grid, which keeps the number of locks
// small on large maps.
constexpr int32_t kBlockTiles = 32;

// Writes the low byte first whatever the machine's own order: 258 becomes the bytes 2, 1, 0, 0.
// Shifting the unsigned copy keeps negative values well defined.
void putInt(std::ostream& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                           static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
    out.write(bytes, 4);
}

// Inverse of putInt. On a short read it returns false and leaves v as it was.
bool getInt(std::istream& in, int32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                             (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

// Floats are stored little-endian, as this machine keeps them.
static_assert(sizeof(float) == 4);

// A continuous map coordinate kept where truncation to int is defined.
float clampCoordinate(float v, float size) {
    if (!(v == v)) return -1e6f; // NaN: outside the map
    // Infinite coordinates end up 1e6 values beyond the edge too, so for filters narrower than
    // that they stay off the map and compare asks for no tiles.
    return std::clamp(v, -1e6f, size + 1e6f);
}

} // namespace

// The tile pointers start null, which means not traced yet. The product n * t must fit in 32 bits;
// load checks this before it makes a grid from a file's numbers.
DepthMapTileGrid::DepthMapTileGrid(int32_t n, int32_t t)
    : size(n * t), tileSize(t), tilesPerSide(n), tiles(static_cast<size_t>(n) * static_cast<size_t>(n)) {}

// Rounds up to whole tiles, so a resolution of 1000 gives 63 tiles per side (62.5 rounded up).
// Zero or a negative resolution still gives one tile.
DepthMapTileGrid DepthMapTileGrid::forResolution(int32_t resolution) {
    const int32_t n = std::max(1, static_cast<int32_t>(std::ceil(static_cast<float>(resolution) / 16.0f)));
    return DepthMapTileGrid(n, kTileSize);
}

// The filter radius is half the filter size rounded up to whole map values: a size of 3 gives 2,
// and a negative size gives 0, which puts all samples on one spot.
TiledDepthMap::TiledDepthMap(LightSource* light, Kind kind, const Parameters& parameters)
    : light(light), kind(kind), params(parameters),
      filterRadius(std::trunc(std::max(0.0f, std::ceil(parameters.filterSize * 0.5f)))) {
    registerDepthMapShadows(this);
}

TiledDepthMap::~TiledDepthMap() { unregisterDepthMapShadows(this); }

// Pixel 0 lies on one border of the projected square and pixel size - 1 on the opposite one, so
// the projections scale by this number and not by the size.
float TiledDepthMap::sizeMinusOne() const {
    // A grid of one value would divide by zero.
    return static_cast<float>(std::max(grids.empty() ? 1 : grids[0].size - 1, 1));
}

void TiledDepthMap::prepare() {
    // A sample count below 1 makes one comparison.
    const int32_t samples = std::max(params.samples, 1);
    // Splits the samples into a nearly square pattern, so the number taken can differ from the
    // number asked for: 10 gives 3 per row and 3 rows, 9 in all, and 8 gives 9 as well.
    samplesPerRow = std::min(samples, std::max(1, static_cast<int32_t>(std::sqrt(static_cast<float>(samples)) + 0.5f)));
    sampleRows = std::min(samples, std::max(1, static_cast<int32_t>(static_cast<float>(samples) /
                                                                            static_cast<float>(samplesPerRow) +
                                                                        0.5f)));
    // The steps divide the filter square into equal cells, and compare jitters one sample within
    // each. With radius 2 and 4 samples per row the step is 1 and the cell centres lie at -1.5,
    // -0.5, 0.5 and 1.5 from the point.
    stepX = 2.0f * filterRadius / static_cast<float>(samplesPerRow);
    stepY = 2.0f * filterRadius / static_cast<float>(sampleRows);
    halfStepX = stepX * 0.5f;
    halfStepY = stepY * 0.5f;
    // Must come before the grids are loaded or reset: resetTileState calls afterGrids, and the
    // directional map derives its pixel size there from the extent computed here.
    prepareProjection();

    const size_t gridCount = kind == kOmnidirectional ? 2 : 1;
    // Modes 2 and 3 read the file. A failed load leaves the grids untouched, so the map falls back
    // to tracing its tiles on demand.
    if ((params.fileMode == 2 || params.fileMode == 3) && !params.fileName.empty()) {
        if (!load(params.fileName)) printMessage(ERROR, kChannelShading, "Failed to load depth map from file");
    }
    // Grids that already have the right count, from the file or from an earlier prepare, are kept
    // together with their tiles.
    if (grids.size() != gridCount) {
        grids.clear();
        for (size_t k = 0; k < gridCount; ++k) grids.push_back(DepthMapTileGrid::forResolution(params.resolution));
    }
    resetTileState();
}

// Rebuilds what depends on the tile count. No lookup may be running, since the flags and locks it
// would be using are replaced. At least one grid must exist.
void TiledDepthMap::resetTileState() {
    afterGrids();
    const size_t gridCount = grids.size();
    invTileSize = 1.0f / static_cast<float>(grids[0].tileSize);
    const int32_t n = grids[0].tilesPerSide;
    const size_t flagCount = gridCount * static_cast<size_t>(n) * static_cast<size_t>(n);
    readyFlags = std::make_unique<std::atomic<uint8_t>[]>(flagCount);
    for (size_t i = 0; i < flagCount; ++i) readyFlags[i].store(0, std::memory_order_relaxed);
    // Rounds up so that a partly filled last block has its own lock: 63 tiles per side make 2
    // blocks per side, hence 4 locks per grid.
    blocksPerSide = (n + kBlockTiles - 1) / kBlockTiles;
    locks.clear();
    const size_t lockCount = gridCount * static_cast<size_t>(blocksPerSide) * static_cast<size_t>(blocksPerSide);
    for (size_t i = 0; i < lockCount; ++i) locks.emplace_back(KXMutex::create(false, true));
}

// Modes 1 and 3 write the file. Having nothing to save counts as success, so false means only that
// a write failed.
bool TiledDepthMap::saveIfRequested() {
    if ((params.fileMode != 1 && params.fileMode != 3) || params.fileName.empty()) return true;
    return save(params.fileName);
}

bool TiledDepthMap::save(const std::string& fileName) const {
    printMessage(PROGRESS, kChannelGI, "Saving depth map to file %s", fileName.c_str());
    // Written out of sight and moved into place when whole: a full disk or a
    // killed run never leaves a cut map for a later render, nor empties a
    // good one.
    StagedFile staged(fileName);
    std::ofstream out(staged.path(), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        printMessage(ERROR, kChannelGI, "Could not write to file %s!", fileName.c_str());
        return false;
    }
    // The layout is the tag, one byte for the kind, tiles per side and tile size, then the grids
    // in order. Each tile is a presence byte, followed by its floats if it was traced. load reads
    // exactly this order, so both must change together.
    out.write(kTag, sizeof kTag);
    out.put(static_cast<char>(kind));
    const int32_t n = grids.empty() ? 0 : grids[0].tilesPerSide;
    const int32_t t = grids.empty() ? 0 : grids[0].tileSize;
    putInt(out, n);
    putInt(out, t);
    for (const DepthMapTileGrid& g : grids) {
        for (const std::unique_ptr<float[]>& tile : g.tiles) {
            out.put(tile ? 1 : 0);
            if (tile)
                out.write(reinterpret_cast<const char*>(tile.get()),
                          static_cast<std::streamsize>(sizeof(float)) * g.tileSize * g.tileSize);
        }
    }
    // Closing flushes the last buffered bytes, and an error there shows up in the stream state.
    // The check therefore has to follow the close and come before the commit.
    out.close();
    if (!out || !staged.commit()) {
        printMessage(ERROR, kChannelGI, "Could not write to file %s!", fileName.c_str());
        return false;
    }
    return true;
}

// Returns false with a message on a failure, and the grids then stay as they were. The kind in the
// file must equal this map's kind, because the same pixels mean other directions in another
// projection.
bool TiledDepthMap::load(const std::string& fileName) {
    printMessage(PROGRESS, kChannelShading, "Loading depth map from file %s", fileName.c_str());
    std::ifstream in(fileName, std::ios::binary);
    if (!in.is_open()) {
        printMessage(ERROR, kChannelShading, "Could not open file %s!", fileName.c_str());
        return false;
    }
    char tag[sizeof kTag];
    if (!in.read(tag, sizeof tag) || std::memcmp(tag, kTag, sizeof tag) != 0) {
        printMessage(ERROR, kChannelShading, "Not a valid depth map file!");
        return false;
    }
    const int type = in.get();
    if (type != static_cast<int>(kind)) {
        printMessage(ERROR, kChannelShading, "Depth map type is incompatible with this light source!");
        return false;
    }
    // Everything below is read into new grids; the map changes only once
    // the whole file has been read.
    int32_t n = 0, t = 0;
    if (!getInt(in, n) || !getInt(in, t)) {
        printMessage(ERROR, kChannelShading, "Depth map file %s ends early!", fileName.c_str());
        return false;
    }
    // The products are taken in 64 bits so that they cannot overflow before the comparison. A side
    // needs at least 2 values for its pixels to span the projection.
    if (n < 1 || t < 1 || n > kMaxFileTilesPerSide || t > kMaxFileTileSize || int64_t(n) * t < 2 ||
        int64_t(n) * t > INT32_MAX) {
        printMessage(ERROR, kChannelShading, "Depth map file %s has %d tiles per side of size %d!", fileName.c_str(),
                     n, t);
        return false;
    }
    const size_t gridCount = kind == kOmnidirectional ? 2 : 1;
    const size_t values = static_cast<size_t>(t) * static_cast<size_t>(t);
    // Every record is at least one byte: a short file claiming many tiles
    // is refused before the tile tables are made.
    const std::streampos recordsAt = in.tellg();
    in.seekg(0, std::ios::end);
    const auto remaining = static_cast<uint64_t>(in.tellg() - recordsAt);
    in.seekg(recordsAt);
    // An omnidirectional map of 100 tiles per side, for example, needs at least 2 * 100 * 100 =
    // 20000 bytes here.
    if (remaining < gridCount * static_cast<uint64_t>(n) * static_cast<uint64_t>(n)) {
        printMessage(ERROR, kChannelShading, "Depth map file %s ends early!", fileName.c_str());
        return false;
    }
    std::vector<DepthMapTileGrid> read;
    for (size_t k = 0; k < gridCount; ++k) {
        read.emplace_back(n, t);
        for (std::unique_ptr<float[]>& tile : read.back().tiles) {
            const int present = in.get();
            if (present == std::char_traits<char>::eof()) {
                printMessage(ERROR, kChannelShading, "Depth map file %s ends early!", fileName.c_str());
                return false;
            }
            // A tile that was not traced before saving stays null, and ensureTile traces it when a
            // lookup needs it.
            if (present == 0) continue;
            // Allocate only once the tile's bytes are there.
            const std::streampos at = in.tellg();
            // Seeking past the end of a file can succeed, so the tile's last byte is actually read
            // to prove it is there. That read may leave end-of-file and failure bits set, which
            // must be cleared or the seek back would fail.
            in.seekg(static_cast<std::streamoff>(values * sizeof(float)) - 1, std::ios::cur);
            const bool complete = in.get() != std::char_traits<char>::eof();
            in.clear();
            in.seekg(at);
            if (!complete) {
                printMessage(ERROR, kChannelShading, "Depth map file %s ends early!", fileName.c_str());
                return false;
            }
            tile = std::make_unique<float[]>(values);
            if (!in.read(reinterpret_cast<char*>(tile.get()), static_cast<std::streamsize>(values * sizeof(float)))) {
                printMessage(ERROR, kChannelShading, "Depth map file %s ends early!", fileName.c_str());
                return false;
            }
        }
    }
    grids = std::move(read);
    // The ready flags, locks and steps of an earlier prepare were for the
    // old tile count.
    resetTileState();
    return true;
}

// Joins folder and name as they are, so the folder must already end in a separator. On refusal
// `out` is left unchanged.
bool TiledDepthMap::depthMapFilePath(const std::string& folder, const std::string& name, std::string& out) {
    bool unsafe = name.empty() || name.front() == '/' || name.front() == '\\' ||
                  (name.size() > 1 && name[1] == ':');
    size_t start = 0;
    // Compares whole path components, split at either kind of slash: "a/../b" is refused while
    // "a..b" passes. After the last component start becomes size + 1, which ends the loop.
    while (!unsafe && start <= name.size()) {
        const size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) unsafe = true;
        start = end + 1;
    }
    if (unsafe) {
        printMessage(ERROR, kChannelShading, "Depth map file name %s must be a relative name inside %s!",
                     name.c_str(), folder.c_str());
        return false;
    }
    out = folder + name;
    return true;
}

void TiledDepthMap::renderTile(int k, int col, int row, const CompleteGrid& scene, float rayBias,
                               RayCounter& counter) {
    DepthMapTileGrid& g = grids[static_cast<size_t>(k)];
    const int32_t t = g.tileSize;
    // The tile is filled in private and stored only when complete. The caller holds the lock of
    // the tile's block.
    auto tile = std::make_unique<float[]>(static_cast<size_t>(t) * static_cast<size_t>(t));
    for (int32_t y = 0; y < t; ++y) {
        for (int32_t x = 0; x < t; ++x) {
            float& value = tile[static_cast<size_t>(y * t + x)];
            // Stays in place for pixels whose direction lies outside the projection and for rays
            // that hit nothing.
            value = kNoOccluder;
            Vec3<float> origin, direction;
            if (!rayFor(k, col * t + x, row * t + y, origin, direction)) continue;
            Ray ray;
            ray.type = RayShadow;
            // One fixed time for all map rays, so a tile does not depend on the time of the lookup
            // that happened to cause it.
            ray.time = 0.5f;
            ray.origin = origin;
            ray.direction = direction;
            RayHit hit;
            hit.distance = -1.0f;
            if (!scene.intersect(ray, hit, counter) || hit.distance < 0.0f) continue;
            const float t1 = hit.distance;
            if (!params.useMidDistance) {
                value = t1;
                continue;
            }
            Ray second;
            second.type = RayShadow;
            second.time = 0.5f;
            // Stores the middle between the first two surfaces, which keeps the lit surface clear
            // of its own depth: a hit at 10 and the next one 4 further on give 12. The second ray
            // starts rayBias behind the first hit so as not to find it again. Without a second hit
            // the pixel keeps kNoOccluder.
            second.origin = origin + direction * (t1 + rayBias);
            second.direction = direction;
            RayHit next;
            next.distance = -1.0f;
            if (scene.intersect(second, next, counter) && next.distance >= 0.0f) value = t1 + next.distance * 0.5f;
        }
    }
    g.tiles[static_cast<size_t>(col + row * g.tilesPerSide)] = std::move(tile);
}

// Traces a tile at most once, however many threads ask for it. A finished tile costs one atomic
// load; otherwise the block's lock is held during the tracing, so others wanting a tile of that
// block and grid wait.
void TiledDepthMap::ensureTile(ShaderContext& ctx, int k, int col, int row) {
    const DepthMapTileGrid& g = grids[static_cast<size_t>(k)];
    const size_t gridCount = grids.size();
    // The flags of the grids are interleaved, grid k of a tile following grid k - 1.
    const size_t flag = gridCount * static_cast<size_t>(col + row * g.tilesPerSide) + static_cast<size_t>(k);
    if (readyFlags[flag].load(std::memory_order_acquire)) return;
    // With 2 blocks per side, the tile at column 40, row 3 falls into block 2 * 0 + 1 = 1.
    const size_t block = static_cast<size_t>(blocksPerSide * (row / kBlockTiles) + col / kBlockTiles);
    KXMutexLock lock(locks[gridCount * block + static_cast<size_t>(k)].get());
    // Catches a tile finished by another thread while this one waited, and a tile loaded from
    // file, whose flag was never set.
    if (g.tiles[static_cast<size_t>(col + row * g.tilesPerSide)]) return;
    const RenderContext* rc = ctx.renderContext;
    if (!rc || !rc->grid) return; // nothing to trace: the tile stays empty
    const float rayBias = rc->settings ? rc->settings->bias.get() : 0.005f;
    renderTile(k, col, row, *rc->grid, rayBias, ctx.renderContext->getRayCounter());
    // Set after the tile is stored. The release pairs with the acquire above, so a thread that
    // sees the flag also sees the tile's values.
    readyFlags[flag].store(1, std::memory_order_release);
}

// Takes px and py in map values and D as a distance measured like the stored ones. Adds to both
// counters, so callers start them at zero, and needs a render context, which they check first.
void TiledDepthMap::compare(ShaderContext& ctx, int k, float px, float py, float D, int& shadowed, int& inside) {
    const DepthMapTileGrid& g = grids[static_cast<size_t>(k)];
    const float size = static_cast<float>(g.size);
    px = clampCoordinate(px, size);
    py = clampCoordinate(py, size);
    const float r = filterRadius;
    const int32_t last = g.tilesPerSide - 1;
    // The tiles the filter square touches: with tiles of 16 values and radius 2, px = 15 reaches
    // from 13 to 17 and so needs columns 0 and 1. A square wholly off the map gives an empty
    // range.
    const int32_t c0 = std::max(static_cast<int32_t>((px - r) * invTileSize), 0);
    const int32_t c1 = std::min(static_cast<int32_t>((px + r) * invTileSize), last);
    const int32_t r0 = std::max(static_cast<int32_t>((py - r) * invTileSize), 0);
    const int32_t r1 = std::min(static_cast<int32_t>((py + r) * invTileSize), last);
    for (int32_t row = r0; row <= r1; ++row)
        for (int32_t col = c0; col <= c1; ++col) ensureTile(ctx, k, col, row);

    MersenneTwister& random = ctx.renderContext->getRandom();
    float y = py - r + halfStepY;
    for (int32_t j = 0; j < sampleRows; ++j) {
        float x = px - r + halfStepX;
        for (int32_t i = 0; i < samplesPerRow; ++i) {
            // Both numbers are drawn even for samples that fall off the map, so each call uses the
            // same amount of the random sequence.
            const float xi1 = random.nextFloatClamped();
            const float xi2 = random.nextFloatClamped();
            const auto sx = static_cast<int32_t>((2.0f * xi1 - 1.0f) * halfStepX + x);
            const auto sy = static_cast<int32_t>((2.0f * xi2 - 1.0f) * halfStepY + y);
            // Samples off the map count neither as inside nor as shadowed; the caller's choice of
            // divisor decides what they mean.
            if (sx >= 0 && sx < g.size && sy >= 0 && sy < g.size) {
                ++inside;
                const int32_t tx = static_cast<int32_t>(static_cast<float>(sx) * invTileSize);
                const int32_t ty = static_cast<int32_t>(static_cast<float>(sy) * invTileSize);
                const float* tile = g.tiles[static_cast<size_t>(tx + ty * g.tilesPerSide)].get();
                const float depth =
                    tile ? tile[static_cast<size_t>((sy - g.tileSize * ty) * g.tileSize + (sx - g.tileSize * tx))]
                         : kNoOccluder;
                // The bias keeps a surface from shadowing itself through the map's limited
                // resolution; a larger one lets shadows start further from their caster.
                if (D > depth + params.bias) ++shadowed;
            }
            x += stepX;
        }
        y += stepY;
    }
}

// --- Directional ---------------------------------------------------------

DirectionalDMShadows::DirectionalDMShadows(LightSource* light, const Vec3<float>& direction,
                                           const Parameters& parameters, const BBox& sceneBounds)
    : TiledDepthMap(light, kDirectional, parameters), direction(direction), boundsMin(sceneBounds.min),
      boundsMax(sceneBounds.max) {}

// The map is a square with half the box's diagonal as half side, moved back by the same length
// along the light. The whole box thus lies in front of it and inside it for any direction. The
// small addition keeps the extent above zero for a box that is a single point.
void DirectionalDMShadows::prepareProjection() {
    const Vec3<float> half = (boundsMax - boundsMin) * 0.5f;
    halfExtent = half.length() + 0.001f;
    origin = boundsMin + half - direction * halfExtent;
    vec3OrthonormalBasis(direction, axisU, axisV);
}

// Negative, so that x runs from +halfExtent down to -halfExtent along axisU: with a half extent of
// 10 and 41 values per side it is -0.5, and x = 40 lands on -10.
void DirectionalDMShadows::afterGrids() { pixelSize = -2.0f * halfExtent / sizeMinusOne(); }

bool DirectionalDMShadows::rayFor(int, int x, int y, Vec3<float>& o, Vec3<float>& d) const {
    const float o_ = halfExtent;
    o = origin + axisU * (o_ + static_cast<float>(x) * pixelSize) - axisV * (o_ + static_cast<float>(y) * pixelSize);
    d = direction;
    return true;
}

float DirectionalDMShadows::occlusion(ShaderContext& ctx) {
    if (!ctx.intersection || !ctx.renderContext || grids.empty()) return 0.0f;
    const Vec3<float> w = ctx.intersection->position - origin;
    const Vec3<float> s(w.dot(axisU), w.dot(axisV), w.dot(direction));
    // Undoes rayFor: with the same numbers, s.x = 10 gives px = 0 and s.x = -10 gives 40, while
    // s.y = -10 gives py = 0.
    const float px = (s.x - halfExtent) / pixelSize;
    const float py = (halfExtent + s.y) * (-1.0f / pixelSize);
    int shadowed = 0, inside = 0;
    compare(ctx, 0, px, py, s.z, shadowed, inside);
    // Dividing by comparisons() and not by `inside` makes samples off the map count as lit.
    return static_cast<float>(shadowed) / static_cast<float>(comparisons());
}

// --- Hemispherical -------------------------------------------------------

HemisphericalDMShadows::HemisphericalDMShadows(LightSource* light, const Vec3<float>& position,
                                               const Vec3<float>& axis, float halfAngle, const Parameters& parameters)
    : TiledDepthMap(light, kHemispherical, parameters), position(position), axis(axis) {
    const double a = halfAngle;
    // Narrows the map to the light's cone so that its pixels are not spent outside it. The formula
    // equals tan(a / 2) plus a margin of 0.05: a half angle of 60 degrees, given in radians,
    // yields 0.577 + 0.05 = 0.627. Outside this range zoom keeps its initial value.
    if (0.001 < a && a < 1.569796326747399) {
        const double ta = std::tan(a);
        zoom = std::min(1.0f, static_cast<float>(std::sqrt(1.0 / (ta * ta) + 1.0) - 1.0 / ta + 0.05));
    }
}

void HemisphericalDMShadows::prepareProjection() { vec3OrthonormalBasis(axis, axisU, axisV); }

bool HemisphericalDMShadows::rayFor(int, int x, int y, Vec3<float>& o, Vec3<float>& d) const {
    const float X = (2.0f * static_cast<float>(x) / sizeMinusOne() - 1.0f) * zoom;
    const float Y = (2.0f * static_cast<float>(y) / sizeMinusOne() - 1.0f) * zoom;
    // Paraboloid projection: a direction at angle b from the axis lies at radius tan(b / 2), so X
    // = 0.5, Y = 0 gives w = 0.375, about 53 degrees. Beyond radius 1 w turns negative, which
    // would point behind the light, and no ray is traced.
    const float w = 0.5f - (X * X + Y * Y) * 0.5f;
    if (w < 0.0f) return false;
    o = position;
    d = vec3Normalized(axisU * X + axisV * Y + axis * w);
    return true;
}

float HemisphericalDMShadows::occlusion(ShaderContext& ctx) {
    if (!ctx.intersection || !ctx.renderContext || grids.empty()) return 0.0f;
    const Vec3<float> w = ctx.intersection->position - position;
    const Vec3<float> s(w.dot(axisU), w.dot(axisV), w.dot(axis));
    if (!(s.z >= 0.0f)) return 0.0f; // behind the map
    const float len = s.length();
    // Inverse of rayFor: the unit direction (0.8, 0, 0.6) with zoom 1 gives a denominator of 3.2
    // and px at 0.75 of the width, which rayFor maps back to X = 0.5.
    const float denom = (len + s.z) * 2.0f * zoom;
    if (!(denom > 0.0f)) return 0.0f; // at the light itself
    const float k = 1.0f / denom;
    const float px = (s.x * k + 0.5f) * sizeMinusOne();
    const float py = (s.y * k + 0.5f) * sizeMinusOne();
    int shadowed = 0, inside = 0;
    // Compares the straight distance from the light and not the depth along the axis, because the
    // stored hits are distances along rays starting at the light.
    compare(ctx, 0, px, py, len, shadowed, inside);
    return static_cast<float>(shadowed) / static_cast<float>(comparisons());
}

// --- Omnidirectional -----------------------------------------------------

OmnidirectionalDMShadows::OmnidirectionalDMShadows(LightSource* light, const Vec3<float>& position,
                                                   const Parameters& parameters)
    : TiledDepthMap(light, kOmnidirectional, parameters), position(position) {}

void OmnidirectionalDMShadows::prepareProjection() { vec3OrthonormalBasis(axis, axisU, axisV); }

bool OmnidirectionalDMShadows::rayFor(int k, int x, int y, Vec3<float>& o, Vec3<float>& d) const {
    const float X = 2.0f * static_cast<float>(x) / sizeMinusOne() - 1.0f;
    const float Y = 2.0f * static_cast<float>(y) / sizeMinusOne() - 1.0f;
    float w = 0.5f - (X * X + Y * Y) * 0.5f;
    // The second grid looks the other way with the same X and Y. Pixels beyond radius 1 still get
    // a ray, reaching a little into the other half, so filtering across the seam finds real depths
    // there.
    if (k == 1) w = -w;
    o = position;
    d = vec3Normalized(axisU * X + axisV * Y + axis * w);
    return true;
}

float OmnidirectionalDMShadows::occlusion(ShaderContext& ctx) {
    if (!ctx.intersection || !ctx.renderContext || grids.size() < 2) return 0.0f;
    const Vec3<float> v = ctx.intersection->position - position;
    const Vec3<float> s(v.dot(axisU), v.dot(axisV), v.dot(axis));
    const float D = s.length();
    if (!(D > 0.0f)) return 0.0f; // at the light: no direction
    const Vec3<float> n = s * (1.0f / D);
    // Half width of the band around the seam in which both hemispheres are blended, one filter
    // radius expressed in the map's scale: radius 2 on 64 values gives 0.0625.
    const float e = 2.0f * filterRadius / static_cast<float>(grids[0].size);
    float t;
    if (!(e > 0.0f)) {
        // No filter: one hemisphere, without the 0/0 of the blend.
        t = n.z >= 0.0f ? 1.0f : 0.0f;
    } else if (n.z < -e) {
        t = 0.0f;
    } else if (n.z > e) {
        t = 1.0f;
    } else {
        // A smooth step from 0 to 1 across the band: n.z = 0 gives q = 0.5 and t = 0.5, and
        // halfway to the upper edge q = 0.75 gives about 0.84.
        const float q = (n.z + e) / (2.0f * e);
        t = (3.0f - 2.0f * q) * q * q;
    }
    float occ[2] = {0.0f, 0.0f};
    for (int k = 0; k < 2; ++k) {
        const float weight = k == 0 ? t : 1.0f - t;
        // A hemisphere that hardly counts is skipped, which also avoids tracing its tiles.
        if (weight < 1e-4f) continue;
        const float z = k == 0 ? n.z : -n.z;
        const float scale = 1.0f / (2.0f * (1.0f + z));
        const float px = (n.x * scale + 0.5f) * sizeMinusOne();
        const float py = (n.y * scale + 0.5f) * sizeMinusOne();
        int shadowed = 0, inside = 0;
        compare(ctx, k, px, py, D, shadowed, inside);
        // Here the mean is over the samples inside the map, since those beyond its edge say
        // nothing about light. With none inside, the point counts as lit.
        occ[k] = inside > 0 ? static_cast<float>(shadowed) / static_cast<float>(inside) : 0.0f;
    }
    return t * occ[0] + (1.0f - t) * occ[1];
}

} // namespace kx
