// What a block sees while it is prepared: the scene being built and the
// run's services, handed in by the scene translator.
#pragma once

#include <string>

namespace kx {

class GatherEventHandler;
class RenderSettingsBase;
class Scene;

// Built per translation; none of the pointers is owned.
class ShaderLinkContext {
public:
    Scene* scene = nullptr;
    GatherEventHandler* gatherEvents = nullptr;
    const std::string* projectDir = nullptr;
    RenderSettingsBase* renderSettings = nullptr;
    std::string blockName; // the block being prepared
};

} // namespace kx
