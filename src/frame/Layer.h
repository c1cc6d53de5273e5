// Layers: named image planes of one element type that regions are pasted
// into and read from, announcing every paste to their observers.
#pragma once

#include "core/Color.h"
#include "core/Region.h"
#include "core/Vec.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kx {

class LayerObserver;

// Element type of a layer; the codes are fixed (host observers read them).
enum class LayerType : int32_t {
    Bool = 0,
    Float = 1,
    Color = 2,
    CustomFloat = 3,
};

// Base of every layer: name, resolution, type and the observer set.
//
// Pixel buffers handed to a layer: the pointer addresses pixel (x0, y0) of
// the region, pixel (x, y) is element (y - y0) * stride + (x - x0), and a
// stride of -1 means the region's width. A region reaching outside the
// layer is clipped to it: only the pixels inside are stored or read, and
// observers hear of the clipped part.
//
// Observers are added and removed only while no thread pastes or flushes.
class Layer {
public:
    // Empties the observer set without calling any observer.
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Asks every observer to synchronise with the whole layer, in ascending
    // order of observer address. Called by one thread after pasting ended.
    virtual void flush() = 0;

    [[nodiscard]] const std::string& getName() const { return name; }
    [[nodiscard]] LayerType getType() const { return type; }
    [[nodiscard]] Vec2<int> getResolution() const { return Vec2<int>(width, height); }
    [[nodiscard]] bool isExcludedFromFile() const { return excludedFromFile; }
    // True once pixels were lost because the storage refused a write or a
    // read (reported with an ERROR naming the layer); users that depend on
    // the whole layer, the image writers first, fail then.
    [[nodiscard]] virtual bool hasLostPixels() const { return lostPixels.load(std::memory_order_acquire); }
    void setExcludedFromFile(bool excluded) { excludedFromFile = excluded; }
    // Only the frame's rename calls this, keeping name and frame key equal.
    void setName(const std::string& newName) { name = newName; }

    // Registers an observer and calls its attach; one already registered
    // gets a WARNING and no second attach. The list form does the same per
    // element, in list order.
    void addObserver(LayerObserver* observer);
    void addObservers(const std::vector<LayerObserver*>& list);
    // Unregisters without calling the observer; an unknown one gets a WARNING.
    void removeObserver(LayerObserver* observer);
    void removeObservers(const std::vector<LayerObserver*>& list);

protected:
    Layer(const std::string& name, Vec2<int> resolution, LayerType type);

    // Observers in ascending order of their addresses.
    [[nodiscard]] const std::set<LayerObserver*>& getObservers() const { return observers; }

    // The part of a paste or read inside the layer.
    struct ClippedRegion {
        Region region;  // within (0, 0, width, height); empty when no pixel is inside
        int64_t offset; // pixel index of its first pixel in the caller's buffer (0 when empty)
    };
    // `stride` is the resolved stride of the caller's buffer.
    [[nodiscard]] ClippedRegion clipToLayer(const Region& region, int stride) const;

    // Marks the layer as having lost pixels; the first time, prints the
    // ERROR "Could not <action> pixels of layer <name>, they are lost".
    // Any thread may call it.
    void reportLostPixels(const char* action);

    // -1 becomes the region's width.
    static int resolveStride(const Region& region, int stride) {
        return stride == -1 ? region.x1 - region.x0 : stride;
    }

private:
    std::string name;
    std::set<LayerObserver*> observers;
    LayerType type;
    int32_t width;
    int32_t height;
    bool excludedFromFile = false;
    std::atomic<bool> lostPixels{false};
};

// The type code of a layer element type.
template <typename T>
constexpr LayerType layerTypeOf();
template <>
constexpr LayerType layerTypeOf<bool>() { return LayerType::Bool; }
template <>
constexpr LayerType layerTypeOf<float>() { return LayerType::Float; }
template <>
constexpr LayerType layerTypeOf<Color>() { return LayerType::Color; }

// A layer of bool, float or Color pixels. Instantiated for those three only.
template <typename T>
class LayerT : public Layer {
public:
    // Calls every observer's synchronisation for T (Color, float or bool).
    void flush() override;

    // Copies the region from `data` into the layer, then calls
    // notifyObservers exactly once with the resolved stride and the caller's
    // pointer (moved to the first pixel of the clipped region), so observers
    // read the caller's buffer. Safe from several threads for disjoint regions.
    virtual void pasteRegion(const Region& region, const T* data, int stride) = 0;
    // Copies the region of the layer into `data`; pixels of the buffer that
    // lie outside the layer are left as they were. No notification.
    virtual void readRegion(const Region& region, T* data, int stride) = 0;

    // Calls every observer's notification for T with this layer's name, in
    // ascending order of observer address. Public so that caches and
    // adaptors can announce regions they wrote by other means; checks nothing.
    virtual void notifyObservers(const Region& region, int stride, const T* data);

protected:
    LayerT(const std::string& name, Vec2<int> resolution);
};

extern template class LayerT<bool>;
extern template class LayerT<float>;
extern template class LayerT<Color>;

} // namespace kx
