/*
 * Turns a hit on an instance into a stack frame: layoutOf finds the instance's layout in the map
 * or builds it, and pushObjectData hands that layout to the stack.
 */
#include "raytrace/ObjectDataCache.h"

#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/RenderPass.h"

#include <algorithm>
#include <cstdint>

namespace kx {

ObjectDataCache::ObjectDataCache(const IntersectionExtraDataHandler* handler, const RenderPass* renderPass)
    : handler(handler), renderPass(renderPass) {}

ObjectDataCache::~ObjectDataCache() = default;

const IntersectionExtraData& ObjectDataCache::layoutOf(const Instance& instance) {
    // A new key gets a null entry that is filled through this reference; the layout itself lies on
    // the heap, so later insertions don't move it.
    std::unique_ptr<IntersectionExtraData>& layout = layouts[Key(renderPass, &instance)];
    if (!layout) {
        // The first UV set lives in the intersection record itself; an
        // instance without geometry counts as having that one set only.
        uint64_t uvSets = 1;
        if (instance.shape && instance.shape->vertexList) uvSets = instance.shape->vertexList->getUVSetCount();
        // Zero sets are raised to 1 first, since 0 - 1 would wrap around; 3 sets give 2 extra.
        const auto extra = static_cast<int32_t>(std::min<uint64_t>(std::max<uint64_t>(uvSets, 1) - 1, INT32_MAX));
        if (renderPass && handler)
            layout = std::make_unique<IntersectionExtraData>(extra, extra, renderPass->slotNames, *handler);
        else
            layout = std::make_unique<IntersectionExtraData>(extra, extra);
    }
    return *layout;
}

ExtraDataFrame* ObjectDataCache::pushObjectData(const Instance& instance) {
    return stack.push(layoutOf(instance));
}

} // namespace kx
