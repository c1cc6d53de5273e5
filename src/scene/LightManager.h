// The lights of a scene (or of one pass) and their light links, turned into
// one bit per light and instance once every instance and light is known.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kx {

class LightSourceBase;
class Scene;

// Filled and prepared on the host's main thread before rendering, then read
// by every render thread without locks.
class LightManager {
public:
    // Link modes: only the named ones, all but the named ones, no links.
    static constexpr int kLinkIncluding = 0;
    static constexpr int kLinkExcluding = 1;
    static constexpr int kLinkNone = 2;

    // An owning manager deletes its lights and numbers them in `prepare`;
    // with a non-zero `mode` it keeps no link bits.
    LightManager(bool ownsLights, int mode);
    // Deletes the lights in list order when it owns them.
    ~LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    // Appends the light (owned when the manager owns its lights); with
    // `alsoSecondList` also to the second light list.
    void addLight(LightSourceBase* light, bool alsoSecondList = false);

    // Records which objects the light named `lightName` reaches ("*" stands
    // for every object), replacing an earlier entry for that light. Mode
    // kLinkNone records nothing.
    void setLightObjectLinks(const std::string& lightName, const std::vector<std::string>& objectNames, int linkMode);
    // The same from the side of the instance named `instanceName`.
    void setObjectLightLinks(const std::string& instanceName, const std::vector<std::string>& lightNames,
                             int linkMode);

    // Once, after every instance and light is in `scene`: stores the scene's
    // bounds under the default render flags (clamped to +-1e12) and, for an
    // owning manager of mode 0, numbers the lights and gives each one bit per
    // instance index, set where the light reaches the instance. Light entries
    // are applied after instance entries and decide where both exist; names
    // that match nothing are skipped.
    void prepare(const Scene& scene);

    [[nodiscard]] const std::vector<LightSourceBase*>& getLights() const { return lights; }
    [[nodiscard]] const std::vector<LightSourceBase*>& getSecondLights() const { return secondLights; }
    // Per light index, one flag per instance index; empty until prepared.
    [[nodiscard]] const std::vector<std::vector<bool>>& getObjectBits() const { return objectBits; }
    // The box the light hierarchy is built over; empty until prepared.
    [[nodiscard]] const BBox& getBounds() const { return bounds; }

private:
    struct LinkEntry {
        int mode;
        std::set<std::string> names; // byte-wise order
    };

    [[nodiscard]] LightSourceBase* findLight(const std::string& name) const;

    std::vector<LightSourceBase*> lights;
    std::vector<LightSourceBase*> secondLights;
    std::map<std::string, LinkEntry> lightLinks;  // keyed by light name
    std::map<std::string, LinkEntry> objectLinks; // keyed by instance name
    std::vector<std::vector<bool>> objectBits;
    BBox bounds;
    bool ownsLights;
    int mode;
};

} // namespace kx
