// The 3D view's draw loop over the scene's shapes.
#pragma once

#include "vexa/VPxSurfaceShape.h"

#include <vector>

namespace vexahost {

struct ViewDrawSettings {
    V3dView::DisplayStyle style = V3dView::kGouraudShaded;
    // Hardware shaders are drawn through glBind/glGeometry/glUnbind even
    // when they answer bind.
    bool hwShaderGlCalls = false;
};

// Draws the shape paths with the view's GL context current, the camera's
// matrix as modelview and the lights set: plug-in shapes through their
// UI's draw requests (transparent requests last), meshes through the
// hardware shader of their shading engine, others in the current colour.
void drawShapes(V3dView& view, const std::vector<VDagPath>& shapes, const ViewDrawSettings& settings);

// The surface shader of the first shading engine holding the path's
// instance, or null.
VObject surfaceShaderOf(const VDagPath& path);

} // namespace vexahost
