// Depth maps rendered tile by tile on demand: the shared grid, locks, ready
// flags, lookup and file of the three kinds (directional, hemispherical,
// omnidirectional).
#pragma once

#include "core/Mutex.h"
#include "core/Vec.h"
#include "lights/DepthMapShadows.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class CompleteGrid;
class LightSource;
class RayCounter;

// A square grid of square tiles of depths; tile (col, row) is entry
// col + row x tilesPerSide, null until rendered or read.
struct DepthMapTileGrid {
    static constexpr int32_t kTileSize = 16;

    int32_t size = 0;
    int32_t tileSize = 0;
    int32_t tilesPerSide = 0;
    std::vector<std::unique_ptr<float[]>> tiles;

    // The grid for a requested side of `resolution` values (at least one tile).
    static DepthMapTileGrid forResolution(int32_t resolution);
    DepthMapTileGrid() = default;
    DepthMapTileGrid(int32_t tilesPerSide, int32_t tileSize);
};

// The common body of the three kinds. Built and prepared on the host thread
// during translation; occlusion is called by every render thread at once.
class TiledDepthMap : public DepthMapShadows {
public:
    // The map type byte of the file.
    enum Kind : uint8_t { kDirectional = 0, kHemispherical = 1, kOmnidirectional = 2 };
    // Files hold at most this many tiles per side and values per tile side.
    static constexpr int32_t kMaxFileTilesPerSide = 4096;
    static constexpr int32_t kMaxFileTileSize = 4096;
    static constexpr float kNoOccluder = 3.4028235e38f;

    // fileMode: 0 none, 1 write after the frame, 2 read in prepare, 3 both.
    struct Parameters {
        int32_t resolution = 512;
        int32_t samples = 1;
        float filterSize = 0.0f;
        float bias = 0.0f; // world units
        bool useMidDistance = false;
        int32_t fileMode = 0;
        std::string fileName; // empty: no file whatever the mode
    };

    ~TiledDepthMap() override;

    void prepare() override;
    [[nodiscard]] bool saveIfRequested() override;
    // Writes the grids to `fileName`; false (reported) when the file cannot
    // be opened or a write or the close fails.
    [[nodiscard]] bool save(const std::string& fileName) const;
    // Reads a file written by a map of the same kind and makes its grids the
    // map's, ready for lookups; on any failure (reported) the map is
    // unchanged. Host thread only, not while a render looks up the map.
    [[nodiscard]] bool load(const std::string& fileName);

    // The depth-map file path for a scene's `name` under `folder`; false
    // (ERROR) for an absolute name or one with a ".." component, which could
    // reach files outside the folder.
    [[nodiscard]] static bool depthMapFilePath(const std::string& folder, const std::string& name, std::string& out);

    [[nodiscard]] const DepthMapTileGrid& grid(int k) const { return grids[static_cast<size_t>(k)]; }
    [[nodiscard]] int32_t getSamplesPerRow() const { return samplesPerRow; }
    [[nodiscard]] int32_t getSampleRows() const { return sampleRows; }
    [[nodiscard]] float getFilterRadius() const { return filterRadius; }

protected:
    TiledDepthMap(LightSource* light, Kind kind, const Parameters& parameters);

    // Sets up the kind's frame before the grids exist, and what depends on
    // the grid size after.
    virtual void prepareProjection() = 0;
    virtual void afterGrids() {}
    // The ray of value (x, y) of grid k; false when the value is not traced.
    virtual bool rayFor(int k, int x, int y, Vec3<float>& origin, Vec3<float>& direction) const = 0;

    // Renders what the lookup needs and counts the comparisons of grid k
    // around (px, py) that find depth D shadowed and that fell inside.
    void compare(ShaderContext& ctx, int k, float px, float py, float D, int& shadowed, int& inside);
    [[nodiscard]] float sizeMinusOne() const;
    [[nodiscard]] int comparisons() const { return samplesPerRow * sampleRows; }

    LightSource* light;
    Kind kind;
    Parameters params;
    float filterRadius;
    int32_t samplesPerRow = 1, sampleRows = 1;
    float stepX = 0, stepY = 0, halfStepX = 0, halfStepY = 0, invTileSize = 1;
    std::vector<DepthMapTileGrid> grids;

private:
    void renderTile(int k, int col, int row, const CompleteGrid& scene, float rayBias, RayCounter& counter);
    void ensureTile(ShaderContext& ctx, int k, int col, int row);
    // Steps, ready flags and locks for the grids the map holds now.
    void resetTileState();

    std::vector<std::unique_ptr<KXMutex>> locks;
    // Set with release once the tile pointer is stored; read with acquire.
    std::unique_ptr<std::atomic<uint8_t>[]> readyFlags;
    int32_t blocksPerSide = 1;
};

// Parallel rays along `direction` over a square covering the scene's
// bounding sphere.
class DirectionalDMShadows final : public TiledDepthMap {
public:
    DirectionalDMShadows(LightSource* light, const Vec3<float>& direction, const Parameters& parameters,
                         const BBox& sceneBounds);
    [[nodiscard]] float occlusion(ShaderContext& ctx) override;

private:
    void prepareProjection() override;
    void afterGrids() override;
    bool rayFor(int k, int x, int y, Vec3<float>& origin, Vec3<float>& direction) const override;

    Vec3<float> direction, boundsMin, boundsMax, origin, axisU, axisV;
    float halfExtent = 0, pixelSize = -1;
};

// One paraboloid map about `axis`, zoomed to a cone of `halfAngle` radians.
class HemisphericalDMShadows final : public TiledDepthMap {
public:
    HemisphericalDMShadows(LightSource* light, const Vec3<float>& position, const Vec3<float>& axis, float halfAngle,
                           const Parameters& parameters);
    [[nodiscard]] float occlusion(ShaderContext& ctx) override;
    [[nodiscard]] float getZoom() const { return zoom; }

private:
    void prepareProjection() override;
    bool rayFor(int k, int x, int y, Vec3<float>& origin, Vec3<float>& direction) const override;

    Vec3<float> position, axis, axisU, axisV;
    float zoom = 1;
};

// Two paraboloid maps, one per hemisphere about (0, -1, 0).
class OmnidirectionalDMShadows final : public TiledDepthMap {
public:
    OmnidirectionalDMShadows(LightSource* light, const Vec3<float>& position, const Parameters& parameters);
    [[nodiscard]] float occlusion(ShaderContext& ctx) override;

private:
    void prepareProjection() override;
    bool rayFor(int k, int x, int y, Vec3<float>& origin, Vec3<float>& direction) const override;

    Vec3<float> position, axis{0, -1, 0}, axisU, axisV;
};

} // namespace kx
