// The lights of a scene (or of one pass), the hierarchy they are sorted into
// and their light links, turned into one bit per light and instance once
// every instance and light is known.
#pragma once

#include "core/Vec.h"
#include "scene/LightHierarchy.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class LightIterator;

namespace kx {

class Instance;
class LightSourceBase;
class Scene;

// Filled and prepared on the host's main thread before rendering (copies and
// link changes too), then read by every render thread without locks.
class LightManager {
public:
    // Link modes: only the named ones, all but the named ones, no links.
    static constexpr int kLinkIncluding = 0;
    static constexpr int kLinkExcluding = 1;
    static constexpr int kLinkNone = 2;

    // An owning manager deletes its lights and numbers them in `prepare`;
    // with a non-zero `mode` it keeps no link bits. Starts with the base
    // hierarchy (one leaf); the lights subsystem installs its kd-tree with
    // setHierarchy.
    explicit LightManager(bool ownsLights, int mode = kLinkIncluding);
    // A manager over the same light objects, which it does not own: the light
    // lists and the link bits are copied, the link maps start empty and the
    // hierarchy is a new one of the same kind built over the lights. Must not
    // outlive `other`'s lights.
    LightManager(const LightManager& other);
    LightManager& operator=(const LightManager&) = delete;
    // Deletes the lights in list order when it owns them.
    ~LightManager();

    // Appends the light (owned when the manager owns its lights) to the list
    // and to the hierarchy's root, where it stays until the next prepare;
    // with `alsoSecondList` also to the second light list.
    void addLight(LightSourceBase* light, bool alsoSecondList = false);

    // Replaces the hierarchy with `tree`, which receives every light of the
    // list at its root; the next prepare builds it.
    void setHierarchy(std::unique_ptr<LightHierarchy> tree);

    // Records which objects the light named `lightName` reaches ("*" stands
    // for every object), replacing an earlier entry for that light. Mode
    // kLinkNone records nothing.
    void setLightObjectLinks(const std::string& lightName, const std::vector<std::string>& objectNames, int linkMode);
    // The same from the side of the instance named `instanceName`.
    void setObjectLightLinks(const std::string& instanceName, const std::vector<std::string>& lightNames,
                             int linkMode);
    // After prepare (or on a copy): sets which lights reach the object of
    // scene index `objectIndex`. Every light's bits grow to cover the index
    // (new objects are reached); then with kLinkNone every light reaches it,
    // with kLinkIncluding only the named lights and with kLinkExcluding all
    // but them. A name that matches no light is reported as an ERROR and
    // skipped. Does nothing on a manager without link bits.
    void setObjectLightLinks(uint32_t objectIndex, const std::vector<std::string>& lightNames, int linkMode);

    // Once, after every instance and light is in `scene`: builds the
    // hierarchy over the scene's bounds under the default render flags
    // (clamped to +-1e12) and, for an owning manager of mode 0, numbers the
    // lights and gives each one bit per instance index, set where the light
    // reaches the instance. Light entries are applied after instance entries
    // and decide where both exist; names that match nothing are skipped.
    void prepare(const Scene& scene);

    // The first light named exactly `name`, or null.
    [[nodiscard]] LightSourceBase* findLight(const std::string& name) const;

    // Start `out` over every light of the hierarchy, unfiltered; or down the
    // path of `point` with the light links of `instance` (null: no link
    // test) and each light's influence test at `point`. Every light of the
    // manager must be a kx::LightSource.
    void iterateAllLights(LightIterator& out) const;
    void getLightsAt(LightIterator& out, const Vec3<float>& point, const Instance* instance) const;

    [[nodiscard]] const std::vector<LightSourceBase*>& getLights() const { return lights; }
    [[nodiscard]] const std::vector<LightSourceBase*>& getSecondLights() const { return secondLights; }
    // Per light index, one flag per instance index; empty until prepared.
    [[nodiscard]] const std::vector<std::vector<bool>>& getObjectBits() const { return objectBits; }
    [[nodiscard]] const LightHierarchy& getHierarchy() const { return *hierarchy; }
    // The box the hierarchy is built over: +-1e12 until prepared.
    [[nodiscard]] const BBox& getBounds() const { return hierarchy->getBounds(); }
    [[nodiscard]] bool getOwnsLights() const { return ownsLights; }

private:
    struct LinkEntry {
        int mode;
        std::set<std::string> names; // byte-wise order
    };

    std::vector<LightSourceBase*> lights;
    std::vector<LightSourceBase*> secondLights;
    std::unique_ptr<LightHierarchy> hierarchy;
    std::map<std::string, LinkEntry> lightLinks;  // keyed by light name
    std::map<std::string, LinkEntry> objectLinks; // keyed by instance name
    std::vector<std::vector<bool>> objectBits;
    bool ownsLights;
    int mode;
};

} // namespace kx
