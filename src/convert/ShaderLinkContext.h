// What a block sees while it is prepared: the scene being built and the
// run's services, handed in by the scene translator.
#pragma once

#include <string>

namespace kx {

class GatherEventHandler;
class GlobalIlluminationHandler;
class RenderSettingsBase;
class Scene;

// Built per translation; none of the pointers is owned.
class ShaderLinkContext {
public:
    Scene* scene = nullptr;
    GatherEventHandler* gatherEvents = nullptr;
    // The handler the occlusion integrators of the blocks are initialised
    // with (default GI settings, never the render's): it holds their shared
    // prepass and outlives the blocks.
    GlobalIlluminationHandler* giHandler = nullptr;
    const std::string* projectDir = nullptr; // ends with "/" unless empty
    RenderSettingsBase* renderSettings = nullptr;
    std::string blockName; // the block being prepared
};

} // namespace kx
