// The bake filter that rescales a baked pass into 0..1 per shape (or over
// the image) and stores the ranges it used with the frame.
#pragma once

#include "core/Region.h"
#include "frontend/interfaces/CommandInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class Instance;
class UVLookup;

// "Shape Normalization Filter". Texels with "Z" above 0 take part; the
// instance of a texel is the one whose UV triangle covers it. Channels 3,
// 7, 11 ... are alpha and pass unchanged. Each range narrower than 0.05 is
// widened to 0.05. The result is a custom-float layer under the pass name;
// unbaked texels become all zeros. The ranges go to the frame's
// "MinMaxData" ("MinMaxRoot").
class ShapeNormalizationFilter final : public FrameCommand {
public:
    using Range = std::pair<float, float>; // (min, max)

    // `lookup` (not owned) must outlive the command. `minMax`: ranges start
    // at their minimum (else at 0); `perChannel`: one range per channel
    // (else one for all value channels); `perShape`: each instance uses its
    // own range (else the image's).
    ShapeNormalizationFilter(const UVLookup* lookup, const std::string& passName, const std::string& depthName,
                             bool minMax, bool perChannel, bool perShape, const Region& pixelRegion);

    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    [[nodiscard]] const std::map<const Instance*, std::vector<Range>>& getInstanceRanges() const {
        return instanceRanges;
    }

private:
    [[nodiscard]] Range startRange() const;
    void storeMinMaxData(Frame& frame, const std::vector<Range>& imageRange) const;

    const UVLookup* lookup;
    std::string passName;
    std::string depthName;
    bool minMax;
    bool perChannel;
    bool perShape;
    Region pixelRegion;
    std::map<const Instance*, std::vector<Range>> instanceRanges;
};

} // namespace kx
