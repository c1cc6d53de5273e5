// The light kd-tree: lights sorted by their influence boxes with a surface
// area cost model, so that a point's path from the root meets only the
// lights that may reach it.
#pragma once

#include "scene/LightHierarchy.h"

#include <cstdint>
#include <memory>
#include <vector>

// Installed into a light manager (LightManager::setHierarchy) and built by
// its prepare on one thread; read-only and iterated by any number of threads
// afterwards. Lights whose box straddles a split stay at the inner node, so
// each light is stored once and unbounded lights stay at the root. Every
// light it holds must be a kx::LightSource.
class LightTree : public kx::LightHierarchy {
public:
    // The light manager's costs and limits: light cost 2, traversal cost 1,
    // no empty bonus, at most 8 lights per leaf, depth limit 20.
    LightTree() : LightTree(2.0f, 1.0f, 0.0f, 8, 20) {}
    // `lightCost`: evaluating one light at a node; `traversalCost`: visiting
    // a node; `emptyBonus`: cost reduction when one side of a split is
    // empty. Nodes with at most `maxLeafLights` lights, or at depth
    // `maxDepth`, are leaves.
    LightTree(float lightCost, float traversalCost, float emptyBonus, int32_t maxLeafLights, int32_t maxDepth);
    // Same bounds, costs and limits; built anew over `other`'s lights.
    LightTree(const LightTree& other);
    LightTree& operator=(const LightTree&) = delete;

    [[nodiscard]] std::unique_ptr<kx::LightHierarchy> copy() const override;

protected:
    // Builds over the box enclosing the lights' bounds, limited to the
    // hierarchy's bounds.
    void build(const std::vector<kx::LightSourceBase*>& lights) override;

private:
    struct BoundEdge {
        float t;
        int32_t type; // 0 start, 1 end
        int32_t light; // position in the node's input list
    };

    // Builds the subtree of `lights` within `box` at `depth`; returns its
    // pool index. `edges` are three scratch arrays of at least 2 entries per
    // light, shared by the whole build.
    int32_t buildNode(const std::vector<kx::LightSourceBase*>& lights, const BBox& box, int32_t depth,
                      std::vector<BoundEdge> (&edges)[3]);
    int32_t makeLeaf(int32_t index, const std::vector<kx::LightSourceBase*>& lights);

    float lightCost;
    float traversalCost;
    float emptyBonus;
    int32_t maxLeafLights;
    int32_t maxDepth;
};
