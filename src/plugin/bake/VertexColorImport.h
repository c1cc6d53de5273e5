// Writes the values of a float-array point cloud as face-vertex colours onto
// host meshes: four values per colour set, the samples matched in order, by
// the nearest sample or by a weighted mean around each face-vertex, then
// scaled, clamped and blended with the set's colours.
#pragma once

#include "core/Color.h"

#include <cstdint>
#include <string>
#include <vector>

class VFnMesh;

namespace kx {

class FloatArrayPointCloud;
class RenderIOInterface;

// Blend modes of a colour set that existed before.
enum VertexColorBlend : uint32_t {
    VertexColorReplace = 0,
    VertexColorAdd = 1,
    VertexColorSubtract = 2, // existing - imported
    VertexColorMultiply = 3,
    VertexColorDivide = 4, // existing / imported, 0 where imported is 0
    VertexColorAverage = 5,
    VertexColorKeep = 6, // and any other value
};

// How samples are matched to face-vertices.
enum VertexColorMethod : uint32_t { VertexColorDirect = 0, VertexColorNearest = 1, VertexColorFiltering = 2 };

struct VertexColorImportOptions {
    bool overwriteColorSet = true;
    // "$r", "$b", "$p", "$s" (the given mesh name); empty: "importedColorSet".
    std::string colorSetTemplate;
    std::string renderLayer, bakeLayer, renderPass;
    bool importAlpha = true;
    bool clamp = false;
    Color clampMin{0.0f, 0.0f, 0.0f, 0.0f};
    Color clampMax{1.0f, 1.0f, 1.0f, 1.0f};
    float rgbScale = 1.0f;
    float alphaScale = 1.0f;
    uint32_t rgbBlend = VertexColorReplace;
    uint32_t alphaBlend = VertexColorReplace;
    uint32_t method = VertexColorDirect;
    // Methods 1 and 2; 0 chooses: 0.1 x the world box diagonal for
    // filtering, unlimited for the nearest sample.
    float searchRadius = 0.0f;
    float maxNormalError = 0.1f;
};

// Imports `cloud` (array length L >= 1) onto every mesh of `meshes` in
// order, ((L - 1) / 4) + 1 colour sets each. A name that is not a mesh, a
// mesh path that does not match the name, too few samples for the direct
// method or a polygon walk that cannot start stops the import (earlier
// meshes keep their colours); a colour set that cannot be made or written is
// reported and skipped. Every problem is an ERROR on channel 6 and in the
// host; face-vertices that the nearest or filtering search matched to no
// sample import 0, and a WARNING counts them per mesh. `progress` (may be null) shows the meshes done. Host main thread.
void importVertexColors(FloatArrayPointCloud& cloud, const std::vector<std::string>& meshes,
                        const VertexColorImportOptions& options, RenderIOInterface* progress);

// The colour set `requested` of `mesh` (instance `instance`) to write into:
// with `overwrite` an existing set of that name (per instance for an
// instanced mesh) is reused, and a same-named set of the other kind
// deleted; otherwise, or when none is reused, a new one is made. False when
// creation fails.
[[nodiscard]] bool getOrCreateColorSet(VFnMesh& mesh, bool overwrite, const std::string& requested, int instance,
                                       std::string& actual, bool& existed);

// `existing` combined with `imported` per channel by `mode`.
[[nodiscard]] Color blendColor(const Color& existing, const Color& imported, uint32_t mode);
// r, g, b by `rgbMode`, a by `alphaMode`.
[[nodiscard]] Color blendColorRGBA(const Color& existing, const Color& imported, uint32_t rgbMode,
                                   uint32_t alphaMode);

} // namespace kx
