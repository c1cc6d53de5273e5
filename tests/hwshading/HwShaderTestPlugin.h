// What the hardware shader test plug-in's node is told and what it saw, shared
// by the plug-in and the tests (reached with dlsym "hwShaderTestState"; the
// plug-in's texture cache through "hwShaderTestTextureEntries").
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace hwshadertest {

struct GlLight {
    int index;
    std::array<float, 4> position, diffuse; // eye space
};

struct State {
    // Applied at each draw's UV-set step: a change clears the record's
    // fragment program.
    std::array<int, 3> uvSlot{0, 0, 0};
    std::vector<std::string> uvSetArguments{"-DufColorUVSet=0"};
    // When set, the GL lights are replaced by these (all others disabled)
    // before each geometry call.
    bool replaceLights = false;
    std::vector<GlLight> lights;
    // When not 0, geometry is called with this primitive instead.
    int primitive = 0;
    // Per-vertex light, three floats per draw vertex, when not empty.
    std::vector<float> vertexLight;
    // When not empty, each draw's record takes this image file for its
    // "ufColor" slot from the shared texture cache.
    std::string texture;

    // Seen: record id per path, the statuses geometry returned, the last
    // draw's texture-coordinate and normal arrays.
    std::map<std::string, int> recordIds;
    std::vector<bool> geometryStatus;
    std::vector<const float*> texCoordArrays, normalArrays;
    const float* vertexArray = nullptr;
};

} // namespace hwshadertest
