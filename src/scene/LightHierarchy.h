// The node pool a light manager sorts its lights into, so that shading visits
// only the lights whose influence can reach a point. The base keeps every
// light in one root leaf; the lights subsystem's LightTree splits the pool by
// the lights' bounds.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {
class LightSourceBase;
}

// One pool entry. The lower child of an inner node is the entry right after
// it; lights that straddle the split stay at the node.
struct LightTreeNode {
    int32_t aboveChild = 0; // pool index of the upper child; 0 (the root) marks a leaf
    int32_t axis = 0;       // 0 x, 1 y, 2 z
    float split = 0;        // split coordinate on `axis`
    std::vector<kx::LightSourceBase*> lights; // stored here, in order; not owned
};

namespace kx {

// Built, filled and rebuilt on one thread while the scene is translated; read
// by any number of iterating threads afterwards. Must not change while an
// iteration over it runs. Owned by its light manager; holds no light.
class LightHierarchy {
public:
    // Pool entries are added this many at least, then doubled.
    static constexpr size_t kMinPoolGrowth = 512;

    // One root leaf without lights; bounds +-1e12 on every axis.
    LightHierarchy();
    virtual ~LightHierarchy() = default;
    LightHierarchy(const LightHierarchy&) = delete;
    LightHierarchy& operator=(const LightHierarchy&) = delete;

    // Appends the light to the root's list, where it stays until the next
    // rebuild.
    void addLight(LightSourceBase* light);

    // Sets the limits of the root box for the next rebuild.
    void setBounds(const BBox& box) { bounds = box; }
    [[nodiscard]] const BBox& getBounds() const { return bounds; }

    // Collects every held light (pool order, then list order), empties the
    // pool and builds it anew over them.
    void rebuild();

    // A new hierarchy of the same kind and limits built over this one's
    // lights (a rebuild, not a copy of the nodes).
    [[nodiscard]] virtual std::unique_ptr<LightHierarchy> copy() const;

    // Every held light in pool order, each node's list in order.
    void collectLights(std::vector<LightSourceBase*>& out) const;

    // The pool; entry 0 is the root. Entries at or beyond getNodesUsed()
    // hold no lights.
    [[nodiscard]] const std::vector<LightTreeNode>& getNodes() const { return nodes; }
    [[nodiscard]] int32_t getNodesUsed() const { return nodesUsed; }
    [[nodiscard]] uint64_t getLightCount() const { return lightCount; }

protected:
    // Fills the emptied pool with `lights`, the root first. The base makes
    // one leaf of them all.
    virtual void build(const std::vector<LightSourceBase*>& lights);

    // Empties the pool (every entry back to an empty leaf), then builds over
    // `lights`, which become the held lights.
    void rebuildFrom(const std::vector<LightSourceBase*>& lights);

    // The next pool entry, growing the pool when it is used up. Entries are
    // addressed by index: a growth moves them.
    [[nodiscard]] int32_t allocateNode();

    std::vector<LightTreeNode> nodes;
    int32_t nodesUsed = 0;
    uint64_t lightCount = 0;
    BBox bounds;
};

} // namespace kx
