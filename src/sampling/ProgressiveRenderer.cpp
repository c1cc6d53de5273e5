/*
 * Renders a frame in passes of shrinking pixel spacing, so that a coarse image appears first and
 * later passes refine it. The prepass rates are turned into a first and a last step, and the base
 * tile renderer then starts the threads. Each thread draws tiles until the list runs out and then
 * meets the others at a barrier, where the last to arrive halves the step and refills the list.
 * Step, pass number, wait count and generation are shared and change under the tile mutex, while
 * pixels are shaded outside it in buffers handed down by the thread.
 */
#include "sampling/ProgressiveRenderer.h"

#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/ImageSample.h"
#include "sampling/TileOrder.h"
#include "shading/interfaces/RenderPass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kx {

namespace {

// Every render thread starts the process-wide generator here, as the tile
// renderer's threads do.
constexpr uint32_t kThreadGlobalSeed = 13948116;
// Rates beyond this would give steps of 2^31 and more.
constexpr int kRateLimit = 15;

int clampRate(int rate, const char* name) {
    const int clamped = std::clamp(rate, -kRateLimit, kRateLimit);
    if (clamped != rate)
        printMessage(WARNING, kChannelGeneral, "%s %d is out of range, using %d", name, rate, clamped);
    return clamped;
}

} // namespace

ProgressivePasses ProgressivePasses::fromRates(int minRate, int maxRate) {
    minRate = clampRate(minRate, "prepassMinSampleRate");
    maxRate = clampRate(maxRate, "prepassMaxSampleRate");
    ProgressivePasses p;
    p.finestStep = maxRate < 0 ? (1 << -maxRate) : 1;
    // Rates -3 and -1 give a finest step of 2 and an initial step of 8, so the steps run 8, 4, 2;
    // rates 1 and 3 give 1 and 4, so they run 4, 2, 1.
    if (minRate >= maxRate)
        p.initialStep = p.finestStep;
    else if (minRate > 0)
        p.initialStep = 1 << (maxRate - minRate);
    else
        p.initialStep = 1 << -minRate;
    p.passCount = static_cast<int32_t>(std::fabs(static_cast<float>(minRate - maxRate))) + 1;
    return p;
}

int32_t ProgressivePasses::runCount() const {
    int32_t n = 0;
    // Needs a finest step of at least 1, which fromRates guarantees: with 0 the shifted step would
    // stay at 0 and the loop would never end.
    for (int32_t s = initialStep; s >= finestStep; s >>= 1) ++n;
    return n;
}

ProgressiveRenderer::ProgressiveRenderer(const AASettingsBase& settings,
                                         IntersectionExtraDataHandler* extraDataRegistry, RenderExtraData* extraData,
                                         std::string label, const GISettingsBase* giSettings)
    : TileRenderer(settings, extraDataRegistry, extraData), giSettings(giSettings), label(std::move(label)),
      passSignal(KXSignal::create()) {
    minimumThreadCount = 1;
}

ProgressiveRenderer::~ProgressiveRenderer() = default;

// Takes no lock itself, because nextTile calls it with the tile mutex already held.
void ProgressiveRenderer::setPassLabel() const {
    if (io)
        io->setLabel(label + " (pass " + std::to_string(currentPass) + " of " + std::to_string(passes.passCount) +
                     ")");
}

void ProgressiveRenderer::render(Frame& frame, RenderContext& context, SampleGenerator* generator,
                                 RenderIOInterface* runIO) {
    if (!giSettings) {
        printMessage(ERROR, kChannelGeneral, "%s: no GI settings give the prepass sample rates, nothing is rendered",
                     label.c_str());
        return;
    }
    passes = ProgressivePasses::fromRates(giSettings->prepassMinSampleRate.get(),
                                          giSettings->prepassMaxSampleRate.get());
    {
        KXMutexLock lock(tileMutex.get());
        // The generation is not restarted here; waiting threads only compare it for equality, so
        // its absolute value does not matter between runs.
        currentPass = 1;
        step = passes.initialStep;
        waitCount = 0;
        io = runIO;
    }
    setPassLabel();
    TileRenderer::render(frame, context, generator, runIO);
}

void ProgressiveRenderer::renderThread(Frame& frame, RenderContext& context, SampleGenerator* generator) {
    reseedGlobalRandom(kThreadGlobalSeed);
    const Region region = context.frameSettings->getRenderRegion();
    const std::string& layerName = context.renderPass->name;
    if (!aborted()) {
        Region tile{0, 0, 0, 0, true};
        int32_t tileStep = 1;
        TileBuffers buffers;
        while (nextTile(tile, tileStep)) {
            renderTileAtStep(frame, layerName, tile, region, context, generator, tileStep, buffers);
            {
                // The tile list and its progress are shared by the threads, so a tile is counted
                // and reported under the same mutex that hands tiles out.
                KXMutexLock lock(tileMutex.get());
                tiles->tileDone();
                if (io) io->setProgress(tiles->progress());
            }
            if (aborted()) break;
        }
    }
    if (aborted()) {
        // No thread may stay at the barrier once the run is aborted.
        KXMutexLock lock(tileMutex.get());
        // Waiters test the abort state while holding this mutex, so waking them under it keeps the
        // signal from falling between that test and their wait.
        passSignal->wakeAll();
    }
}

