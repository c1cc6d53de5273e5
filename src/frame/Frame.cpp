/*
 * Keeps layers and data objects in two maps of owning raw pointers and routes pixel traffic to
 * layers by name. Pastes and reads go through one typed lookup, which reports a missing or
 * mismatched layer before any pixel moves; observer calls and flushes share the plain lookup
 * beneath it. Changes to the layer map keep each key equal to its layer's own name. Pointers
 * handed out stay valid only until the layer or object is deleted or replaced.
 */
#include "frame/Frame.h"

#include "config/KXCTypeBase.h"
#include "core/Log.h"
#include "frame/CustomFloatLayer.h"

namespace kx {

Frame::Frame(Vec2<int> resolution) : width(resolution.x), height(resolution.y) {}

Frame::~Frame() {
    deleteAllLayers();
    for (auto& entry : data) delete entry.second;
    data.clear();
}

bool Frame::hasLayer(const std::string& name) const { return layers.count(name) != 0; }

Layer* Frame::getLayer(const std::string& name) {
    auto it = layers.find(name);
    return it == layers.end() ? nullptr : it->second;
}

const Layer* Frame::getLayer(const std::string& name) const {
    auto it = layers.find(name);
    return it == layers.end() ? nullptr : it->second;
}

// The cast of a null pointer is null, so a missing layer and one of another class look the same
// here, and neither is logged.
LayerT<bool>* Frame::getBoolLayer(const std::string& name) {
    return dynamic_cast<LayerT<bool>*>(getLayer(name));
}

LayerT<float>* Frame::getFloatLayer(const std::string& name) {
    return dynamic_cast<LayerT<float>*>(getLayer(name));
}

LayerT<Color>* Frame::getColorLayer(const std::string& name) {
    return dynamic_cast<LayerT<Color>*>(getLayer(name));
}

CustomFloatLayer* Frame::getCustomFloatLayer(const std::string& name) {
    return dynamic_cast<CustomFloatLayer*>(getLayer(name));
}

size_t Frame::getLayersWithSuffix(const std::string& suffix, std::vector<Layer*>& list) {
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix. For "rgb.A" and ".A" the comparison starts at 5 - 2 = 3. An empty
    // suffix matches every layer.
    for (auto& [name, layer] : layers)
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            list.push_back(layer);
    return list.size();
}

bool Frame::addLayer(Layer* layer) {
    // emplace leaves an existing entry untouched, so a refused layer never displaces the one
    // already stored.
    if (!layers.emplace(layer->getName(), layer).second) {
        printMessage(WARNING, kChannelGeneral,
                     "Layer %s already present in frame, this may leak memory",
                     layer->getName().c_str());
        return false;
    }
    return true;
}

bool Frame::deleteLayer(const std::string& name) {
    auto it = layers.find(name);
    if (it == layers.end()) {
        printMessage(ERROR, kChannelGeneral, "Deleting non existing layer %s", name.c_str());
        return false;
    }
    delete it->second;
    // Erasing by iterator avoids using `name` after the delete, in case the caller passed a
    // reference into the layer itself.
    layers.erase(it);
    return true;
}

bool Frame::detachLayer(const std::string& name) {
    // Drops the pointer without deleting it. Only a bool comes back, so the caller must have
    // fetched the layer beforehand or it can no longer be reached.
    if (layers.erase(name) == 0) {
        printMessage(ERROR, kChannelGeneral, "Detaching non existing layer %s", name.c_str());
        return false;
    }
    return true;
}

bool Frame::renameLayer(const std::string& oldName, const std::string& newName) {
    // Equal names succeed without a lookup, even when no such layer exists.
    if (oldName == newName) return true;
    auto it = layers.find(oldName);
    // Both tests precede any change, so a failed rename leaves layer and map as they were.
    if (it == layers.end() || layers.count(newName) != 0) return false;
    Layer* layer = it->second;
    layer->setName(newName);
    // Map keys cannot be edited in place, hence erase and insert. The insertion finds its key
    // free, as tested above.
    layers.erase(it);
    layers.emplace(newName, layer);
    return true;
}

void Frame::deleteAllLayers() {
    // Until clear() the map still lists deleted layers, so nothing run by a layer's destructor may
    // look one up here.
    for (auto& entry : layers) delete entry.second;
    layers.clear();
}

void Frame::reset(Vec2<int> resolution) {
    deleteAllLayers();
    width = resolution.x;
    height = resolution.y;
}

// `missingText` is used as a format string and must contain exactly one %s, which receives the
// name.
Layer* Frame::findOrReport(const std::string& name, const char* missingText) {
    Layer* layer = getLayer(name);
    if (!layer) printMessage(ERROR, kChannelGeneral, missingText, name.c_str());
    return layer;
}

// The class decides which paste runs and the code is what observers and
// writers see, so both must agree before pixels move.
template <typename LayerClass>
LayerClass* Frame::typedLayer(const std::string& name, LayerType type, const char* missingText,
                              const char* wrongTypeText) {
    Layer* layer = findOrReport(name, missingText);
    if (!layer) return nullptr;
    auto* typed = dynamic_cast<LayerClass*>(layer);
    if (!typed || layer->getType() != type) {
        printMessage(ERROR, kChannelGeneral, wrongTypeText, name.c_str());
        return nullptr;
    }
    return typed;
}

namespace {

constexpr const char* kPasteMissing = "Pasting in non existing layer %s";
constexpr const char* kPasteWrongType = "Pasting region of incorrect type in layer %s";
constexpr const char* kReadMissing = "Reading region from non existing layer %s";
constexpr const char* kReadWrongType = "Reading region from incorrect type in layer %s";
constexpr const char* kObserverMissing = "Adding observer to non existing layer %s";

} // namespace

template <typename LayerClass, typename Pixel>
bool Frame::pasteTyped(const std::string& name, LayerType type, const Region& region,
                       const Pixel* pixels, int stride) {
    auto* layer = typedLayer<LayerClass>(name, type, kPasteMissing, kPasteWrongType);
    if (!layer) return false;
    // pasteRegion returns nothing, so true means that the layer was found and called, not that
    // every pixel was inside it or could be stored.
    layer->pasteRegion(region, pixels, stride);
    return true;
}

template <typename LayerClass, typename Pixel>
bool Frame::readTyped(const std::string& name, LayerType type, const Region& region, Pixel* pixels,
                      int stride) {
    auto* layer = typedLayer<LayerClass>(name, type, kReadMissing, kReadWrongType);
    if (!layer) return false;
    layer->readRegion(region, pixels, stride);
    return true;
}

bool Frame::pasteBoolRegion(const std::string& name, const Region& region, const bool* pixels,
                            int stride) {
    return pasteTyped<LayerT<bool>>(name, LayerType::Bool, region, pixels, stride);
}

bool Frame::pasteFloatRegion(const std::string& name, const Region& region, const float* pixels,
                             int stride) {
    return pasteTyped<LayerT<float>>(name, LayerType::Float, region, pixels, stride);
}

bool Frame::pasteColorRegion(const std::string& name, const Region& region, const Color* pixels,
                             int stride) {
    return pasteTyped<LayerT<Color>>(name, LayerType::Color, region, pixels, stride);
}

bool Frame::pasteCustomFloatRegion(const std::string& name, const Region& region, const float* pixels,
                                   int stride) {
    // The channel count is not passed along: `pixels` must hold the layer's getNumChannels()
    // floats per pixel, which nothing here can verify.
    return pasteTyped<CustomFloatLayer>(name, LayerType::CustomFloat, region, pixels, stride);
}

bool Frame::readBoolRegion(const std::string& name, const Region& region, bool* pixels, int stride) {
    return readTyped<LayerT<bool>>(name, LayerType::Bool, region, pixels, stride);
}

bool Frame::readFloatRegion(const std::string& name, const Region& region, float* pixels, int stride) {
    return readTyped<LayerT<float>>(name, LayerType::Float, region, pixels, stride);
}

bool Frame::readColorRegion(const std::string& name, const Region& region, Color* pixels, int stride) {
    return readTyped<LayerT<Color>>(name, LayerType::Color, region, pixels, stride);
}

bool Frame::addObserver(const std::string& name, LayerObserver* observer) {
    Layer* layer = findOrReport(name, kObserverMissing);
    if (!layer) return false;
    layer->addObserver(observer);
    return true;
}

bool Frame::removeObserver(const std::string& name, LayerObserver* observer) {
    // Removal reports with the words of adding, as the log always has.
    Layer* layer = findOrReport(name, kObserverMissing);
    if (!layer) return false;
    layer->removeObserver(observer);
    return true;
}

bool Frame::flushLayer(const std::string& name) {
    // The third character is the Latin-1 byte 0xFC, kept as the log has always shown it.
    Layer* layer = findOrReport(name, "Fl\xFCshing non existing layer %s");
    if (!layer) return false;
    // True says that the layer exists; for custom-float layers the flush itself does nothing.
    layer->flush();
    return true;
}

void Frame::setData(const std::string& key, KXCTypeBase* object) {
    auto [it, inserted] = data.emplace(key, object);
    if (!inserted) {
        // Storing the same object again must not delete it, or the map would keep a dangling
        // pointer.
        if (it->second != object) delete it->second;
        it->second = object;
    }
}

// Ownership stays with the frame: the result dies when setData replaces it or the frame is
// destroyed. A stored null cannot be told from a missing key.
KXCTypeBase* Frame::getData(const std::string& key) const {
    auto it = data.find(key);
    return it == data.end() ? nullptr : it->second;
}

} // namespace kx
