// What unloading asks of hardware shading: its texture cache
// (kx::kxrHwTextureCache::destroyInstance) and its shared shader context go
// before the node types do. The shader context is not built yet, so its
// release returns at once.
#pragma once

#include "hwshading/HwTextureCache.h"

class kxrHwShaderNode {
public:
    // Destroys the shared shader context, if one exists.
    static void releaseCgContext();
};
