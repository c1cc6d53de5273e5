#include "scene/LightManager.h"

#include "scene/Instance.h"
#include "scene/LightSourceBase.h"
#include "scene/Scene.h"
#include "scene/Shape.h"

#include <cmath>

namespace kx {

namespace {

// Whether a link entry of `mode` lets the light reach the object, given
// whether the entry names it. Modes other than including and excluding
// reach nothing.
bool linkReaches(bool named, int mode) {
    return (named && mode == LightManager::kLinkIncluding) || (!named && mode == LightManager::kLinkExcluding);
}

// The hierarchy's box must stay finite for its subdivision.
constexpr float kBoundsLimit = 1e12f;

} // namespace

LightManager::LightManager(bool ownsLights, int mode) : bounds(emptyBounds()), ownsLights(ownsLights), mode(mode) {}

LightManager::~LightManager() {
    if (!ownsLights) return;
    for (LightSourceBase* light : lights) delete light;
}

void LightManager::addLight(LightSourceBase* light, bool alsoSecondList) {
    lights.push_back(light);
    if (alsoSecondList) secondLights.push_back(light);
}

void LightManager::setLightObjectLinks(const std::string& lightName, const std::vector<std::string>& objectNames,
                                       int linkMode) {
    if (linkMode == kLinkNone) return;
    lightLinks[lightName] = LinkEntry{linkMode, std::set<std::string>(objectNames.begin(), objectNames.end())};
}

void LightManager::setObjectLightLinks(const std::string& instanceName, const std::vector<std::string>& lightNames,
                                       int linkMode) {
    if (linkMode == kLinkNone) return;
    objectLinks[instanceName] = LinkEntry{linkMode, std::set<std::string>(lightNames.begin(), lightNames.end())};
}

LightSourceBase* LightManager::findLight(const std::string& name) const {
    for (LightSourceBase* light : lights)
        if (light->name == name) return light;
    return nullptr;
}

void LightManager::prepare(const Scene& scene) {
    // Hierarchy box: everything the default render flags see.
    bounds = emptyBounds();
    scene.getBounds(RenderStats::kDefault, bounds);
    for (uint16_t axis = 0; axis < 3; ++axis) {
        if (bounds.min[axis] < -kBoundsLimit) bounds.min[axis] = -kBoundsLimit;
        if (bounds.max[axis] > kBoundsLimit || std::isnan(bounds.max[axis])) bounds.max[axis] = kBoundsLimit;
    }

    if (!ownsLights) return;
    objectBits.clear();
    if (mode != 0) return;

    const auto& instances = scene.getInstances();
    const size_t instanceCount = instances.size();
    objectBits.assign(lights.size(), std::vector<bool>(instanceCount, true));
    for (size_t i = 0; i < lights.size(); ++i) lights[i]->index = static_cast<uint32_t>(i);

    for (const auto& [instanceName, entry] : objectLinks) {
        const Instance* instance = scene.findInstance(instanceName);
        if (!instance || instance->index < 0 || static_cast<size_t>(instance->index) >= instanceCount) continue;
        for (size_t l = 0; l < lights.size(); ++l)
            objectBits[l][instance->index] = linkReaches(entry.names.count(lights[l]->name) != 0, entry.mode);
    }

    // Light entries last, so that they decide where both sides link.
    for (const auto& [lightName, entry] : lightLinks) {
        const LightSourceBase* light = findLight(lightName);
        if (!light) continue;
        std::vector<bool>& bits = objectBits[light->index];
        const bool everyObject = entry.names.count("*") != 0;
        for (size_t i = 0; i < instanceCount; ++i)
            bits[i] = linkReaches(everyObject || entry.names.count(instances[i]->getName()) != 0, entry.mode);
    }
}

} // namespace kx
