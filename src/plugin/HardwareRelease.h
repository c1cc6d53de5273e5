// What unloading asks of hardware shading: its texture cache and its
// shared shader context go before the node types do. Nothing is held yet,
// so both calls return at once until hardware shading is built.
#pragma once

class kxrHwTextureCache {
public:
    // Deletes the global texture cache, if any, and clears the global.
    static void destroyInstance();
};

class kxrHwShaderNode {
public:
    // Destroys the shared shader context, if one exists.
    static void releaseCgContext();
};
