// Ramp attributes of host nodes: a compound array of (position, value,
// interpolation) entries, linked to the owning node's array input, folded
// into a sorted table when every entry is constant and evaluated per sample.
#pragma once

#include "core/Color.h"
#include "shading/ShaderNode.h"

#include <string>
#include <vector>

namespace kx {

class ShaderBlock;
class ShaderContext;

template <typename T>
struct RampEntryT {
    float position = 0.0f;
    T value{};
    int interpolation = 0; // 0 none, 1 linear, 2 and 3 smooth; others skip the segment
};

using FloatRampEntry = RampEntryT<float>;
using ColorRampEntry = RampEntryT<Color>;

// A member of its owning node. link and precompute run while the network is
// linked and prepared; evaluate then runs concurrently and only reads.
template <typename T>
class VexaRampAttributeT {
public:
    using Entry = RampEntryT<T>;

    // Links the array input `name` of `block` and precomputes; false when the
    // input cannot be linked (the link operation has reported it).
    [[nodiscard]] bool link(const std::string& name, ShaderBlock& block);
    // Folds a ramp whose entries are all constant into the sorted table,
    // which it rebuilds on every call. Always true.
    bool precompute();
    // The ramp's value at x; a ramp without entries gives zero.
    [[nodiscard]] T evaluate(float x, ShaderContext& context) const;
    [[nodiscard]] T evaluateSecondary(float x, ShaderContext& context) const;

    // The interpolation over entries sorted by position; zero for none.
    [[nodiscard]] static T lookup(const std::vector<Entry>& sorted, float x);

    [[nodiscard]] bool isConstant() const { return constant; }
    [[nodiscard]] const std::vector<Entry>& getEntries() const { return entries; }
    // The linked entries' value nodes, in the host's element order.
    [[nodiscard]] const std::vector<ShaderNode*>& getValueNodes() const { return values; }

private:
    [[nodiscard]] std::vector<Entry> collect(ShaderContext& context, bool secondary) const;

    std::vector<Entry> entries;
    bool constant = false;
    std::vector<ShaderNode*> positions;      // borrowed from the block's input
    std::vector<ShaderNode*> values;         // borrowed
    std::vector<ShaderNode*> interpolations; // borrowed
};

using VexaFloatRampAttribute = VexaRampAttributeT<float>;
using VexaColorRampAttribute = VexaRampAttributeT<Color>;

// A ramp's entry values as value bounds, each entry evaluated on a zero
// context; for bound queries, not per sample. The maximum starts at
// -3.4028235e38 and skips NaN entries, the minimum starts at 3.4028235e38
// and takes a NaN entry until the next entry replaces it (the host's
// comparisons). The colour forms act on r, g and b and give alpha 1.
[[nodiscard]] float maxRampEntryValue(const VexaFloatRampAttribute& ramp);
[[nodiscard]] float minRampEntryValue(const VexaFloatRampAttribute& ramp);
[[nodiscard]] Color maxRampEntryColor(const VexaColorRampAttribute& ramp);
[[nodiscard]] Color minRampEntryColor(const VexaColorRampAttribute& ramp);

extern template class VexaRampAttributeT<float>;
extern template class VexaRampAttributeT<Color>;

} // namespace kx
