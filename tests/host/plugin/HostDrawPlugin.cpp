// A plug-in for the tests of the host's 3D view: a shape whose UI records
// every draw-request and draw call, drawing one triangle, and a hardware
// shader that records the arrays it is handed and draws flat in its colour.
#include "HostDrawRecord.h"

#include "vexa/VAttributes.h"
#include "vexa/VPlugin.h"
#include "vexa/VPxHwShaderNode.h"
#include "vexa/VPxSurfaceShape.h"

#include <GL/gl.h>

extern "C" {
// Exports one draw recorder and registers a surface shape and a hardware shader that both write
// into it. For the shape, the UI object queues draw requests carrying a pointer to the shape's own
// point array, and its draw method later records each request and renders from that pointer. For
// the shader, both geometry entry points end in one private method that copies the arrays it is
// handed and then draws them. The shader also takes the answers to its per-vertex queries from the
// record, so set those before the host asks for them.
__attribute__((visibility("default"))) extern const char VApiVersion[];
// A const at namespace scope has internal linkage by default, even inside extern "C" braces. The
// extern declaration above is what lets this symbol be exported.
const char VApiVersion[] = VEXA_API_VERSION;
}

// The static is built on the first call and keeps one address from then on, so the plug-in's
// classes and an outside caller of this function see the same counters and lists.
extern "C" __attribute__((visibility("default"))) hostdraw::Record* hostDrawRecord() {
    static hostdraw::Record record;
    return &record;
}

namespace {

hostdraw::Record& record() { return *hostDrawRecord(); }

// glGetString returns null when no context is current on the calling thread, which makes it usable
// as a probe before other GL calls.
bool glCurrent() { return glGetString(GL_VERSION) != nullptr; }

// A triangle of half-width `size` in the z = 0 plane.
class DrawShape : public VPxSurfaceShape {
public:
    static void* creator() { return new DrawShape; }
    static VStatus initialize();
    void postConstructor() override { setRenderable(false); }
    VStatus compute(const VPlug&, VDataBlock&) override { return VStatus::kSuccess; }
    bool isBounded() const override { return true; }
    VBoundingBox boundingBox() const override;
    float size() const;
    // Refreshes m_points from the size attribute and returns it. The pointer belongs to the shape:
    // it stays valid only while the shape lives, and the next call overwrites the values behind
    // it.
    const float* points();

    static VObject aSize;

private:
    // Nine floats, x y z for three corners. They are held in the shape because a draw request
    // keeps only their address and is drawn after getDrawRequests has returned.
    float m_points[9] = {};
};

VObject DrawShape::aSize;

VStatus DrawShape::initialize() {
    VFnNumericAttribute num;
    VStatus s;
    // Here create returns the attribute, so its status comes back through s and must be tested
    // before the attribute is added.
    aSize = num.create("size", "sz", VFnNumericData::kFloat, 1.0, &s);
    if (!s) return s;
    return addAttribute(aSize);
}

float DrawShape::size() const { return VPlug(thisVObject(), aSize).asFloat(); }

// The box is flat in z and encloses the triangle exactly: size 2 gives (-2, -2, 0) to (2, 2, 0).
// It has to follow any change made to the corners in points().
VBoundingBox DrawShape::boundingBox() const {
    float s = size();
    return VBoundingBox(VPoint(-s, -s, 0), VPoint(s, s, 0));
}

const float* DrawShape::points() {
    float s = size();
    // Size 2 gives (-2, -2, 0), (2, -2, 0) and (0, 2, 0). That order runs counter-clockwise seen
    // from +z, which agrees with the normal sent in DrawShapeUI::draw.
    const float p[9] = {-s, -s, 0, s, -s, 0, 0, s, 0};
    for (int i = 0; i < 9; ++i) m_points[i] = p[i];
    return m_points;
}

// Shaded: the material's request (transparent when the material is);
// wireframe: a colour by status; plus one request for the first active
// component.
class DrawShapeUI : public VPxSurfaceShapeUI {
public:
    static void* creator() { return new DrawShapeUI; }
    // The constructor and destructor keep uiObjects equal to the number of live UI objects.
    // Record::clear() leaves that count alone, since resetting it would put it out of step with
    // objects still alive.
    DrawShapeUI() { ++record().uiObjects; }
    ~DrawShapeUI() override { --record().uiObjects; }
    void getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& queue) override;
    void draw(const VDrawRequest& request, V3dView& view) const override;
};

