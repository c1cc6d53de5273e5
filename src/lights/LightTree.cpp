#include "lights/LightTree.h"

#include "lights/LightSource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using kx::LightSource;
using kx::LightSourceBase;

namespace {

// Edges sit this far outside a light's box, so that a split never falls on a
// light's own face.
constexpr float kEdgeMargin = 0.001f;
// Further axes tried when the first one offers no split plane.
constexpr int kAxisRetries = 2;
// Small nodes whose best split costs more than this many times their leaf
// cost stay leaves.
constexpr float kLeafCostFactor = 4.0f;
constexpr size_t kSmallNodeLights = 16;

// The light's extent on `axis`. An interval that is not one (a NaN, or a
// minimum above the maximum) counts as unbounded: it would break the edge
// order the partition relies on and could send the light to both children.
void lightExtent(const LightSourceBase* light, int axis, float& lo, float& hi) {
    const BBox& box = static_cast<const LightSource*>(light)->bounds;
    lo = box.min[static_cast<uint16_t>(axis)];
    hi = box.max[static_cast<uint16_t>(axis)];
    if (!(lo <= hi)) {
        lo = -LightSourceBase::kUnbounded;
        hi = LightSourceBase::kUnbounded;
    }
}

} // namespace

LightTree::LightTree(float lightCost, float traversalCost, float emptyBonus, int32_t maxLeafLights, int32_t maxDepth)
    : lightCost(lightCost), traversalCost(traversalCost), emptyBonus(emptyBonus), maxLeafLights(maxLeafLights),
      maxDepth(maxDepth) {}

LightTree::LightTree(const LightTree& other)
    : kx::LightHierarchy(), lightCost(other.lightCost), traversalCost(other.traversalCost),
      emptyBonus(other.emptyBonus), maxLeafLights(other.maxLeafLights), maxDepth(other.maxDepth) {
    bounds = other.bounds;
    std::vector<LightSourceBase*> lights;
    other.collectLights(lights);
    rebuildFrom(lights);
}

std::unique_ptr<kx::LightHierarchy> LightTree::copy() const { return std::make_unique<LightTree>(*this); }

void LightTree::build(const std::vector<LightSourceBase*>& lights) {
    // Root box: the lights' enclosing box within the hierarchy's limits.
    BBox box;
    for (int axis = 0; axis < 3; ++axis) {
        const auto a = static_cast<uint16_t>(axis);
        float lo = FLT_MAX;
        float hi = -FLT_MAX;
        for (const LightSourceBase* light : lights) {
            float lightLo;
            float lightHi;
            lightExtent(light, axis, lightLo, lightHi);
            lo = std::min(lo, lightLo);
            hi = std::max(hi, lightHi);
        }
        box.min[a] = std::max(lo, bounds.min[a]);
        box.max[a] = std::min(hi, bounds.max[a]);
        if (std::isnan(box.max[a])) box.max[a] = bounds.max[a];
    }
    std::vector<BoundEdge> edges[3];
    for (std::vector<BoundEdge>& axisEdges : edges) axisEdges.resize(2 * lights.size());
    (void)buildNode(lights, box, 0, edges);
}

int32_t LightTree::makeLeaf(int32_t index, const std::vector<LightSourceBase*>& lights) {
    LightTreeNode& node = nodes[static_cast<size_t>(index)];
    node.aboveChild = 0;
    node.lights = lights;
    return index;
}

