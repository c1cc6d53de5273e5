// Layer observers of runs started in the host: the interactive one pastes
// every finished region into the host's render view as 8-bit RGBA; both run
// the host thread's wait loop, which keeps the host responsive and sends
// the recorded progress every 0.25 seconds.
#pragma once

#include "core/Mutex.h"
#include "core/Region.h"
#include "frame/ColorCorrection.h"
#include "frame/LayerObserver.h"

#include <atomic>
#include <memory>

namespace kx {

class ColorCorrectionSettingsBase;
class VexaBatchRenderIO;
class VexaRenderIO;

// The host's observers; startRender, endRender, refresh and update are
// called on the host thread only.
class VexaObserver : public LayerObserver {
public:
    virtual void startRender() = 0;
    virtual void endRender() = 0;
    virtual void refresh() = 0;
    virtual bool update() = 0;
};

// Pastes into the render view. Regions arrive in frame pixels; the frame's
// pixel (0, 0) is image pixel (frameRegion.x0, frameRegion.y0), and only the
// part inside visibleRegion is shown (a bake renders its margin unseen).
//
// Locks: a paste (for the view's update only) and refresh take the own
// lock, then the shared one;
// update takes the I/O's own lock first. endRender and the destructor take
// the shared lock before refresh takes the own lock, the reverse order, so
// they must run only after every render thread that pastes has joined. That
// is checked: endRender during a paste logs an ERROR and does nothing; the
// destructor logs an ERROR and waits for the paste to end.
class VexaRenderObserver final : public VexaObserver {
public:
    // Starts the render view (a region render when `regionRender`). `io` and
    // `sharedLock` are not owned and must outlive the observer. A large
    // paste (a bake filter's tile) is converted on up to `threads` threads.
    VexaRenderObserver(bool regionRender, VexaRenderIO* io, const Region& frameRegion,
                       const Region& visibleRegion, int width, int height, KXMutex* sharedLock,
                       const ColorCorrectionSettingsBase& colorCorrection, bool dither, unsigned threads = 1);
    // Refreshes, ends the render view and flushes the progress a last time.
    // Precondition: no render thread pastes any more.
    ~VexaRenderObserver() override;
    VexaRenderObserver(const VexaRenderObserver&) = delete;
    VexaRenderObserver& operator=(const VexaRenderObserver&) = delete;

    void attach(Layer& /*layer*/) override {}
    void notifyColor(const Region& region, const Color* data, int stride,
                     const std::string& layerName) override;
    void notifyFloat(const Region& region, const float* data, int stride,
                     const std::string& layerName) override;
    void notifyBool(const Region& region, const bool* data, int stride,
                    const std::string& layerName) override;
    void notifyCustomFloat(const Region& region, const float* data, int numChannels, int stride,
                           const std::string& layerName) override;
    void synchronizeColor(LayerT<Color>& /*layer*/) override {}
    void synchronizeFloat(LayerT<float>& /*layer*/) override {}
    void synchronizeBool(LayerT<bool>& /*layer*/) override {}
    // Until the I/O is done or aborted: wait 0.25 s (less when the run ends
    // meanwhile), refresh, flush the progress, pump messages. Returns true.
    bool wait() override;

    void startRender() override;
    // Precondition: no render thread pastes any more.
    void endRender() override;
    void refresh() override;
    bool update() override;

    // How many pastes are under way now.
    [[nodiscard]] int pastesRunning() const { return activePastes.load(std::memory_order_acquire); }
    // The image pixels pasted since the last refresh.
    [[nodiscard]] Region dirty() const;

private:
    // Reads pixel (x, y) of the pasted data (index from the region's corner)
    // as a colour.
    template <typename ReadPixel>
    void paste(const Region& region, int stride, ReadPixel readPixel);
    void startView();
    // False, with an ERROR naming `operation`, while a paste runs.
    [[nodiscard]] bool noPasteRunning(const char* operation) const;

    int width, height;
    Region frameRegion;
    Region visibleRegion;
    Region dirtyRegion;
    bool regionRender;
    KXMutexHolder ownLock;
    KXMutex* sharedLock;
    VexaRenderIO* io;
    std::unique_ptr<ColorCorrectionInterface> colorCorrection;
    bool dither;
    unsigned threads;
    std::atomic<int> activePastes{0};
};

// Batch runs have no render view: pastes are ignored, and the wait loop
// sends the batch I/O's progress.
class VexaBatchRenderObserver final : public VexaObserver {
public:
    explicit VexaBatchRenderObserver(VexaBatchRenderIO* io) : io(io) {}

    void attach(Layer& /*layer*/) override {}
    void notifyColor(const Region&, const Color*, int, const std::string&) override {}
    void notifyFloat(const Region&, const float*, int, const std::string&) override {}
    void notifyBool(const Region&, const bool*, int, const std::string&) override {}
    void notifyCustomFloat(const Region&, const float*, int, int, const std::string&) override {}
    void synchronizeColor(LayerT<Color>&) override {}
    void synchronizeFloat(LayerT<float>&) override {}
    void synchronizeBool(LayerT<bool>&) override {}
    bool wait() override;

    void startRender() override {}
    void endRender() override {}
    void refresh() override {}
    bool update() override { return true; }

private:
    VexaBatchRenderIO* io;
};

// The union of two rectangles; one of area 0 gives the other.
[[nodiscard]] Region unionRegions(const Region& a, const Region& b);

} // namespace kx
