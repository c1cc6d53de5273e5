// The photon map of the classic method: every photon in one array, balanced
// into a left-balanced kd-tree in heap order and searched for the nearest
// photons around a shading point; optionally thinned to photons carrying
// precomputed irradiance. Kept on disk as a photon point cloud.
#pragma once

#include "photon/PhotonMap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class KXMutex;

// The caustics map and the "Standard" global map. Lookups run concurrently
// on render threads and keep their search state on the caller's stack.
class PhotonKDTree final : public PhotonMap {
public:
    // One stored photon; record 0 of the array is a spare.
    struct Photon {
        float position[3];
        float power[3];
        uint8_t incidentTheta, incidentPhi;
        uint8_t normalTheta, normalPhi;
        uint8_t axis; // split axis, set by balancing
    };
    // At most this many photons enter one estimate.
    static constexpr int32_t kMaxEstimatePhotons = 4999;

    // `type` is 0 (caustics) or 1 (global); `capacity` the photons kept at
    // most (a negative value keeps none).
    PhotonKDTree(int type, int32_t capacity);
    ~PhotonKDTree() override;

    [[nodiscard]] int photonType() const override { return type; }
    void beginLight() override { lightMark = count + 1; }
    void endLight(float scale) override;
    void precompute() override;
    void storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                     const Vec3<float>& incident, const Vec3<float>& emission) override;
    [[nodiscard]] bool save(const std::string& fileName) override;
    [[nodiscard]] bool load(const std::string& fileName) override;
    [[nodiscard]] bool holdsPhotons() const override { return count > 0; }

    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    void evaluateSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
                    float* green, float* blue, int bands) override;

    // The irradiance estimate at `position` for the unit normal `normal`,
    // without the precomputed shortcut.
    [[nodiscard]] Vec3<float> estimate(const Vec3<float>& position, const Vec3<float>& normal,
                                       const PhotonMapSamplingOptions* options) const;

    // Direction bytes: theta = acos(z) x 256 / pi and phi = atan2(y, x) x 256
    // / (2 pi), truncated, 255 at most, negative phi taken modulo 256.
    static void encodeDirection(const Vec3<float>& d, uint8_t& theta, uint8_t& phi);
    [[nodiscard]] Vec3<float> decodeDirection(uint8_t theta, uint8_t phi) const;

    [[nodiscard]] int32_t getCount() const { return count; }
    [[nodiscard]] const Photon& getPhoton(int32_t i) const { return photons[static_cast<size_t>(i)]; }
    [[nodiscard]] bool isPrecomputed() const { return precomputed; }

protected:
    bool initMap(const Scene& scene, GlobalIlluminationHandler& handler) override;

private:
    struct Search;

    void balance();
    void balanceSegment(std::vector<Photon*>& input, std::vector<Photon*>& output, int32_t index, int32_t start,
                        int32_t end, Vec3<float>& boxMin, Vec3<float>& boxMax) const;
    void locate(Search& search, int32_t i) const;
    // The nearest photon within sqrt(bound) whose normal is within about 45
    // degrees of `n`; the bound shrinks to each one accepted.
    void locateFacing(int32_t i, const Vec3<float>& q, const Vec3<float>& n, float& bound,
                      const Photon*& best) const;
    // The nearest-photon search from record 1 with `maxPhotons` and `radius`.
    void search(Search& found, const Vec3<float>& position, int32_t maxPhotons, float radius) const;
    void precomputeIrradiance();
    void resetBox();

    int type;
    int32_t capacity;
    std::vector<Photon> photons;
    int32_t count = 0;
    Vec3<float> boxMin;
    Vec3<float> boxMax;
    std::array<float, 256> cosTheta{};
    std::array<float, 256> sinTheta{};
    std::array<float, 256> cosPhi{};
    std::array<float, 256> sinPhi{};
    int32_t lightMark = 0;
    bool precomputed = false;
    int32_t precomputeStep = 0;
    PhotonMapSamplingOptions precomputeOptions;
    std::unique_ptr<KXMutex> storeLock;
};

} // namespace kx