void DrawShapeUI::getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& queue) {
    // Recorded before anything is looked up, so the call shows in the record even when there is no
    // shape.
    record().requests.push_back({info.multiPath().fullPathName().str(), info.displayStyle(), info.displayStatus(),
                                 objectAndActiveOnly});
    auto* shape = static_cast<DrawShape*>(surfaceShape());
    VDrawData data;
    // Without a shape the geometry pointer is null. The request is still queued, and draw() then
    // records it but renders nothing.
    getDrawData(shape ? shape->points() : nullptr, data);
    VDrawRequest request = info.getPrototype(*this);
    request.setDrawData(data);
    if (info.displayStyle() == V3dView::kWireFrame) {
        // The token tells draw() which kind of request it has: 1 for wireframe, 2 for every other
        // display style, 3 for a component. Only 2 takes the material path there; the others use
        // the request's colour.
        request.setToken(1);
        // Dormant shapes take index 4 of the dormant table; every other status shares index 15 of
        // the active table.
        if (info.displayStatus() == V3dView::kDormant) request.setColor(4, V3dView::kDormantColors);
        else request.setColor(15, V3dView::kActiveColors);
    } else {
        request.setToken(2);
        VDagPath path = info.multiPath();
        VMaterial material = this->material(path);
        V3dView view = info.view();
        // Transparency is read only from a material that evaluated. The material is attached in
        // either case, and draw() records whether it had been evaluated.
        if (material.evaluateMaterial(view, path)) {
            bool transparent = false;
            (void)material.getHasTransparency(transparent);
            request.setIsTransparent(transparent);
        }
        request.setMaterial(material);
    }
    queue.add(request);
    // The null test on shape must come before hasActiveComponents(), and that call in turn guards
    // the [0] below. The extra request uses the same point data, so it draws the whole triangle
    // again in colour 16.
    if (!objectAndActiveOnly && shape && shape->hasActiveComponents()) {
        VDrawRequest component = info.getPrototype(*this);
        component.setDrawData(data);
        component.setToken(3);
        component.setColor(16, V3dView::kActiveColors);
        component.setComponent(shape->activeComponents()[0]);
        queue.add(component);
    }
}

void DrawShapeUI::draw(const VDrawRequest& request, V3dView& view) const {
    hostdraw::DrawCall call;
    call.path = request.multiPath().fullPathName().str();
    call.token = request.token();
    call.style = request.displayStyle();
    call.colorIndex = request.colorIndex();
    call.colorTable = request.colorTable();
    call.transparent = request.isTransparent();
    call.hasComponent = !request.component().isNull();
    call.materialEvaluated = request.material().evaluated();
    call.geometry = request.drawData().geometry();
    call.glCurrent = glCurrent();
    // Read before beginGL, so the matrix is the one the host left in place for this call. Without
    // a context the sixteen values stay zero.
    if (call.glCurrent) glGetDoublev(GL_MODELVIEW_MATRIX, call.modelview);
    // Stored before the early return below, so a call that renders nothing is still counted.
    record().draws.push_back(call);
    const auto* p = static_cast<const float*>(request.drawData().geometry());
    // The order matters: with null geometry beginGL is never called, so returning here leaves no
    // endGL owing.
    if (!p || !view.beginGL()) return;
    if (request.token() == 2) {
        VMaterial material = request.material();
        (void)material.setMaterial(request.multiPath(), request.isTransparent());
    } else {
        view.setDrawColor(request.colorIndex(), request.colorTable());
    }
    glBegin(GL_TRIANGLES);
    glNormal3f(0, 0, 1);
    // Each step moves three floats on, so i = 2 reads p[6] to p[8], the top corner.
    for (int i = 0; i < 3; ++i) glVertex3fv(p + 3 * i);
    glEnd();
    (void)view.endGL();
}

