// The anti-aliasing sampler interface: where inside a tile the image is
// sampled, what was shaded there, and the tile's pixels rebuilt from it.
#pragma once

#include "core/Vec.h"
#include "sampling/ImageSample.h"

#include <cstdint>
#include <vector>

namespace kx {

class AASettingsBase;
struct Region;

// What a sampler reads of a shaded sample's intersection and camera ray.
// The caller fills it from the hit record; screenMotion only when the
// sampler builds motion vectors and the sample hit.
struct SampleHit {
    bool hit = false;     // the ray hit geometry (a bake sample: it lies on the target)
    float distance = -1.0f;
    Vec3<float> position;
    Vec3<float> geometricNormal;
    float screenMotion[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // screen start and end point over the shutter
    bool movingGeometry = false; // the camera ray crossed moving geometry
};

// One sampler per render thread, driven tile by tile:
//   beginTile; then repeatedly: empty the batch, nextSamples, shade every
//   record and addSample it, isTileDone (false: go on); finally
//   getColorBuffer, getDepthBuffer, getMotionBuffer.
// Tiles are inclusive pixel rectangles. Buffers are owned by the sampler,
// cover the current tile row-major from (x0, y0) with pixel (px, py) at
// py * tileWidth + px, and stay valid until the next beginTile. Never
// shared between threads, so nothing is locked.
class AntialiasInterface {
public:
    explicit AntialiasInterface(uint64_t channels) : channels(channels) {}
    virtual ~AntialiasInterface() = default;
    AntialiasInterface(const AntialiasInterface&) = delete;
    AntialiasInterface& operator=(const AntialiasInterface&) = delete;

    // Resets the sampler for `tile` (x1, y1 inclusive), clears the buffers
    // (colour 0, depth no-hit, motion 0) and queues the first samples. False
    // (with an ERROR) when the tile's sample lattice cannot be made: the
    // tile has no buffers and the render fails.
    virtual bool beginTile(const Region& tile) = 0;
    // Appends the samples queued since the last call to the (emptied)
    // batch and counts them as taken; the batch may stay empty. True.
    virtual bool nextSamples(std::vector<ImageSample>& batch) = 0;
    // Adds `values` (channels floats) shaded for `sample`, a record this
    // sampler handed out for the current tile.
    virtual void addSample(const float* values, const ImageSample& sample, const SampleHit& hit) = 0;
    // Called once every sample of the last batch was added: queues the next
    // refinement step and returns true when nothing more is needed.
    virtual bool isTileDone() = 0;
    // Rebuilds the tile's pixels: tileWidth x tileHeight x channels floats.
    // Once per tile, after isTileDone returned true.
    virtual const float* getColorBuffer() = 0;
    // Nearest hit distance per pixel, -1 where no contributing sample hit;
    // null when depth was not asked for.
    virtual const float* getDepthBuffer() = 0;
    // Four floats of screen motion per pixel; null when not asked for.
    virtual const float* getMotionBuffer() = 0;

    [[nodiscard]] uint64_t getChannelCount() const { return channels; }
    // The bytes the sampler's records of one tile of width x height pixels
    // take, so that a render can refuse settings whose tiles cannot be
    // sampled before it starts; 0 for samplers whose records stay small.
    [[nodiscard]] virtual uint64_t tileRecordBytes(int64_t width, int64_t height) const {
        static_cast<void>(width);
        static_cast<void>(height);
        return 0;
    }

protected:
    const uint64_t channels; // floats per sample value and per colour pixel
};

// The most samples per point a count setting (dofSamples, timeSamples) may
// ask for; more would overflow the samplers' per-point counts.
inline constexpr uint32_t kMaxSamplesPerSetting = 8192;
// `samples`, or kMaxSamplesPerSetting with a WARNING naming the setting
// `name` when it asks for more.
[[nodiscard]] uint32_t sampleCountInRange(uint32_t samples, const char* name);

// A new sampler chosen by the settings' samplingMode, owned by the caller.
// `depthChannel`, `motionChannel`: build the depth and motion buffers.
// `settings` must outlive the sampler: some kinds read it at every tile.
[[nodiscard]] AntialiasInterface* createAntialiasSampler(const AASettingsBase& settings, uint64_t channels,
                                                         bool depthChannel, bool motionChannel);

} // namespace kx
