#include "plugin/VexaRenderObserver.h"

#include "core/Color.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "core/ParallelFor.h"
#include "core/Process.h"
#include "frame/RegionOps.h"
#include "imageio/ColorCorrection.h"
#include "plugin/VexaRenderIO.h"

#include "vexa/VRender.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace kx {

namespace {

constexpr float kWaitSeconds = 0.25f;
constexpr uint32_t kDitherSeed = 5489;
// A paste of at least this many pixels (a bake filter's 64 x 64 tiles, not
// the render's 32 x 32 ones) is shared out in bands of rows of about
// kPasteBandPixels, when no other paste is under way: render threads that
// paste at once keep their own, and the helpers serve one paste at a time.
constexpr int64_t kPasteParallelPixels = 4096;
constexpr int64_t kPasteBandPixels = 1024;

// The dither draws of one pixel, taken beforehand from the paste's
// generator, handed to the quantiser in the order it asks for them.
struct ReplayedDraws {
    const float* next;
    float nextFloatClamped() { return *next++; }
};

int64_t areaOf(const Region& r) {
    return static_cast<int64_t>(r.x1 - r.x0) * static_cast<int64_t>(r.y1 - r.y0);
}

// The host thread's wait: until `io` is done or aborted, pause, send what
// the run recorded, deliver window messages. The pause ends early when the
// run ends, so that its last pass follows at once.
template <typename IO, typename Send>
void waitLoop(IO& io, Send send) {
    if (io.isAborted()) return;
    do {
        if (io.isDone()) break;
        (void)io.waitForEnd(kWaitSeconds);
        send();
        pumpMessages();
    } while (!io.isAborted());
}

} // namespace

Region unionRegions(const Region& a, const Region& b) {
    if (areaOf(a) == 0) return b;
    if (areaOf(b) == 0) return a;
    return makeRegion(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                      std::max(a.y1, b.y1));
}

// ---- Render view ----

VexaRenderObserver::VexaRenderObserver(bool regionRender, VexaRenderIO* io, const Region& frameRegion,
                                       const Region& visibleRegion, int width, int height,
                                       KXMutex* sharedLock,
                                       const ColorCorrectionSettingsBase& colorCorrection, bool dither,
                                       unsigned threads)
    : width(width), height(height), frameRegion(frameRegion), visibleRegion(visibleRegion),
      dirtyRegion(makeRegion(0, 0, 0, 0)), regionRender(regionRender),
      ownLock(KXMutex::create(true, true)), sharedLock(sharedLock), io(io),
      colorCorrection(createColorCorrection(colorCorrection)), dither(dither), threads(std::max(threads, 1u)) {
    startView();
}