// Hands out a tile together with its step, and doubles as the barrier between passes. It loops
// because a thread that wakes late may find the new pass's tiles already taken by others, and must
// then arrive again for the next pass.
bool ProgressiveRenderer::nextTile(Region& tile, int32_t& tileStep) {
    KXMutexLock lock(tileMutex.get());
    while (tiles->isExhausted()) {
        if (aborted()) return false;
        ++waitCount;
        // With four threads the first three arrivals wait and the fourth completes the pass.
        if (waitCount < threadCount) {
            // Woken spuriously, a thread goes on waiting for the pass it
            // arrived in; it has been counted once.
            const uint64_t arrivedIn = generation;
            while (generation == arrivedIn && !aborted()) passSignal->wait(tileMutex.get());
        } else {
            // Runs before the step changes and while the other threads wait, so the hook sees a
            // finished pass with no tile still being shaded.
            passFinished();
            // Halving below the finest step is the end mark: after a last pass at step 1 the step
            // becomes 0, the tiles are not reset, and the woken threads return false.
            step >>= 1;
            if (step >= passes.finestStep) {
                ++currentPass;
                tiles->reset();
                setPassLabel();
            }
            waitCount = 0;
            ++generation;
            passSignal->wakeAll();
        }
        if (step < passes.finestStep || aborted()) return false;
    }
    // Read under the lock that also yields the tile, so a tile cannot be paired with another
    // pass's step.
    tileStep = step;
    return tiles->next(tile);
}

void ProgressiveRenderer::renderTileAtStep(Frame& frame, const std::string& layerName, const Region& tile,
                                           const Region& region, RenderContext& context, SampleGenerator* generator,
                                           int32_t s, TileBuffers& buffers) {
    // The tile's own seed, as for the tile renderer.
    const int64_t seed = static_cast<int64_t>(region.x1 - region.x0) * tile.y0 + tile.x0;
    // The seed depends on the tile's corner and the region's width, not on the thread or step, so
    // the random sequence is the same whichever thread takes the tile and restarts in each pass.
    context.getRandom().seed(static_cast<uint32_t>(seed));

    const int32_t w = tile.x1 - tile.x0 + 1;
    const int32_t h = tile.y1 - tile.y0 + 1;
    if (w <= 0 || h <= 0 || s <= 0) return;
    const auto n = static_cast<size_t>(channels);
    std::vector<float>& buffer = buffers.pixels;
    buffer.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * n, 0.0f);
    std::vector<float>& values = buffers.values;
    values.assign(n, 0.0f);
    ObjectDataCache* objectData = context.objectDataCache;

    for (int32_t row = 0; row < h; row += s) {
        for (int32_t col = 0; col < w; col += s) {
            ImageSample sample;
            // The sample sits half a step into the block, in whole pixels: a block starting at
            // pixel 40 is sampled at 44 for step 8, and at 40 itself for step 1.
            sample.x = static_cast<float>(tile.x0 + col) + static_cast<float>(s / 2);
            sample.y = static_cast<float>(tile.y0 + row) + static_cast<float>(s / 2);
            sample.lensU = 0.5f;
            sample.lensV = 0.5f;
            sample.time = 0.0f;
            sample.flags = 0;
            sample.pointIndex = 0;
            sample.sampleId = -1;
            if (objectData) objectData->pushExtraDataMark();
            {
                // The inner scope destroys the shader context and intersection before the extra
                // data mark is popped.
                Ray ray;
                Intersection intersection;
                RayHit hit;
                if (generator) generator->generate(sample, ray, intersection, hit, context);
                ShaderContext shaderContext(&intersection, &ray, &context);
                shaderContext.secondary = 1;
                std::fill(values.begin(), values.end(), 0.0f);
                shadeSample(shaderContext, values.data());
            }
            if (objectData) objectData->popExtraDataMark();
            // Blocks are cut off at the tile's edge: in a tile 10 pixels wide with step 8, the
            // second block fills only columns 8 and 9.
            for (int32_t j = 0; j < s && row + j < h; ++j)
                for (int32_t i = 0; i < s && col + i < w; ++i)
                    std::copy(values.begin(), values.end(),
                              buffer.begin() + static_cast<std::ptrdiff_t>(
                                                   (static_cast<size_t>(row + j) * static_cast<size_t>(w) +
                                                    static_cast<size_t>(col + i)) * n));
        }
    }

    // Tile corners are inclusive, the pasted rectangle is relative to the region and ends one past
    // the last pixel: columns 32 to 47 in a region starting at 16 become 16 to 32.
    const Region paste{tile.x0 - region.x0, tile.y0 - region.y0, tile.x1 + 1 - region.x0, tile.y1 + 1 - region.y0,
                       true};
    // The narrow path reads the float buffer as an array of Color, so it relies on the channel
    // count matching Color's layout.
    if (wideOutput)
        frame.pasteCustomFloatRegion(layerName, paste, buffer.data(), -1);
    else
        frame.pasteColorRegion(layerName, paste, reinterpret_cast<const Color*>(buffer.data()), -1);
}

} // namespace kx
