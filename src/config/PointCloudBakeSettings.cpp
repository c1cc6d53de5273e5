#include "config/PointCloudBakeSettings.h"

namespace kx {

// The quoted texts (spelling included) are what users see in the options UI.

KXCComplexType::HelpMap PCLuaSettingsBase::helpTexts() const {
    // Replaces the base's map; its scriptFile text is kept word for word.
    HelpMap help = LuaSettingsBase::helpTexts();
    help["outputType"] = "Whether LUA output is monocrome or RGB (determines how the data is stored to file)";
    return help;
}

KXCComplexType::HelpMap PointCloudBakeComponentsBase::helpTexts() const {
    return {
        {"lua", "Bake the LUA pass"},
        {"LUASettings", "LUA settings. Only valid if lua = true"},
    };
}

KXCComplexType::HelpMap PCBakeTargetBase::helpTexts() const {
    return {
        {"input", "Point-cloud file or shape that supplies the points, as sourceType says"},
        {"outputFile", "Point-cloud file to write"},
        {"sourceType", "Whether input names a PointCloudFile or a Shape"},
        {"LightLinks", "Light links of this bake target"},
    };
}

KXCComplexType::HelpMap PointCloudBakeSettingsBase::helpTexts() const {
    return {
        {"targets", "The targets to bake"},
        {"PointCloudBakeComponents", "What to bake for every target"},
    };
}

} // namespace kx
