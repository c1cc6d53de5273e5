// The dynamic photon map: photons shot from a sphere around the scene in
// uniform directions, binned into cells and items of agreeing normal, and
// turned at precompute into spherical-harmonic coefficients of received
// power by incoming direction, so the map can be relit from any direction.
// Kept on disk in a binary file of its own.
#pragma once

#include "lights/PhotonEmitter.h"
#include "photon/PhotonMap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class KXMutex;

// Shoots the dynamic map's photons from the bounding sphere of the scene's
// photon-taking instances. prepare on the command's thread; emitPhoton on
// every emitter thread, reading only the emitter.
class DynamicPhotonEmitter final : public PhotonEmitter {
public:
    // `powerParameter` x 1000 is every photon's power per channel.
    DynamicPhotonEmitter(int32_t totalPhotons, uint32_t powerParameter)
        : totalPhotons(totalPhotons), powerParameter(powerParameter) {}

    void prepare(const Scene& scene) override;
    // Always tags the photon 2 (dynamic), whatever `type` says.
    void emitPhoton(TracedPhoton& photon, int type) override;
    [[nodiscard]] uint32_t photonCount(int type) const override;

    [[nodiscard]] const Vec3<float>& getCentre() const { return centre; }
    [[nodiscard]] float getRadius() const { return radius; }

private:
    Vec3<float> centre;
    float radius = 0.0f;
    int32_t totalPhotons;
    uint32_t powerParameter;
};

// storePhoton and every lookup take the grid's one lock; lookups add items
// and fill their gathered coefficients on first use.
class DynamicPhotonGrid final : public PhotonMap {
public:
    static constexpr const char* kFileTag = "KXR dynamic photonmap";
    static constexpr size_t kFileTagBytes = 21;
    static constexpr size_t kHeaderBytes = 77;
    static constexpr size_t kPhotonBytes = 48;
    // The bytes of one cell of the grid in memory, before any photon.
    static constexpr size_t kCellBytes = sizeof(std::vector<int>);
    // Band counts a file may carry.
    static constexpr int32_t kMaxBands = 8;

    struct Record {
        Vec3<float> power;
        Vec3<float> incident;
        Vec3<float> normal;
        Vec3<float> emission;
    };
    struct Item {
        int32_t computed = 0;
        Vec3<float> normal;
        int32_t photonCount = 0;
        std::vector<Record> photons;
        std::vector<float> own[3];
        std::vector<float> gathered[3];
    };

    DynamicPhotonGrid(int32_t capacity, int32_t gridCells, int32_t bands, int32_t gatherCells,
                      const Vec3<float>& previewDirection);
    ~DynamicPhotonGrid() override;

    [[nodiscard]] int photonType() const override { return 2; }
    void beginLight() override { lightMark = count + 1; }
    void endLight(float scale) override;
    void precompute() override;
    void storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                     const Vec3<float>& incident, const Vec3<float>& emission) override;
    [[nodiscard]] bool save(const std::string& fileName) override;
    [[nodiscard]] bool load(const std::string& fileName) override;
    [[nodiscard]] bool holdsPhotons() const override { return count > 0; }

    // The gathered coefficients evaluated for the preview light direction.
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // The gathered coefficients, times the GI-adjusted albedo / pi, plus the
    // hit's emission in the constant term.
    void shadeDiffuseSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
                        float* green, float* blue, unsigned bands) override;

    void writeBytes(std::vector<uint8_t>& out) const;
    // As PhotonGrid::readBytes; bands outside 1 to 8 and gather cells
    // outside 1 to 65536 are refused too.
    [[nodiscard]] bool readBytes(const uint8_t* data, size_t size, const std::string& fileName);

    [[nodiscard]] int32_t getCount() const { return count; }
    [[nodiscard]] int32_t getBands() const { return bands; }
    [[nodiscard]] const std::vector<Item>& getCell(size_t index) const { return cells[index]; }
    [[nodiscard]] size_t getCellTotal() const { return cells.size(); }

protected:
    bool initMap(const Scene& scene, GlobalIlluminationHandler& handler) override;

private:
    [[nodiscard]] size_t cellOf(const Vec3<float>& p, int64_t index[3]) const;
    // The gathered coefficients of the matching item of the cell, made and
    // computed when needed; with the lock held.
    [[nodiscard]] const Item& lookupItem(const Vec3<float>& position, const Vec3<float>& normal, float radius,
                                         uint32_t limit);
    void gatherItem(Item& item, const int64_t cell[3], float radius, uint32_t limit);
    [[nodiscard]] Item makeItem(const Vec3<float>& normal) const;

    std::vector<std::vector<Item>> cells;
    BBox box;
    int32_t gridCells;
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    int32_t bands;
    int32_t coefficients;
    int32_t gatherCells;
    Vec3<float> previewDirection;
    int32_t capacity;
    int32_t count = 0;
    int32_t lightMark = 0;
    std::unique_ptr<KXMutex> lock;
};

} // namespace kx
