/*
 * Draws the scene through the perspShape camera into an RGBA buffer and implements the V3dView
 * calls that plug-ins use around such drawing. One shared ViewState carries the lighting mode,
 * draw settings, refresh count and beginGL depth between Session and every V3dView.
 * Session::drawView makes the context current, sets camera and then lights, hands the visible
 * shapes to drawShapes and reads the pixels back before releasing the context. In batch mode the
 * view is invalid, so drawing stops before any GL call.
 */
#include "api/HostSession.h"
#include "api/NodeValues.h"
#include "api/ViewDrawing.h"
#include "vexa/VCamera.h"
#include "vexa/VLights.h"
#include "vexa/VMesh.h"
#include "vexa/VView.h"
#include "vexagl/GlContext.h"
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <GL/gl.h>

#include <algorithm>

namespace vexahost {
namespace {

constexpr int kViewWidth = 640, kViewHeight = 480;
constexpr float kBackgroundGrey = 0.36f;

struct ViewState {
    int lightingMode = V3dView::kLightAll;
    ViewDrawSettings draw;
    int refreshes = 0;
    int glDepth = 0;      // open beginGL calls
    bool drawing = false; // drawView holds the context current
};

// Created on first use and shared by all views, so a setting made through Session applies to every
// V3dView object.
ViewState& view() {
    static ViewState state;
    return state;
}

VStatus noView() { return VStatus(VStatus::kFailure, "there is no 3D view in batch mode"); }

// A path is shown when it and every node above it is visible.
bool shown(const VDagPath& path) {
    VDagPath p = path;
    while (p.length() > 0) {
        VStatus s;
        // Only a visibility that was read successfully and is false hides the path; a node where
        // the read fails counts as visible.
        if (!attrBool(p.node(), "visibility", &s) && s) return false;
        p.pop();
    }
    return true;
}

std::vector<VDagPath> shownPaths(int filter) {
    std::vector<VDagPath> paths;
    for (VItDag it(VItDag::kDepthFirst, filter); !it.isDone(); it.next()) {
        VDagPath path;
        it.getPath(path);
        // Intermediate objects are left out even when visible. Shapes and lights both pass through
        // this filter.
        if (VFnDagNode(path).isIntermediateObject() || !shown(path)) continue;
        paths.push_back(path);
    }
    return paths;
}

// No transpose is needed: a row-vector matrix stored by rows has the same memory layout as the
// column-vector matrix stored by columns that GL expects.
void loadRowMatrix(const VMatrix& m) { glLoadMatrixd(&m.m[0][0]); }

void setCamera(const VDagPath& camera, int width, int height) {
    VFnCamera cam(camera);
    double nearPlane = cam.nearClippingPlane(), farPlane = cam.farClippingPlane();
    // glFrustum rejects a near plane at or below zero and equal planes, so unusable clipping
    // values are replaced as a pair.
    if (!(nearPlane > 0) || !(farPlane > nearPlane)) nearPlane = 0.1, farPlane = 10000;
    VPointArray corners;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (cam.getFilmFrustum(nearPlane, corners) && corners.length() == 4) {
        // The film gate fitted to the port horizontally.
        double left = corners[0].x, right = corners[2].x;
        // The width is kept and the height follows the port: a gate 0.72 wide at 640 x 480 gives
        // half = 0.36 * 480 / 640 = 0.27. Centring on mid preserves a vertical offset of the film.
        // The floating-point factor comes first, so the ratio isn't truncated as an integer
        // division would be.
        double half = (right - left) * 0.5 * height / width, mid = (corners[0].y + corners[2].y) * 0.5;
        glFrustum(left, right, mid - half, mid + half, nearPlane, farPlane);
    } else {
        // Without a usable film gate, a symmetric frustum is used: a near plane of 0.1 gives 0.04
        // to each side and, at 640 x 480, 0.03 up and down.
        double half = nearPlane * 0.4;
        glFrustum(-half, half, -half * height / width, half * height / width, nearPlane, farPlane);
    }
    glMatrixMode(GL_MODELVIEW);
    // Must be loaded before setLights, because GL transforms a light position by the modelview in
    // force when it is set.
    loadRowMatrix(camera.inclusiveMatrixInverse());
}

// Scene lights as GL lights, in world space (the modelview holds the camera).
void setLights(int mode) {
    GLint maxLights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    int used = 0;
    if (mode != V3dView::kLightDefault) {
        for (const VDagPath& path : shownPaths(VFn::kLight)) {
            // Lights beyond the GL limit are dropped in the order the DAG walk finds them.
            if (used >= maxLights) break;
            VFnLight light(path);
            VColor c = light.color();
            float k = light.intensity();
            // GL lights have no separate intensity, so it is multiplied into the colour.
            GLfloat diffuse[4] = {c.r * k, c.g * k, c.b * k, 1};
            GLfloat position[4];
            if (path.hasFn(VFn::kDirectionalLight)) {
                VVector d = light.lightDirection(0, VTransformationMatrix::kWorld);
                // GL wants the direction towards the light, hence the minus signs; a w of 0 marks
                // it as infinitely far away.
                position[0] = GLfloat(-d.x), position[1] = GLfloat(-d.y), position[2] = GLfloat(-d.z), position[3] = 0;
            } else {
                VMatrix m = path.inclusiveMatrix();
                // The last row of the world matrix is the light's position, and a w of 1 makes it
                // a point in space. Every light that isn't directional is placed this way.
                position[0] = GLfloat(m.m[3][0]), position[1] = GLfloat(m.m[3][1]), position[2] = GLfloat(m.m[3][2]);
                position[3] = 1;
            }
            GLenum id = GL_LIGHT0 + GLenum(used++);
            glLightfv(id, GL_DIFFUSE, diffuse);
            glLightfv(id, GL_POSITION, position);
            glEnable(id);
        }
    }
    // Reached in kLightDefault mode and also when the scene shows no light. The identity modelview
    // fixes the light to the viewer instead of the world.
    if (used == 0) {
        // The default light: a white headlight.
        glPushMatrix();
        glLoadIdentity();
        const GLfloat white[4] = {1, 1, 1, 1}, towardsViewer[4] = {0, 0, 1, 0};
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_POSITION, towardsViewer);
        glEnable(GL_LIGHT0);
        glPopMatrix();
        used = 1;
    }
    // A light left enabled by earlier GL work would otherwise still add to the picture.
    for (int i = used; i < maxLights; ++i) glDisable(GL_LIGHT0 + GLenum(i));
}

} // namespace

