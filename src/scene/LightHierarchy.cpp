/*
 * Stores light pointers in a pool of nodes linked by index. New lights go to the root's list. A
 * rebuild gathers the lights of every node, resets the pool and passes them to the virtual build,
 * which draws its nodes from allocateNode; copying takes the same route into a fresh object.
 */
#include "scene/LightHierarchy.h"

#include "scene/LightSourceBase.h"

#include <algorithm>

namespace kx {

// The root must exist from the start, because addLight writes to nodes[0] unchecked.
LightHierarchy::LightHierarchy() : bounds(LightSourceBase::unboundedBox()) {
    (void)allocateNode();
}

void LightHierarchy::addLight(LightSourceBase* light) {
    nodes[0].lights.push_back(light);
    ++lightCount;
}

void LightHierarchy::collectLights(std::vector<LightSourceBase*>& out) const {
    for (const LightTreeNode& node : nodes) out.insert(out.end(), node.lights.begin(), node.lights.end());
}

void LightHierarchy::rebuild() {
    std::vector<LightSourceBase*> lights;
    // Gathered before rebuildFrom, which wipes the lists these pointers come from.
    collectLights(lights);
    rebuildFrom(lights);
}

std::unique_ptr<LightHierarchy> LightHierarchy::copy() const {
    auto other = std::make_unique<LightHierarchy>();
    other->bounds = bounds;
    std::vector<LightSourceBase*> lights;
    collectLights(lights);
    other->rebuildFrom(lights);
    return other;
}

void LightHierarchy::build(const std::vector<LightSourceBase*>& lights) {
    const int32_t root = allocateNode();
    nodes[root].lights = lights;
}

void LightHierarchy::rebuildFrom(const std::vector<LightSourceBase*>& lights) {
    // Entries past the new build must read as empty leaves: a walk over every
    // node visits them too.
    for (LightTreeNode& node : nodes) node = LightTreeNode();
    nodesUsed = 0;
    lightCount = lights.size();
    build(lights);
}

int32_t LightHierarchy::allocateNode() {
    // An empty pool grows to 512 entries, a full one of 512 to 1024.
    if (static_cast<size_t>(nodesUsed) == nodes.size()) nodes.resize(std::max(kMinPoolGrowth, 2 * nodes.size()));
    return nodesUsed++;
}

} // namespace kx
