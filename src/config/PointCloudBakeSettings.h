// Options of a point-cloud bake: which point sources are baked into which
// files, with which light links, and the Lua pass that gives the values.
#pragma once

#include "config/BakePassSettings.h"
#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"
#include "config/LightLinkSettings.h"

namespace kx {

enum PCSourceEnum : int { PCSourcePointCloudFile = 0, PCSourceShape = 1 };

template <>
struct EnumNames<PCSourceEnum> {
    static constexpr const char* typeName = "PCSource";
    static constexpr EnumEntry entries[] = {{"PointCloudFile", 0}, {"Shape", 1}};
};

enum PCOutputTypeEnum : int { PCOutputMono = 0, PCOutputRGB = 1 };

template <>
struct EnumNames<PCOutputTypeEnum> {
    static constexpr const char* typeName = "PCOutputType";
    static constexpr EnumEntry entries[] = {{"Mono", 0}, {"RGB", 1}};
};

// The Lua script settings plus the kind of value the pass gives per point.
// Keeps its base's type name "LUASettings"; its help texts cover both members.
class PCLuaSettingsBase : public LuaSettingsBase {
public:
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<PCOutputTypeEnum> outputType{"outputType", PCOutputMono, this};
};

using PCLuaSettings = KXCComplexTypeInstantiator<PCLuaSettingsBase>;

// What is baked for every target; the Lua settings are found under "LUASettings".
class PointCloudBakeComponentsBase : public KXCComplexType {
public:
    PointCloudBakeComponentsBase() : KXCComplexType("PointCloudBakeComponents") {
        registerMember(&luaSettings, "");
    }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> lua{"lua", true, this};
    PCLuaSettings luaSettings;
};

using PointCloudBakeComponents = KXCComplexTypeInstantiator<PointCloudBakeComponentsBase>;

// One point source and its output file; the links are found under "LightLinks".
class PCBakeTargetBase : public KXCComplexType {
public:
    PCBakeTargetBase() : KXCComplexType("PCBakeTarget") { registerMember(&lightLinks, ""); }
    [[nodiscard]] HelpMap helpTexts() const override;

    // Path of a point-cloud file or name of a shape, as sourceType says.
    KXCType<std::string> input{"input", "", this};
    KXCType<std::string> outputFile{"outputFile", "", this};
    KXCEnum<PCSourceEnum> sourceType{"sourceType", PCSourcePointCloudFile, this};
    LightLinks lightLinks;
};

using PCBakeTarget = KXCComplexTypeInstantiator<PCBakeTargetBase>;

// The components block is found under "PointCloudBakeComponents".
class PointCloudBakeSettingsBase : public KXCComplexType {
public:
    PointCloudBakeSettingsBase() : KXCComplexType("PointCloudBakeSettings") {
        registerMember(&pointCloudBakeComponents, "");
    }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCTypedComplexVector<PCBakeTarget> targets{"targets", this};
    PointCloudBakeComponents pointCloudBakeComponents;
};

using PointCloudBakeSettings = KXCComplexTypeInstantiator<PointCloudBakeSettingsBase>;

} // namespace kx