int32_t LightTree::buildNode(const std::vector<LightSourceBase*>& lights, const BBox& box, int32_t depth,
                             std::vector<BoundEdge> (&edges)[3]) {
    const int32_t index = allocateNode();
    const size_t n = lights.size();
    if (n <= static_cast<size_t>(std::max(maxLeafLights, 0)) || depth >= maxDepth) return makeLeaf(index, lights);

    // Step 1: the cheapest split plane, by the surface-area cost of the
    // lights on either side plus those left straddling at this node.
    const kx::Vec3<float> ext = box.max - box.min;
    const float invVolume = 1.0f / (ext.x * ext.y * ext.z);
    const float leafCost = static_cast<float>(n) * lightCost;
    int axis = (ext.x > ext.y && ext.x > ext.z) ? 0 : (ext.y > ext.z ? 1 : 2);
    float bestCost = FLT_MAX;
    int bestAxis = -1;
    size_t bestOffset = 0;
    for (int retries = 0;; ++retries) {
        std::vector<BoundEdge>& axisEdges = edges[axis];
        for (size_t j = 0; j < n; ++j) {
            float lo;
            float hi;
            lightExtent(lights[j], axis, lo, hi);
            axisEdges[2 * j] = BoundEdge{lo - kEdgeMargin, 0, static_cast<int32_t>(j)};
            axisEdges[2 * j + 1] = BoundEdge{hi + kEdgeMargin, 1, static_cast<int32_t>(j)};
        }
        // Starts before ends at equal t; the light's position keeps the order
        // of equal edges the same on every run.
        std::sort(axisEdges.begin(), axisEdges.begin() + static_cast<std::ptrdiff_t>(2 * n),
                  [](const BoundEdge& a, const BoundEdge& b) {
                      if (a.t != b.t) return a.t < b.t;
                      if (a.type != b.type) return a.type < b.type;
                      return a.light < b.light;
                  });

        const auto a = static_cast<uint16_t>(axis);
        const auto o1 = static_cast<uint16_t>((axis + 1) % 3);
        const auto o2 = static_cast<uint16_t>((axis + 2) % 3);
        int64_t below = 0;
        int64_t above = static_cast<int64_t>(n);
        int64_t straddle = 0;
        for (size_t i = 0; i < 2 * n; ++i) {
            const BoundEdge& edge = axisEdges[i];
            if (edge.type == 1) {
                --straddle;
                ++below;
            }
            const float t = edge.t;
            if (box.min[a] < t && t < box.max[a]) {
                const float pBelow = (t - box.min[a]) * ext[o1] * ext[o2] * invVolume;
                const float pAbove = (box.max[a] - t) * ext[o1] * ext[o2] * invVolume;
                const float bonus = (above != 0 && below != 0) ? 0.0f : emptyBonus;
                const float cost = (1.0f - bonus) * lightCost *
                                       (static_cast<float>(above) * pAbove + static_cast<float>(below) * pBelow) +
                                   static_cast<float>(straddle) * lightCost + traversalCost;
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = axis;
                    bestOffset = i;
                }
            }
            if (edge.type == 0) {
                ++straddle;
                --above;
            }
        }
        if (bestAxis != -1) break;
        if (retries == kAxisRetries) return makeLeaf(index, lights);
        axis = (axis + 1) % 3;
    }
    if (bestCost > kLeafCostFactor * leafCost && n < kSmallNodeLights) return makeLeaf(index, lights);

    // Step 2: lights wholly below the plane go down, wholly above go up, the
    // rest stay here in their input order.
    const std::vector<BoundEdge>& splitEdges = edges[bestAxis];
    std::vector<LightSourceBase*> lower;
    std::vector<LightSourceBase*> upper;
    std::vector<bool> taken(n, false);
    for (size_t i = 0; i <= bestOffset; ++i) {
        if (splitEdges[i].type != 1) continue;
        lower.push_back(lights[static_cast<size_t>(splitEdges[i].light)]);
        taken[static_cast<size_t>(splitEdges[i].light)] = true;
    }
    for (size_t i = bestOffset; i < 2 * n; ++i) {
        if (splitEdges[i].type != 0) continue;
        upper.push_back(lights[static_cast<size_t>(splitEdges[i].light)]);
        taken[static_cast<size_t>(splitEdges[i].light)] = true;
    }
    std::vector<LightSourceBase*> remaining;
    for (size_t j = 0; j < n; ++j)
        if (!taken[j]) remaining.push_back(lights[j]);

    // Step 3: the children, the lower one right after this node.
    const float split = splitEdges[bestOffset].t;
    const auto splitAxis = static_cast<uint16_t>(bestAxis);
    BBox lowerBox = box;
    lowerBox.max[splitAxis] = split;
    BBox upperBox = box;
    upperBox.min[splitAxis] = split;
    (void)buildNode(lower, lowerBox, depth + 1, edges);
    const int32_t aboveChild = buildNode(upper, upperBox, depth + 1, edges);

    // The pool may have moved while the children were built.
    LightTreeNode& node = nodes[static_cast<size_t>(index)];
    node.lights = std::move(remaining);
    node.split = split;
    node.axis = bestAxis;
    node.aboveChild = aboveChild;
    return index;
}
