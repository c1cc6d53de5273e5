/*
 * Holds a list of lights together with the hierarchy that shading walks, and decides which light
 * reaches which object. Links are first recorded by name; prepare then fits the hierarchy to the
 * scene and resolves the names into a table of bits, one row per light and one column per
 * instance. Iterators started here read that table through the manager, using each light's index
 * as the row. Links recorded by name therefore have no effect until prepare runs, while the
 * overload taking an object index edits the table directly.
 */
#include "scene/LightManager.h"

#include "core/Log.h"
#include "scene/Instance.h"
#include "scene/LightIterator.h"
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
constexpr float kBoundsLimit = LightSourceBase::kUnbounded;

} // namespace

LightManager::LightManager(bool ownsLights, int mode)
    : hierarchy(std::make_unique<LightHierarchy>()), ownsLights(ownsLights), mode(mode) {}

LightManager::LightManager(const LightManager& other)
    : lights(other.lights), secondLights(other.secondLights), hierarchy(other.hierarchy->copy()),
      objectBits(other.objectBits), ownsLights(false), mode(other.mode) {}

LightManager::~LightManager() {
    // A copy shares the light objects and never owns them, so each light is deleted only through
    // the owning manager.
    if (!ownsLights) return;
    for (LightSourceBase* light : lights) delete light;
}

void LightManager::addLight(LightSourceBase* light, bool alsoSecondList) {
    lights.push_back(light);
    hierarchy->addLight(light);
    if (alsoSecondList) secondLights.push_back(light);
}

void LightManager::setHierarchy(std::unique_ptr<LightHierarchy> tree) {
    // The box is carried over because a new tree starts with its own limits, and its next rebuild
    // uses whatever it holds.
    tree->setBounds(hierarchy->getBounds());
    for (LightSourceBase* light : lights) tree->addLight(light);
    hierarchy = std::move(tree);
}

void LightManager::setLightObjectLinks(const std::string& lightName, const std::vector<std::string>& objectNames,
                                       int linkMode) {
    // Returns before touching the map, so an earlier entry for this light stays in force.
    if (linkMode == kLinkNone) return;
    lightLinks[lightName] = LinkEntry{linkMode, std::set<std::string>(objectNames.begin(), objectNames.end())};
}

void LightManager::setObjectLightLinks(const std::string& instanceName, const std::vector<std::string>& lightNames,
                                       int linkMode) {
    if (linkMode == kLinkNone) return;
    objectLinks[instanceName] = LinkEntry{linkMode, std::set<std::string>(lightNames.begin(), lightNames.end())};
}

void LightManager::setObjectLightLinks(uint32_t objectIndex, const std::vector<std::string>& lightNames,
                                       int linkMode) {
    if (objectBits.empty()) return;
    const size_t bit = objectIndex;
    for (std::vector<bool>& bits : objectBits) {
        // Growing also fills the gap: for index 5 and a row of 3 bits, entries 3, 4 and 5 all
        // become true, so the objects in between count as reached.
        if (bit < bits.size())
            bits[bit] = true;
        else
            bits.resize(bit + 1, true);
    }
    if (linkMode == kLinkNone) return;

    // The column is built as if including, then flipped for excluding. With three lights and only
    // the second named, it reads 0, 1, 0, and excluding turns it into 1, 0, 1.
    for (std::vector<bool>& bits : objectBits) bits[bit] = false;
    for (const std::string& name : lightNames) {
        const LightSourceBase* light = findLight(name);
        if (!light) {
            printMessage(ERROR, kChannelGeneral, "Light '%s' could not be found when parsing light links",
                         name.c_str());
            continue;
        }
        // A light added after the bits were made has none; it is never
        // filtered, so there is nothing to set.
        if (light->index < objectBits.size()) objectBits[light->index][bit] = true;
    }
    if (linkMode == kLinkExcluding)
        for (std::vector<bool>& bits : objectBits) bits[bit] = !bits[bit];
}

// Scans in list order, so among lights of equal name the earliest added is found.
LightSourceBase* LightManager::findLight(const std::string& name) const {
    for (LightSourceBase* light : lights)
        if (light->name == name) return light;
    return nullptr;
}

void LightManager::prepare(const Scene& scene) {
    // Hierarchy box: everything the default render flags see.
    BBox bounds = emptyBounds();
    scene.getBounds(RenderStats::kDefault, bounds);
    for (uint16_t axis = 0; axis < 3; ++axis) {
        // The limits keep later split arithmetic finite: an infinite extent is cut to the limit,
        // and a NaN maximum, which would fail the comparison, is caught by its own test.
        if (bounds.min[axis] < -kBoundsLimit) bounds.min[axis] = -kBoundsLimit;
        if (bounds.max[axis] > kBoundsLimit || std::isnan(bounds.max[axis])) bounds.max[axis] = kBoundsLimit;
    }
    // The limits must be set before the rebuild that uses them.
    hierarchy->setBounds(bounds);
    hierarchy->rebuild();

    // Copies keep the bits they copied; subset managers have none, so
    // nothing filters their lights by links.
    if (!ownsLights) return;
    // Cleared before the mode test, so a manager with a non-zero mode ends up without bits and its
    // lights pass every link test.
    objectBits.clear();
    if (mode != 0) return;

    const auto& instances = scene.getInstances();
    const size_t instanceCount = instances.size();
    // Every bit starts as reached, so a light and an object that no entry mentions stay linked.
    objectBits.assign(lights.size(), std::vector<bool>(instanceCount, true));
    // The index equals the light's place in the list, which is what lets the loops below and the
    // iterator use it as a row number.
    for (size_t i = 0; i < lights.size(); ++i) lights[i]->index = static_cast<uint32_t>(i);

    for (const auto& [instanceName, entry] : objectLinks) {
        const Instance* instance = scene.findInstance(instanceName);
        // An instance whose index was never set holds kNoIndex and is skipped here, as it has no
        // column.
        if (!instance || instance->index < 0 || static_cast<size_t>(instance->index) >= instanceCount) continue;
        // An instance entry overwrites its whole column, including the bits of lights it does not
        // name.
        for (size_t l = 0; l < lights.size(); ++l)
            objectBits[l][instance->index] = linkReaches(entry.names.count(lights[l]->name) != 0, entry.mode);
    }

    // Light entries last, so that they decide where both sides link.
    for (const auto& [lightName, entry] : lightLinks) {
        const LightSourceBase* light = findLight(lightName);
        if (!light) continue;
        std::vector<bool>& bits = objectBits[light->index];
        // The wildcard counts as naming every object, so "*" with excluding leaves the light
        // reaching nothing.
        const bool everyObject = entry.names.count("*") != 0;
        // The whole row is rewritten. If an instance entry had shut this light out of an object
        // that the light's own including entry names, the bit becomes true again.
        for (size_t i = 0; i < instanceCount; ++i)
            bits[i] = linkReaches(everyObject || entry.names.count(instances[i]->getName()) != 0, entry.mode);
    }
}

void LightManager::iterateAllLights(LightIterator& out) const { out.iterateAll(*hierarchy); }

// The same point picks the branch to descend and is tested against each light's reach.
void LightManager::getLightsAt(LightIterator& out, const Vec3<float>& point, const Instance* instance) const {
    out.iterateAt(*hierarchy, point, LightFilter{point, instance, this});
}

} // namespace kx
