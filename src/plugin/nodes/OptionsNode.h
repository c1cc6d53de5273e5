// kxrOptionsNode: the scene's store of render settings. A scene holds one,
// named "NimbalRenderOptions"; the option readers copy its attributes by
// long name. It computes nothing and declares no dependency.
#pragma once

#include "plugin/nodes/NodeAttributes.h"

#include "vexa/VPlugin.h"

#include <array>
#include <span>

namespace kx::nodes {

class kxrOptionsNode : public VPxNode {
public:
    static constexpr size_t kAttributeCount = 229;

    static void* creator();
    static VStatus initialize();
    void postConstructor() override;
    VStatus compute(const VPlug& plug, VDataBlock& block) override;

    // The attribute rows in the attribute order.
    static std::span<const AttributeRow> attributes();

private:
    static std::array<VObject, kAttributeCount> handles;
};

} // namespace kx::nodes
