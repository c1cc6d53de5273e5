// A plug-in for the tests of the host's 3D view: a shape whose UI records
// every draw-request and draw call, drawing one triangle.
#include "HostDrawRecord.h"

#include "vexa/VAttributes.h"
#include "vexa/VPlugin.h"
#include "vexa/VPxSurfaceShape.h"

#include <GL/gl.h>

extern "C" {
__attribute__((visibility("default"))) extern const char VApiVersion[];
const char VApiVersion[] = VEXA_API_VERSION;
}

extern "C" __attribute__((visibility("default"))) hostdraw::Record* hostDrawRecord() {
    static hostdraw::Record record;
    return &record;
}

namespace {

hostdraw::Record& record() { return *hostDrawRecord(); }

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
    const float* points();

    static VObject aSize;

private:
    float m_points[9] = {};
};

VObject DrawShape::aSize;

VStatus DrawShape::initialize() {
    VFnNumericAttribute num;
    VStatus s;
    aSize = num.create("size", "sz", VFnNumericData::kFloat, 1.0, &s);
    if (!s) return s;
    return addAttribute(aSize);
}

float DrawShape::size() const { return VPlug(thisVObject(), aSize).asFloat(); }

VBoundingBox DrawShape::boundingBox() const {
    float s = size();
    return VBoundingBox(VPoint(-s, -s, 0), VPoint(s, s, 0));
}

const float* DrawShape::points() {
    float s = size();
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
    DrawShapeUI() { ++record().uiObjects; }
    ~DrawShapeUI() override { --record().uiObjects; }
    void getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& queue) override;
    void draw(const VDrawRequest& request, V3dView& view) const override;
};

void DrawShapeUI::getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& queue) {
    record().requests.push_back({info.multiPath().fullPathName().str(), info.displayStyle(), info.displayStatus(),
                                 objectAndActiveOnly});
    auto* shape = static_cast<DrawShape*>(surfaceShape());
    VDrawData data;
    getDrawData(shape ? shape->points() : nullptr, data);
    VDrawRequest request = info.getPrototype(*this);
    request.setDrawData(data);
    if (info.displayStyle() == V3dView::kWireFrame) {
        request.setToken(1);
        if (info.displayStatus() == V3dView::kDormant) request.setColor(4, V3dView::kDormantColors);
        else request.setColor(15, V3dView::kActiveColors);
    } else {
        request.setToken(2);
        VDagPath path = info.multiPath();
        VMaterial material = this->material(path);
        V3dView view = info.view();
        if (material.evaluateMaterial(view, path)) {
            bool transparent = false;
            (void)material.getHasTransparency(transparent);
            request.setIsTransparent(transparent);
        }
        request.setMaterial(material);
    }
    queue.add(request);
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
    if (call.glCurrent) glGetDoublev(GL_MODELVIEW_MATRIX, call.modelview);
    record().draws.push_back(call);
    const auto* p = static_cast<const float*>(request.drawData().geometry());
    if (!p || !view.beginGL()) return;
    if (request.token() == 2) {
        VMaterial material = request.material();
        (void)material.setMaterial(request.multiPath(), request.isTransparent());
    } else {
        view.setDrawColor(request.colorIndex(), request.colorTable());
    }
    glBegin(GL_TRIANGLES);
    glNormal3f(0, 0, 1);
    for (int i = 0; i < 3; ++i) glVertex3fv(p + 3 * i);
    glEnd();
    (void)view.endGL();
}

const VTypeId kShapeId(0x7f010);

} // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VFnPlugin plugin(object, "Nimbal tests", "1.0", "Any");
    return plugin.registerShape("hostDrawShape", kShapeId, DrawShape::creator, DrawShape::initialize,
                                DrawShapeUI::creator);
}

extern "C" __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject object) {
    VFnPlugin plugin(object);
    return plugin.deregisterNode(kShapeId);
}
