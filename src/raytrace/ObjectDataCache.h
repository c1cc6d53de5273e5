// The per-thread source of hit extra data: one layout per (render pass,
// instance), made on first use, and the stack of hit frames.
#pragma once

#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/hit/IntersectionConverter.h"

#include <map>
#include <memory>
#include <utility>

namespace kx {

class Instance;
class IntersectionExtraDataHandler;
class RenderPass;

// Made and destroyed by the thread that uses it (a render, bake or photon
// thread, or a front-end step); render contexts only point at it. Never
// locked.
class ObjectDataCache final : public ObjectDataSourceInterface {
public:
    // `handler` (the command's slot registry) and `renderPass` are not owned
    // and may be null; without either, layouts carry no named slots.
    ObjectDataCache(const IntersectionExtraDataHandler* handler, const RenderPass* renderPass);
    ~ObjectDataCache();
    ObjectDataCache(const ObjectDataCache&) = delete;
    ObjectDataCache& operator=(const ObjectDataCache&) = delete;

    // A new frame on the stack for one hit on `instance`, of the layout of
    // (render pass, instance): the instance's UV sets beyond the first, as
    // many tangent sets, and the pass's slots. Null when that layout is
    // empty.
    [[nodiscard]] ExtraDataFrame* pushObjectData(const Instance& instance) override;
    // Remembers the stack's top.
    void pushExtraDataMark() { stack.save(); }
    // Releases every frame pushed since the last remembered top.
    void popExtraDataMark() { stack.restore(); }

    [[nodiscard]] ExtraDataStack& getStack() { return stack; }
    [[nodiscard]] size_t getLayoutCount() const { return layouts.size(); }
    [[nodiscard]] const RenderPass* getRenderPass() const { return renderPass; }

private:
    using Key = std::pair<const RenderPass*, const Instance*>;

    [[nodiscard]] const IntersectionExtraData& layoutOf(const Instance& instance);

    std::map<Key, std::unique_ptr<IntersectionExtraData>> layouts;
    const IntersectionExtraDataHandler* handler;
    ExtraDataStack stack;
    const RenderPass* renderPass;
};

} // namespace kx
