// A frame: the named layers of one render or bake, and the data objects
// that filters attach to it.
#pragma once

#include "core/Color.h"
#include "core/Region.h"
#include "core/Vec.h"
#include "frame/Layer.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kx {

class CustomFloatLayer;
class KXCTypeBase;
class LayerObserver;

// Owns its layers and data objects. Has no lock: only the command thread
// changes the maps; render threads only look layers up and paste into them.
// Messages go to the general channel; failures change nothing.
class Frame {
public:
    explicit Frame(Vec2<int> resolution);
    // Deletes every layer, then every data object.
    virtual ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Layers by name, in byte-wise name order; each key equals its layer's name.
    [[nodiscard]] std::map<std::string, Layer*>& getLayers() { return layers; }
    [[nodiscard]] Vec2<int> getResolution() const { return Vec2<int>(width, height); }

    [[nodiscard]] bool hasLayer(const std::string& name) const;
    // Null when absent.
    [[nodiscard]] Layer* getLayer(const std::string& name);
    [[nodiscard]] const Layer* getLayer(const std::string& name) const;
    // Null when absent or of another class.
    [[nodiscard]] LayerT<bool>* getBoolLayer(const std::string& name);
    [[nodiscard]] LayerT<float>* getFloatLayer(const std::string& name);
    [[nodiscard]] LayerT<Color>* getColorLayer(const std::string& name);
    [[nodiscard]] CustomFloatLayer* getCustomFloatLayer(const std::string& name);

    // Appends, in name order, every layer whose name ends with `suffix`;
    // returns the list's size afterwards (earlier entries included).
    size_t getLayersWithSuffix(const std::string& suffix, std::vector<Layer*>& list);

    // True: the frame owns `layer` under its own name. False with a WARNING
    // when the name is taken: the caller keeps (and must delete) the layer.
    [[nodiscard]] bool addLayer(Layer* layer);
    // Deletes the layer; false with an ERROR when absent.
    bool deleteLayer(const std::string& name);
    // Hands the layer over to the caller; false with an ERROR when absent.
    bool detachLayer(const std::string& name);
    // True when the names are equal or the layer moved to the free name
    // `newName`; false when `oldName` is absent or `newName` taken. Silent.
    bool renameLayer(const std::string& oldName, const std::string& newName);
    // Deletes every layer; data objects stay.
    void deleteAllLayers();
    // Deletes every layer and takes the new resolution; data objects stay.
    void reset(Vec2<int> resolution);

    // Pastes into the named layer when it exists and has the element type;
    // else an ERROR and false. The layer notifies its observers.
    bool pasteBoolRegion(const std::string& name, const Region& region, const bool* data, int stride);
    bool pasteFloatRegion(const std::string& name, const Region& region, const float* data,
                          int stride);
    bool pasteColorRegion(const std::string& name, const Region& region, const Color* data,
                          int stride);
    bool pasteCustomFloatRegion(const std::string& name, const Region& region, const float* data,
                                int stride);
    // Reads from the named layer under the same tests.
    bool readBoolRegion(const std::string& name, const Region& region, bool* data, int stride);
    bool readFloatRegion(const std::string& name, const Region& region, float* data, int stride);
    bool readColorRegion(const std::string& name, const Region& region, Color* data, int stride);

    // Forward to the named layer; false with an ERROR when absent.
    bool addObserver(const std::string& name, LayerObserver* observer);
    bool removeObserver(const std::string& name, LayerObserver* observer);
    bool flushLayer(const std::string& name);

    // Takes ownership of `object` under `key`, deleting any object stored there.
    void setData(const std::string& key, KXCTypeBase* object);
    // Null when nothing is stored under `key`.
    [[nodiscard]] KXCTypeBase* getData(const std::string& key) const;

private:
    // The named layer, or null after an ERROR with `missingText`.
    Layer* findOrReport(const std::string& name, const char* missingText);
    template <typename LayerClass>
    LayerClass* typedLayer(const std::string& name, LayerType type, const char* missingText,
                           const char* wrongTypeText);
    template <typename LayerClass, typename Pixel>
    bool pasteTyped(const std::string& name, LayerType type, const Region& region, const Pixel* pixels,
                    int stride);
    template <typename LayerClass, typename Pixel>
    bool readTyped(const std::string& name, LayerType type, const Region& region, Pixel* pixels,
                   int stride);

    std::map<std::string, Layer*> layers;
    int32_t width;
    int32_t height;
    std::map<std::string, KXCTypeBase*> data;
};

} // namespace kx