VexaRenderObserver::~VexaRenderObserver() {
    if (!noPasteRunning("The render view observer was deleted"))
        while (activePastes.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    KXMutexLock hold(sharedLock);
    refresh();
    (void)VRenderView::endRender();
    io->flushProgress();
}

bool VexaRenderObserver::noPasteRunning(const char* operation) const {
    if (activePastes.load(std::memory_order_acquire) == 0) return true;
    printMessage(ERROR, kChannelGeneral, "%s while a render thread still pastes into the render view", operation);
    return false;
}

void VexaRenderObserver::startView() {
    if (regionRender) {
        const int left = std::max(visibleRegion.x0, 0);
        const int right = std::min(width - 1, visibleRegion.x1);
        const int bottom = std::max(visibleRegion.y0, 0);
        const int top = std::min(height - 1, visibleRegion.y1);
        (void)VRenderView::startRegionRender(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                             static_cast<unsigned>(left), static_cast<unsigned>(right),
                                             static_cast<unsigned>(bottom), static_cast<unsigned>(top),
                                             false, false);
    } else {
        (void)VRenderView::startRender(static_cast<unsigned>(width), static_cast<unsigned>(height), false,
                                       false);
    }
}

template <typename ReadPixel>
void VexaRenderObserver::paste(const Region& region, int stride, ReadPixel readPixel) {
    struct Active {
        std::atomic<int>& count;
        const bool alone;
        explicit Active(std::atomic<int>& count)
            : count(count), alone(count.fetch_add(1, std::memory_order_acq_rel) == 0) {}
        ~Active() { count.fetch_sub(1, std::memory_order_acq_rel); }
    } active(activePastes);

    // The regions are fixed when the observer is made, so the pixels are
    // read, corrected and quantised without the locks: only the view's
    // update waits for the other pastes.
    const Region visible =
        makeRegion(visibleRegion.x0 - frameRegion.x0, visibleRegion.y0 - frameRegion.y0,
                   visibleRegion.x1 - frameRegion.x0, visibleRegion.y1 - frameRegion.y0);
    const Region c = intersectRegions(visible, region);
    if (regionIsEmpty(c)) return;
    // Negative corners compare as too large.
    if (static_cast<uint32_t>(region.x1) > static_cast<uint32_t>(width) ||
        static_cast<uint32_t>(region.y1) > static_cast<uint32_t>(height)) {
        printMessage(DEBUG, kChannelGeneral, "The input to copyTileRGBA is not a valid region.");
        return;
    }

    const int64_t rowPixels = c.x1 - c.x0;
    const int64_t rows = c.y1 - c.y0;
    std::vector<VRenderPixel> out(static_cast<size_t>(rowPixels * rows));
    // A fresh generator per paste: equal regions get equal dither. Its four
    // draws per pixel are taken in pixel order before the rows are shared
    // out, so a pixel's dither does not depend on which thread converts it.
    std::vector<float> draws;
    if (dither) {
        draws.resize(out.size() * 4);
        MersenneTwister generator(kDitherSeed);
        for (float& draw : draws) draw = generator.nextFloatClamped();
    }
    const int64_t bandRows = std::max<int64_t>(1, kPasteBandPixels / std::max<int64_t>(rowPixels, 1));
    const size_t bands = static_cast<size_t>((rows + bandRows - 1) / bandRows);
    const bool share = active.alone && static_cast<int64_t>(out.size()) >= kPasteParallelPixels;
    parallelFor(bands, share ? threads : 1u, [&](size_t band) {
        const int64_t first = static_cast<int64_t>(band) * bandRows;
        const int64_t last = std::min(rows, first + bandRows);
        std::vector<Color> pixels;
        pixels.reserve(static_cast<size_t>((last - first) * rowPixels));
        for (int64_t y = c.y0 + first; y < c.y0 + last; ++y)
            for (int x = c.x0; x < c.x1; ++x)
                pixels.push_back(readPixel((y - region.y0) * stride + (x - region.x0)));
        colorCorrection->correctInPlace(pixels);
        const size_t start = static_cast<size_t>(first * rowPixels);
        for (size_t i = 0; i < pixels.size(); ++i) {
            Color p = pixels[i];
            ReplayedDraws replay{dither ? &draws[(start + i) * 4] : nullptr};
            colorQuantize8Bit(p, replay, dither);
            out[start + i] = VRenderPixel{p.r, p.g, p.b, p.a};
        }
    });

    KXMutexLock holdOwn(ownLock.get());
    KXMutexLock holdShared(sharedLock);
    const int x0 = c.x0 + frameRegion.x0, y0 = c.y0 + frameRegion.y0;
    const int x1 = c.x1 + frameRegion.x0, y1 = c.y1 + frameRegion.y0;
    if (!VRenderView::updatePixels(static_cast<unsigned>(x0), static_cast<unsigned>(x1 - 1),
                                   static_cast<unsigned>(y0), static_cast<unsigned>(y1 - 1), out.data(),
                                   false)) {
        printMessage(INFO, kChannelGeneral, "VRenderView::updatePixels failed");
        return;
    }
    dirtyRegion = unionRegions(makeRegion(x0, y0, x1, y1), dirtyRegion);
}

void VexaRenderObserver::notifyColor(const Region& region, const Color* data, int stride,
                                     const std::string& /*layerName*/) {
    paste(region, stride, [data](int64_t i) { return data[i]; });
}

void VexaRenderObserver::notifyFloat(const Region& region, const float* data, int stride,
                                     const std::string& /*layerName*/) {
    paste(region, stride, [data](int64_t i) { return Color(data[i], data[i], data[i], data[i]); });
}

void VexaRenderObserver::notifyBool(const Region& region, const bool* data, int stride,
                                    const std::string& /*layerName*/) {
    // The stored byte is read as a byte: only 1 counts as set.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    paste(region, stride, [bytes](int64_t i) {
        const float v = bytes[i] == 1 ? 1.0f : 0.0f;
        return Color(v, v, v, v);
    });
}

void VexaRenderObserver::notifyCustomFloat(const Region& region, const float* data, int numChannels,
                                           int stride, const std::string& /*layerName*/) {
    const int used = std::clamp(numChannels, 0, 4);
    paste(region, stride, [data, numChannels, used](int64_t i) {
        float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < used; ++k) v[k] = data[i * numChannels + k];
        return Color(v[0], v[1], v[2], v[3]);
    });
}

void VexaRenderObserver::refresh() {
    KXMutexLock holdOwn(ownLock.get());
    KXMutexLock holdShared(sharedLock);
    const Region d = dirtyRegion;
    if (areaOf(d) == 0) return;
    // The upper corners are sent as they are (one past the last pixel
    // written), held inside the image so that a region reaching its edge
    // is not refused.
    const int right = std::min(d.x1, width - 1), top = std::min(d.y1, height - 1);
    if (!VRenderView::refresh(static_cast<unsigned>(d.x0), static_cast<unsigned>(right),
                              static_cast<unsigned>(d.y0), static_cast<unsigned>(top)))
        printMessage(INFO, kChannelGeneral, "VRenderView::refresh failed (x-=%d, x+=%d, y-=%d, y+=%d)", d.x0,
                     d.x1, d.y0, d.y1);
    dirtyRegion = makeRegion(0, 0, 0, 0);
}

Region VexaRenderObserver::dirty() const {
    KXMutexLock hold(ownLock.get());
    return dirtyRegion;
}

bool VexaRenderObserver::wait() {
    waitLoop(*io, [this] {
        refresh();
        io->flushProgress();
    });
    return true;
}

void VexaRenderObserver::startRender() {
    KXMutexLock holdShared(sharedLock);
    startView();
    KXMutexLock holdOwn(ownLock.get());
    dirtyRegion = makeRegion(0, 0, 0, 0);
}

void VexaRenderObserver::endRender() {
    if (!noPasteRunning("endRender was called")) return;
    KXMutexLock hold(sharedLock);
    refresh();
    (void)VRenderView::endRender();
    io->flushProgress();
}

bool VexaRenderObserver::update() {
    KXMutexLock holdIo(io->ioLock());
    KXMutexLock holdOwn(ownLock.get());
    KXMutexLock holdShared(sharedLock);
    refresh();
    io->flushProgress();
    pumpMessages();
    return true;
}

// ---- Batch ----

bool VexaBatchRenderObserver::wait() {
    waitLoop(*io, [this] { io->reportProgress(); });
    return true;
}

} // namespace kx
