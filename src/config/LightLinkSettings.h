// Light links of one point-cloud bake target: whether the target has links
// of its own, which lights, and whether those lights are the only ones that
// reach it or the ones that do not.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"

namespace kx {

enum LightLinkMode : int { LightLinkIncluding = 0, LightLinkExcluding = 1 };

template <>
struct EnumNames<LightLinkMode> {
    static constexpr const char* typeName = "LightLinkMode";
    static constexpr EnumEntry entries[] = {{"Including", 0}, {"Excluding", 1}};
};

class LightLinksBase : public KXCComplexType {
public:
    LightLinksBase() : KXCComplexType("LightLinks") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> enabled{"enabled", false, this};
    // Full path names of the lights `mode` applies to.
    KXCTypedVector<std::string> lights{"lights", this};
    KXCEnum<LightLinkMode> mode{"mode", LightLinkIncluding, this};
};

using LightLinks = KXCComplexTypeInstantiator<LightLinksBase>;

} // namespace kx
