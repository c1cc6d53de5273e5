// The multi-octave noise engine of the volume noise, 2D noise, leather and
// granite textures. A caller builds one object of the kind it needs on its
// stack per evaluation, sets the members its kind reads, evaluates and
// discards it; nothing is allocated and nothing is kept.
#pragma once

#include "convert/textures/RandomTables.h"
#include "core/Vec.h"

#include <cmath>
#include <cstdint>

namespace kx {

// The parameters common to every kind, the generic octave loops (used by the
// cosine kind) and the implosion.
class VexaVolumeTexture {
public:
    VexaVolumeTexture() = default;
    virtual ~VexaVolumeTexture() = default;

    // Octave sums at a point; each kind has its own loop where it needs one.
    virtual float evaluate3d(float x, float y, float z, float time);
    virtual float evaluateSpots3d(float x, float y, float z, float time);
    virtual float evaluate2d(float x, float y, float time);
    // The noise of one octave (index from 0) at loop coordinates.
    virtual float octave3d(float x, float y, float z, float time, int16_t octave);
    virtual float octave2d(float x, float y, float time, int16_t octave);

    Vec3<float> origin;
    Vec3<float> scale{1.0f, 1.0f, 1.0f};
    float amplitude = 1.0f;
    float threshold = 0.0f;
    int16_t depthMax = 0;
    float inverseFrequencyRatio = 0.0f; // 1 / frequencyRatio; 0 when that is 0
    float ratio = 0.0f;
    float frequency = 1.0f;
    bool inflection = false;
    Vec3<float> implodeCenter;
    float implode = 0.0f;

protected:
    // Pulls (x, y, z) toward implodeCenter by the implode exponent.
    void implode3d(float& x, float& y, float& z) const;
    void implode2d(float& x, float& y) const;
    // The per-octave factor on the coordinates, 100000 for a ratio of 0.
    float octaveMultiplier() const;
    // Adds the threshold to an octave sum, limited to 1 above.
    float finish(float sum) const;
};

// Value noise per octave, optionally displaced or varying in time.
class VexaPerlinHelper final : public VexaVolumeTexture {
public:
    VexaPerlinHelper() = default;
    ~VexaPerlinHelper() override = default;

    float evaluate3d(float x, float y, float z, float time) override;
    float evaluate2d(float x, float y, float time) override;
    float octave3d(float x, float y, float z, float time, int16_t octave) override;
    float octave2d(float x, float y, float time, int16_t octave) override;

    bool displaced = false;
    bool timeNoise = false;
    int timeCells = 100;

private:
    float displacedOctave3d(float& x, float& y, float& z, const float offset[3], float time, int16_t octave) const;
    float displacedOctave2d(float& x, float& y, const float offset[2], float time, int16_t octave) const;
};

// Jittered spherical spots on a periodic 20-cell grid.
class VexaBillowHelper final : public VexaVolumeTexture {
public:
    VexaBillowHelper() = default;
    ~VexaBillowHelper() override = default;

    float evaluate3d(float x, float y, float z, float time) override;
    float evaluateSpots3d(float x, float y, float z, float time) override;
    float evaluate2d(float x, float y, float time) override;
    float octave3d(float x, float y, float z, float time, int16_t octave) override;
    float octave2d(float x, float y, float time, int16_t octave) override;

    // The sum of the spots covering the point, each counting 1 (or its
    // spottyness intensity) instead of its shape.
    float spotSum3d(float x, float y, float z, float time) const;

    float density = 1.0f;
    float spottyness = 0.0f;
    float randomness = 0.0f;
    float sizeRand = 0.0f;
    int falloff = 0; // 0 linear, 1 smooth, 2 fast, 3 bubble; others shape nothing

    // The shape of a spot at normalised squared distance q < 1.
    static float spotShape(int falloff, float q);

private:
    template <bool Shaped>
    float spots3d(float x, float y, float z, float time) const;
    template <bool Shaped>
    float loop3d(float x, float y, float z, float time);
};

// Sums of plane cosine waves per octave.
class VexaCosHelper final : public VexaVolumeTexture {
public:
    VexaCosHelper() = default;
    ~VexaCosHelper() override = default;

    float octave3d(float x, float y, float z, float time, int16_t octave) override;
    float octave2d(float x, float y, float time, int16_t octave) override;

    int16_t numWaves = 0;
};

// The unit direction drawn from `lookup` at k, k + 1 (and k + 2 for three
// components), moving k on by the component count while the draw has length
// 0. `lookup` is randomTableValue for the textures.
template <int Components, typename Lookup>
inline Vec3<float> drawUnitDirection(int& k, Lookup lookup) {
    for (;;) {
        const float a = float(lookup(k));
        const float b = float(lookup(k + 1));
        const float c = Components == 3 ? float(lookup(k + 2)) : 0.0f;
        const float lengthSquared = a * a + b * b + c * c;
        if (lengthSquared > 0.0f) {
            const float inverse = 1.0f / std::sqrt(lengthSquared);
            return Vec3<float>(a * inverse, b * inverse, c * inverse);
        }
        k += Components;
    }
}

} // namespace kx