bool Session::drawView(unsigned width, unsigned height, std::vector<unsigned char>& rgba, std::string& error) {
    VStatus status;
    V3dView v = V3dView::active3dView(&status);
    VDagPath camera;
    if (status) status = v.getCamera(camera);
    if (!status) {
        error = status.errorString();
        return false;
    }
    if (!vexagl::makeCurrent(int(width), int(height), error)) return false;
    // Paired with glPopAttrib below, so the state set for this draw doesn't leak into later use of
    // the context.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glClearColor(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    // Lit by the view's lights alone.
    const GLfloat noAmbient[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, noAmbient);
    // With GL_COLOR_MATERIAL on, this grey is the material until something sets another colour.
    glColor4f(0.8f, 0.8f, 0.8f, 1);
    setCamera(camera, int(width), int(height));
    setLights(view().lightingMode);
    // A UI's beginGL left open does not outlive the draw.
    const int depth = view().glDepth;
    // While this is set, beginGL and endGL only count and don't switch the context.
    view().drawing = true;
    drawShapes(v, shownPaths(VFn::kShape), view().draw);
    view().drawing = false;
    view().glDepth = depth;
    glFinish();
    // Four bytes per pixel, so 640 x 480 takes 1228800. The cast comes first so the product is
    // computed in size_t. glReadPixels fills the rows from the bottom up.
    rgba.assign(size_t(width) * height * 4, 0);
    // Rows must be tightly packed to fit the buffer: at alignment 8, a width of 641 would pad each
    // row from 2564 to 2568 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPopAttrib();
    // Has to be read while the context is still current. On an error the function returns false
    // although rgba is already filled.
    GLenum glError = glGetError();
    vexagl::releaseCurrent();
    if (glError != GL_NO_ERROR) {
        error = "drawing the view failed (GL error " + std::to_string(glError) + ")";
        return false;
    }
    return true;
}

bool Session::saveViewPng(const std::string& path, std::string& error) {
    std::vector<unsigned char> rgba;
    // The file is written only if the drawing succeeded.
    return drawView(kViewWidth, kViewHeight, rgba, error) &&
           RenderRecord::writePng(path, kViewWidth, kViewHeight, rgba, error);
}

void Session::setViewLightingMode(int mode) { view().lightingMode = mode; }
void Session::setViewDisplayStyle(int style) { view().draw.style = V3dView::DisplayStyle(style); }
void Session::setViewHwShaderGlCalls(bool glCalls) { view().draw.hwShaderGlCalls = glCalls; }

VPxSurfaceShapeUI* Session::shapeUI(const std::string& shape) {
    Node* node = currentScene().findNode(shape);
    // Null for an unknown name as well as for a node without a UI. The node keeps ownership, so
    // don't delete the result.
    return node ? node->ui.get() : nullptr;
}
int Session::viewRefreshes() { return view().refreshes; }

} // namespace vexahost

using vexahost::view;

V3dView V3dView::active3dView(VStatus* status) {
    V3dView v;
    bool batch = vexahost::currentScene().state.batch;
    if (status) *status = batch ? vexahost::noView() : VStatus(VStatus::kSuccess);
    // In batch mode the caller still gets an object, but its methods check this flag and refuse.
    v.m_valid = !batch;
    return v;
}

// Calls nest; while the view draws, its context stays current throughout.
VStatus V3dView::beginGL() {
    if (!m_valid) return vexahost::noView();
    std::string error;
    // Only the outermost call outside a draw makes the context current. If that fails the depth
    // stays unchanged, so no endGL is owed.
    if (!view().drawing && view().glDepth == 0 &&
        !vexagl::makeCurrent(vexahost::kViewWidth, vexahost::kViewHeight, error))
        return VStatus(VStatus::kFailure, error);
    ++view().glDepth;
    return VStatus::kSuccess;
}

