// Plug-in surface shapes, their UI objects, the draw requests and the
// materials the UI hands to the view.
#include "api/HostSession.h"
#include "api/ViewDrawing.h"
#include "vexa/VPxSurfaceShape.h"

#include <GL/gl.h>

using namespace vexahost;

// Notices are kept in arrival order and not merged, so two equal states in a row stay two entries.
void VPxSurfaceShape::childChanged(ChildChanged state) { m_childChanged.push_back(state); }

void VPxSurfaceShapeUI::getDrawRequests(const VDrawInfo&, bool, VDrawRequestQueue&) {}

void VPxSurfaceShapeUI::draw(const VDrawRequest&, V3dView&) const {}

// Starting from a fresh VDrawData clears the mark evaluateTexture may have left from an earlier
// use.
void VPxSurfaceShapeUI::getDrawData(const void* geometry, VDrawData& data) {
    data = VDrawData();
    data.m_geometry = geometry;
}

VMaterial VPxSurfaceShapeUI::material(VDagPath&) const { return VMaterial(); }

VDrawRequest VDrawInfo::getPrototype(const VPxSurfaceShapeUI&) const {
    VDrawRequest request;
    request.setMultiPath(m_path);
    request.setDisplayStyle(m_style);
    request.setDisplayStatus(m_status);
    return request;
}

// First in, first out. An empty queue answers with a default request instead of failing.
VDrawRequest VDrawRequestQueue::remove() {
    if (m_requests.empty()) return VDrawRequest();
    // Copied before the erase, which destroys the front element.
    VDrawRequest first = m_requests.front();
    m_requests.erase(m_requests.begin());
    return first;
}

namespace {

bool isConnectedDestination(const VFnDependencyNode& node, const char* attr) {
    VPlugArray sources;
    VPlug plug = node.findPlug(attr, false);
    return !plug.isNull() && plug.connectedTo(sources, true, false) > 0;
}

} // namespace

VStatus VMaterial::evaluateMaterial(V3dView&, const VDagPath& path) {
    *this = VMaterial();
    // The reset above means a missing shader leaves no colour or transparency from the previous
    // evaluation.
    m_shader = surfaceShaderOf(path);
    if (m_shader.isNull()) return VStatus(VStatus::kFailure, "no surface shader for " + path.fullPathName().str());
    VFnDependencyNode shader(m_shader);
    VStatus s;
    VPlug color = shader.findPlug("color", false, &s);
    // A shader without a color attribute is not an error: the default colour stays and the texture
    // test is skipped.
    if (s) {
        m_color = VColor(color.child(0).asFloat(), color.child(1).asFloat(), color.child(2).asFloat());
        m_textured = isConnectedDestination(shader, "color");
    }
    VPlug transparency = shader.findPlug("transparency", false, &s);
    if (s) m_transparency = VColor(transparency.child(0).asFloat(), transparency.child(1).asFloat(), transparency.child(2).asFloat());
    m_evaluated = true;
    return VStatus::kSuccess;
}

VStatus VMaterial::evaluateTexture(VDrawData& data) {
    if (!m_textured) return VStatus(VStatus::kFailure, "the material is not textured");
    data.m_textureEvaluated = true;
    return VStatus::kSuccess;
}

VStatus VMaterial::getHasTransparency(bool& hasTransparency) const {
    // The answer is written even when the status reports failure, so check the status first.
    hasTransparency = m_transparency.r > 0 || m_transparency.g > 0 || m_transparency.b > 0;
    return m_evaluated ? VStatus(VStatus::kSuccess) : VStatus(VStatus::kFailure, "the material was not evaluated");
}

VStatus VMaterial::setMaterial(const VDagPath&, bool hasTransparency) {
    if (!m_evaluated) return VStatus(VStatus::kFailure, "the material was not evaluated");
    // Alpha is one minus the mean transparency: (0.2, 0.4, 0.6) has mean 0.4 and gives 0.6.
    float alpha = hasTransparency ? 1.0f - (m_transparency.r + m_transparency.g + m_transparency.b) / 3.0f : 1.0f;
    const GLfloat diffuse[4] = {m_color.r, m_color.g, m_color.b, alpha};
    // Both calls are needed: under GL_COLOR_MATERIAL, which Session::drawView enables, the
    // material follows the current colour; without it only glMaterialfv counts.
    glColor4fv(diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuse);
    return VStatus::kSuccess;
}