// Answers the queries the tests set in the record.
class DrawShader : public VPxHwShaderNode {
public:
    static void* creator() { return new DrawShader; }
    static VStatus initialize();
    VStatus bind(const VDrawRequest& request, V3dView& view) override;
    VStatus unbind(const VDrawRequest& request, V3dView& view) override;
    VStatus geometry(const VDrawRequest& request, V3dView& view, int primitive, unsigned writable, int indexCount,
                     const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                     int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                     int texCoordCount, const float** texCoordArrays) override;
    VStatus glBind(const VDagPath& path) override;
    VStatus glUnbind(const VDagPath& path) override;
    VStatus glGeometry(const VDagPath& path, int primitive, unsigned writeMask, int indexCount,
                       const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                       int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                       int texCoordCount, const float** texCoordArrays) override;
    // The four queries read the record at each call, so a change made by a test applies from the
    // host's next query without creating a new shader.
    int normalsPerVertex() override { return record().normalsPerVertex; }
    int texCoordsPerVertex() override { return record().texCoordsPerVertex; }
    int colorsPerVertex() override { return record().colorsPerVertex; }
    bool provideVertexIDs() override { return record().provideVertexIds; }

    static VObject aColor;

private:
    // Shared by geometry and glGeometry. The glVariant flag changes only what is recorded, not
    // what is drawn.
    VStatus draw(const VDagPath& path, bool glVariant, int primitive, unsigned writable, int indexCount,
                 const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                 int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                 int texCoordCount, const float** texCoordArrays);
};

VObject DrawShader::aColor;

VStatus DrawShader::initialize() {
    VFnNumericAttribute num;
    VStatus s;
    aColor = num.createColor("color", "c", &s);
    if (!s) return s;
    // Opaque red unless the colour is set; draw() reads it back one component at a time.
    if (!(s = num.setDefault(1.0f, 0.0f, 0.0f))) return s;
    if (!(s = addAttribute(aColor))) return s;
    // Ties outColor, which this class does not declare itself, to the colour, so an edit to the
    // colour marks outColor for update. The attribute is added to the node first.
    return attributeAffects(aColor, outColor);
}

VStatus DrawShader::bind(const VDrawRequest& request, V3dView&) {
    // Bind, geometry and unbind calls append to the same list, so the order of its entries is the
    // order in which the host made the calls.
    record().shaderCalls.push_back("bind " + request.multiPath().fullPathName().str());
    return VStatus::kSuccess;
}

VStatus DrawShader::unbind(const VDrawRequest& request, V3dView&) {
    record().shaderCalls.push_back("unbind " + request.multiPath().fullPathName().str());
    return VStatus::kSuccess;
}

VStatus DrawShader::glBind(const VDagPath& path) {
    record().shaderCalls.push_back("glBind " + path.fullPathName().str());
    return VStatus::kSuccess;
}

VStatus DrawShader::glUnbind(const VDagPath& path) {
    record().shaderCalls.push_back("glUnbind " + path.fullPathName().str());
    return VStatus::kSuccess;
}

VStatus DrawShader::geometry(const VDrawRequest& request, V3dView& view, int primitive, unsigned writable,
                             int indexCount, const unsigned* indexArray, int vertexCount, const int* vertexIds,
                             const float* vertexArray, int normalCount, const float** normalArrays, int colorCount,
                             const float** colorArrays, int texCoordCount, const float** texCoordArrays) {
    // On failure this returns before draw(), so such a call leaves neither a shaderCalls entry nor
    // a geometry entry.
    if (!view.beginGL()) return VStatus::kFailure;
    // The status is held rather than returned at once so that endGL always follows a successful
    // beginGL.
    VStatus s = draw(request.multiPath(), false, primitive, writable, indexCount, indexArray, vertexCount, vertexIds,
                     vertexArray, normalCount, normalArrays, colorCount, colorArrays, texCoordCount, texCoordArrays);
    (void)view.endGL();
    return s;
}

VStatus DrawShader::glGeometry(const VDagPath& path, int primitive, unsigned writeMask, int indexCount,
                               const unsigned* indexArray, int vertexCount, const int* vertexIds,
                               const float* vertexArray, int normalCount, const float** normalArrays, int colorCount,
                               const float** colorArrays, int texCoordCount, const float** texCoordArrays) {
    // No view is passed to this variant, so there is no beginGL and endGL pair; it draws in
    // whatever context is current.
    return draw(path, true, primitive, writeMask, indexCount, indexArray, vertexCount, vertexIds, vertexArray,
                normalCount, normalArrays, colorCount, colorArrays, texCoordCount, texCoordArrays);
}

