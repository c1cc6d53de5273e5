// The "Grid" global photon map: photons binned into a uniform grid of cells
// over the scene box, merged per cell into nodes of agreeing normal; a node
// computes its irradiance once, on first use, from the matching nodes of the
// surrounding cells shell by shell. Kept on disk in a binary file of its own.
#pragma once

#include "photon/PhotonMap.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace kx {

class KXMutex;

// storePhoton only appends under the store lock; endLight inserts into the
// cells on the command's thread; every lookup holds the cell lock for its
// whole walk, including a node's first irradiance and new nodes.
class PhotonGrid final : public PhotonMap {
public:
    // The file's leading tag, and the first irradiance component of a node
    // whose irradiance is not yet computed.
    static constexpr const char* kFileTag = "KXR brenvoscade photonmap";
    static constexpr size_t kFileTagBytes = 25;
    static constexpr size_t kHeaderBytes = 73;
    static constexpr size_t kNodeBytes = 40;
    static constexpr float kNotComputed = 4294967296.0f;

    struct Node {
        Vec3<float> normal;
        Vec3<float> power;
        int32_t count = 0;
        Vec3<float> irradiance{kNotComputed, 0.0f, 0.0f};
        Node* next = nullptr;
    };
    // The bytes of one cell of the grid in memory, before any photon.
    static constexpr size_t kCellBytes = sizeof(Node*);

    // `expectedPhotons` is not used; `gridCells` is the wanted cell total.
    PhotonGrid(int32_t expectedPhotons, uint32_t gridCells);
    ~PhotonGrid() override;

    [[nodiscard]] int photonType() const override { return 1; }
    void beginLight() override;
    void endLight(float scale) override;
    void precompute() override {}
    void storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                     const Vec3<float>& incident, const Vec3<float>& emission) override;
    [[nodiscard]] bool save(const std::string& fileName) override;
    [[nodiscard]] bool load(const std::string& fileName) override;
    [[nodiscard]] bool holdsPhotons() const override { return count > 0; }

    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // The irradiance at `position` for the unit normal `normal`, as evaluate
    // gives it.
    [[nodiscard]] Vec3<float> lookup(const Vec3<float>& position, const Vec3<float>& normal,
                                     const PhotonMapSamplingOptions* options);

    // The file's bytes; false when the grid has no cells.
    void writeBytes(std::vector<uint8_t>& out) const;
    // Replaces the grid by the file's content when every dimension, count
    // and node fits the bytes given; otherwise reports ERROR naming
    // `fileName`, returns false and keeps the grid as it was.
    [[nodiscard]] bool readBytes(const uint8_t* data, size_t size, const std::string& fileName);

    [[nodiscard]] uint32_t getCellsX() const { return nx; }
    [[nodiscard]] uint32_t getCellsY() const { return ny; }
    [[nodiscard]] uint32_t getCellsZ() const { return nz; }
    [[nodiscard]] int32_t getCount() const { return count; }
    // The head of a cell's node list; null for an empty cell.
    [[nodiscard]] const Node* getCell(uint32_t ix, uint32_t iy, uint32_t iz) const {
        return cells[ix + nx * (iy + ny * iz)];
    }
    [[nodiscard]] const BBox& getBox() const { return box; }

protected:
    bool initMap(const Scene& scene, GlobalIlluminationHandler& handler) override;

private:
    struct Pending {
        Vec3<float> position;
        Vec3<float> normal;
        Vec3<float> power;
    };

    void cellOf(const Vec3<float>& p, uint32_t& ix, uint32_t& iy, uint32_t& iz) const;
    void insert(const Pending& photon);
    void computeIrradiance(Node& node, uint32_t ix, uint32_t iy, uint32_t iz, float radius, uint32_t limit);
    [[nodiscard]] Node* newNode();

    std::vector<Node*> cells;
    std::deque<Node> nodes; // every node of every cell; stable addresses
    BBox box;
    uint32_t gridCells;
    uint32_t nx = 0;
    uint32_t ny = 0;
    uint32_t nz = 0;
    uint32_t cellTotal = 0;
    int32_t count = 0;
    std::vector<Pending> pending;
    std::unique_ptr<KXMutex> storeLock;
    std::unique_ptr<KXMutex> cellLock;
};

// The cell counts of a grid over `extent` with about `wanted` cubic cells:
// edge a = (volume / wanted)^0.33333334, each count ceil(extent / a), at
// least 1.
void photonGridDimensions(const Vec3<float>& extent, double wanted, uint32_t& nx, uint32_t& ny, uint32_t& nz);

// The cell index along one axis of a point at `offset` from the box minimum
// on an axis of `cells` cells over `extent`, clamped to the grid (NaN gives
// cell 0).
[[nodiscard]] uint32_t photonGridCell(float offset, float extent, uint32_t cells);

} // namespace kx