VStatus V3dView::endGL() {
    if (!m_valid) return vexahost::noView();
    if (view().glDepth == 0) return VStatus(VStatus::kFailure, "endGL without beginGL");
    // The decrement comes first in the condition so it happens during a draw too; the context is
    // released only by the last call outside one.
    if (--view().glDepth == 0 && !view().drawing) vexagl::releaseCurrent();
    return VStatus::kSuccess;
}

VStatus V3dView::getLightCount(unsigned& count, bool visibleOnly) {
    count = 0;
    if (!m_valid) return vexahost::noView();
    if (visibleOnly) {
        // The same filter setLights uses, but without its GL limit or lighting mode.
        count = unsigned(vexahost::shownPaths(VFn::kLight).size());
    } else {
        for (VItDag it(VItDag::kDepthFirst, VFn::kLight); !it.isDone(); it.next()) ++count;
    }
    return VStatus::kSuccess;
}

VStatus V3dView::getLightingMode(LightingMode& mode) {
    if (!m_valid) return vexahost::noView();
    mode = LightingMode(view().lightingMode);
    return VStatus::kSuccess;
}

VStatus V3dView::getCamera(VDagPath& camera) {
    if (!m_valid) return vexahost::noView();
    VSelectionList list;
    VStatus s = list.add("perspShape");
    if (s) s = list.getDagPath(0, camera);
    // Both the name lookup and the path lookup end in this one message.
    return s ? s : VStatus(VStatus::kFailure, "the view's camera perspShape is missing");
}

VStatus V3dView::refresh(bool, bool) {
    if (!m_valid) return vexahost::noView();
    // Only the count changes; nothing is drawn here.
    ++view().refreshes;
    return VStatus::kSuccess;
}

namespace vexahost {
namespace {

// The view's palette: 32 colours, full strength in the active table,
// dimmer in the dormant and template ones; the background table is the
// view's background grey throughout.
constexpr float kPalette[32][3] = {
    {0, 0, 0},          {0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f},
    {0.6f, 0, 0.2f},    {0, 0, 0.4f},          {0, 0, 1},          {0, 0.27f, 0.1f},
    {0.15f, 0, 0.26f},  {0.78f, 0, 0.78f},     {0.54f, 0.28f, 0.2f}, {0.25f, 0.14f, 0.12f},
    {0.6f, 0.15f, 0},   {1, 0, 0},             {0, 1, 0},          {0, 0.25f, 0.6f},
    {1, 1, 1},          {1, 1, 0},             {0.39f, 0.86f, 1},  {0.26f, 1, 0.64f},
    {1, 0.69f, 0.69f},  {0.89f, 0.67f, 0.47f}, {1, 1, 0.39f},      {0, 0.6f, 0.33f},
    {0.63f, 0.41f, 0.19f}, {0.62f, 0.63f, 0.19f}, {0.41f, 0.63f, 0.19f}, {0.19f, 0.63f, 0.37f},
    {0.19f, 0.63f, 0.63f}, {0.19f, 0.4f, 0.63f}, {0.44f, 0.19f, 0.63f}, {0.63f, 0.19f, 0.41f},
};

} // namespace
} // namespace vexahost

VColor V3dView::colorAtIndex(short index, ColorTable table, VStatus* status) const {
    // The index is checked before it reaches kPalette, for the background table too. Callers may
    // pass no status, in which case a failure shows only as the default colour.
    if (!m_valid || index < 0 || index >= 32) {
        if (status) *status = m_valid ? VStatus(VStatus::kInvalidParameter, "colour index " + std::to_string(index) + " is not 0 to 31")
                                      : vexahost::noView();
        return VColor();
    }
    if (status) *status = VStatus::kSuccess;
    if (table == kBackgroundColor) return VColor(vexahost::kBackgroundGrey, vexahost::kBackgroundGrey, vexahost::kBackgroundGrey);
    // Index 13 is (1, 0, 0) in the active table, (0.6, 0, 0) in the dormant one and (0.4, 0, 0) in
    // the template one.
    float k = table == kDormantColors ? 0.6f : table == kTemplateColor ? 0.4f : 1.0f;
    const float* c = vexahost::kPalette[index];
    return VColor(c[0] * k, c[1] * k, c[2] * k);
}

VStatus V3dView::setDrawColor(short index, ColorTable table) {
    VStatus s;
    VColor c = colorAtIndex(index, table, &s);
    // A rejected index leaves the current GL colour as it was.
    if (s) glColor4f(c.r, c.g, c.b, 1);
    return s;
}

int V3dView::portWidth(VStatus* status) const {
    if (status) *status = m_valid ? VStatus(VStatus::kSuccess) : vexahost::noView();
    // The same size beginGL asks for; an invalid view reports 0, so check before dividing by it.
    return m_valid ? vexahost::kViewWidth : 0;
}

int V3dView::portHeight(VStatus* status) const {
    if (status) *status = m_valid ? VStatus(VStatus::kSuccess) : vexahost::noView();
    return m_valid ? vexahost::kViewHeight : 0;
}