// Copies the caller's arrays into a GeometryCall, so a test can inspect them after the call
// returns, and then draws from the originals. Everything but the light count and the drawing is
// recorded even without a GL context.
VStatus DrawShader::draw(const VDagPath& path, bool glVariant, int primitive, unsigned writable, int indexCount,
                         const unsigned* indexArray, int vertexCount, const int* vertexIds, const float* vertexArray,
                         int normalCount, const float** normalArrays, int colorCount, const float** colorArrays,
                         int texCoordCount, const float** texCoordArrays) {
    hostdraw::GeometryCall call;
    call.path = path.fullPathName().str();
    call.glVariant = glVariant;
    call.primitive = primitive;
    call.writable = writable;
    call.dirtyMask = dirtyMask();
    call.glCurrent = glCurrent();
    record().shaderCalls.push_back((glVariant ? "glGeometry " : "geometry ") + call.path);
    // Four vertices mean 12 floats of positions, 12 in each normal array, 16 in each colour array
    // and 8 in each texture coordinate array.
    auto n = static_cast<size_t>(vertexCount);
    call.indices.assign(indexArray, indexArray + indexCount);
    if (vertexIds) call.vertexIds.assign(vertexIds, vertexIds + n);
    call.vertices.assign(vertexArray, vertexArray + 3 * n);
    // The loops follow the counts passed in, not the per-vertex answers in the record, so a test
    // can compare the two.
    for (int i = 0; i < normalCount; ++i) call.normals.emplace_back(normalArrays[i], normalArrays[i] + 3 * n);
    for (int i = 0; i < colorCount; ++i) call.colors.emplace_back(colorArrays[i], colorArrays[i] + 4 * n);
    for (int i = 0; i < texCoordCount; ++i) call.texCoords.emplace_back(texCoordArrays[i], texCoordArrays[i] + 2 * n);
    // The lights are counted upwards from GL_LIGHT0 and the count stops at the first one that is
    // off: with lights 0, 1 and 3 on it is 2. The limit is eight.
    if (call.glCurrent) {
        while (call.lightsEnabled < 8 && glIsEnabled(GLenum(GL_LIGHT0 + call.lightsEnabled))) ++call.lightsEnabled;
        VPlug color(thisVObject(), aColor);
        // Server state and client array state have separate stacks, so both are pushed here and
        // popped in reverse order below. Without that, the disabled lighting, the colour and the
        // vertex pointer would leak into the host's later drawing.
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        // With lighting on, the lit material would replace the glColor3f value and the shape would
        // not come out flat.
        glDisable(GL_LIGHTING);
        glColor3f(color.child(0).asFloat(), color.child(1).asFloat(), color.child(2).asFloat());
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, vertexArray);
        // indexCount is the number of indices, not of primitives, and GL_UNSIGNED_INT must match
        // the unsigned elements of indexArray.
        glDrawElements(GLenum(primitive), indexCount, GL_UNSIGNED_INT, indexArray);
        glPopClientAttrib();
        glPopAttrib();
    }
    record().geometry.push_back(std::move(call));
    return VStatus::kSuccess;
}

// Registration and deregistration both use these ids, and each must differ from every other node
// type loaded in the same host.
const VTypeId kShapeId(0x7f010);
const VTypeId kShaderId(0x7f011);

} // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VFnPlugin plugin(object, "Nimbal tests", "1.0", "Any");
    VStatus s = plugin.registerShape("hostDrawShape", kShapeId, DrawShape::creator, DrawShape::initialize,
                                     DrawShapeUI::creator);
    if (!s) return s;
    VString classification("shader/surface");
    return plugin.registerNode("hostDrawShader", kShaderId, DrawShader::creator, DrawShader::initialize,
                               VPxNode::kHwShaderNode, &classification);
}

// Removes the types in the reverse of the order they were registered. A failure on the shader
// returns at once and leaves the shape registered.
extern "C" __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject object) {
    VFnPlugin plugin(object);
    VStatus s = plugin.deregisterNode(kShaderId);
    if (!s) return s;
    return plugin.deregisterNode(kShapeId);
}
