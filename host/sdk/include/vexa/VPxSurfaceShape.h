// Plug-in surface shapes and the classes that draw them in the 3D view:
// the shape node, its UI object, and the draw requests the host makes of
// the UI for each visible path of the shape.
#pragma once

#include "vexa/VDag.h"
#include "vexa/VPxNode.h"
#include "vexa/VView.h"

#include <vector>

class VPxSurfaceShapeUI;

// A shape node of a plug-in: the host draws it through its UI object and
// asks it for its bounds.
class VPxSurfaceShape : public VPxNode {
public:
    // What childChanged tells the host.
    enum ChildChanged { kObjectChanged = 0, kBoundingBoxChanged = 1 };

    Type type() const override { return kSurfaceShape; }
    // Whether boundingBox answers; an unbounded shape is drawn without a box.
    virtual bool isBounded() const { return false; }
    // The shape's box in its object space.
    virtual VBoundingBox boundingBox() const { return VBoundingBox(); }

    // Whether renderers take the shape (true for a new shape).
    void setRenderable(bool state) { m_renderable = state; }
    bool isRenderable() const { return m_renderable; }
    // Tells the host the shape's geometry or bounds changed: the view
    // redraws it. Every call is recorded.
    virtual void childChanged(ChildChanged state = kObjectChanged);
    // The components of this shape the user has selected.
    bool hasActiveComponents() const { return m_activeComponents.length() > 0; }
    VObjectArray activeComponents() const { return m_activeComponents; }

    // Host side: the record of childChanged calls (their kinds, in order)
    // and the selected components.
    const std::vector<int>& childChangedCalls() const { return m_childChanged; }
    void setActiveComponents(const VObjectArray& components) { m_activeComponents = components; }

private:
    bool m_renderable = true;
    std::vector<int> m_childChanged;
    VObjectArray m_activeComponents;
};

// What a draw request draws: the geometry the UI hands to its own draw.
class VDrawData {
public:
    VDrawData() = default;
    void* geometry() const { return const_cast<void*>(m_geometry); }

    // Host side: the material's texture evaluated into the data.
    bool textureEvaluated() const { return m_textureEvaluated; }

private:
    friend class VPxSurfaceShapeUI;
    friend class VMaterial;
    const void* m_geometry = nullptr;
    bool m_textureEvaluated = false;
};

// The material of a shape's path: the surface shader of its shading
// engine, evaluated for the view.
class VMaterial {
public:
    VMaterial() = default;
    // Reads the shader's colour, transparency and texture link; fails when
    // the path has no shading engine with a surface shader.
    VStatus evaluateMaterial(V3dView& view, const VDagPath& path);
    // Whether the shader's colour comes from a texture.
    bool materialIsTextured() const { return m_textured; }
    // The texture into the draw data; fails for an untextured material.
    VStatus evaluateTexture(VDrawData& data);
    VStatus getHasTransparency(bool& hasTransparency) const;
    // Makes the material GL's current colour (inside beginGL/endGL);
    // transparency is applied only when asked for.
    VStatus setMaterial(const VDagPath& path, bool hasTransparency);

    // Host side: what evaluation found.
    bool evaluated() const { return m_evaluated; }
    const VObject& shader() const { return m_shader; }
    VColor color() const { return m_color; }
    VColor transparency() const { return m_transparency; }

private:
    VObject m_shader;
    VColor m_color{0.5f, 0.5f, 0.5f};
    VColor m_transparency{0, 0, 0};
    bool m_evaluated = false;
    bool m_textured = false;
};

// One thing the UI asks the host to have drawn: handed back to the UI's
// draw with everything set on it.
class VDrawRequest {
public:
    VDrawRequest() = default;
    int token() const { return m_token; }
    void setToken(int token) { m_token = token; }
    const VDrawData& drawData() const { return m_data; }
    void setDrawData(const VDrawData& data) { m_data = data; }
    // A colour of the view's palette: index into a colour table.
    void setColor(short index, V3dView::ColorTable table) { m_colorIndex = index, m_colorTable = table; }
    short colorIndex() const { return m_colorIndex; }
    V3dView::ColorTable colorTable() const { return m_colorTable; }
    V3dView::DisplayStyle displayStyle() const { return m_style; }
    void setDisplayStyle(V3dView::DisplayStyle style) { m_style = style; }
    V3dView::DisplayStatus displayStatus() const { return m_status; }
    void setDisplayStatus(V3dView::DisplayStatus status) { m_status = status; }
    const VMaterial& material() const { return m_material; }
    void setMaterial(const VMaterial& material) { m_material = material; }
    // Transparent requests are drawn after the opaque ones.
    bool isTransparent() const { return m_transparent; }
    void setIsTransparent(bool transparent) { m_transparent = transparent; }
    const VObject& component() const { return m_component; }
    void setComponent(const VObject& component) { m_component = component; }
    const VDagPath& multiPath() const { return m_path; }
    void setMultiPath(const VDagPath& path) { m_path = path; }

private:
    int m_token = 0;
    VDrawData m_data;
    short m_colorIndex = 0;
    V3dView::ColorTable m_colorTable = V3dView::kActiveColors;
    V3dView::DisplayStyle m_style = V3dView::kGouraudShaded;
    V3dView::DisplayStatus m_status = V3dView::kDormant;
    VMaterial m_material;
    bool m_transparent = false;
    VObject m_component;
    VDagPath m_path;
};

// The requests a UI queued for one draw, in queue order.
class VDrawRequestQueue {
public:
    void add(const VDrawRequest& request) { m_requests.push_back(request); }
    bool isEmpty() const { return m_requests.empty(); }
    // Takes the first request off the queue (a default one when empty).
    VDrawRequest remove();

    // Host side.
    const std::vector<VDrawRequest>& requests() const { return m_requests; }

private:
    std::vector<VDrawRequest> m_requests;
};

// How the view is about to draw one path of a shape.
class VDrawInfo {
public:
    // A request carrying this draw's path, style and status.
    VDrawRequest getPrototype(const VPxSurfaceShapeUI& ui) const;
    V3dView view() const { return m_view; }
    const VDagPath& multiPath() const { return m_path; }
    V3dView::DisplayStyle displayStyle() const { return m_style; }
    V3dView::DisplayStatus displayStatus() const { return m_status; }

    // Host side.
    VDrawInfo(const V3dView& view, const VDagPath& path, V3dView::DisplayStyle style, V3dView::DisplayStatus status)
        : m_view(view), m_path(path), m_style(style), m_status(status) {}

private:
    V3dView m_view;
    VDagPath m_path;
    V3dView::DisplayStyle m_style;
    V3dView::DisplayStatus m_status;
};

// The drawing side of a plug-in shape: one object per shape node, made by
// the creator given to registerShape.
class VPxSurfaceShapeUI {
public:
    VPxSurfaceShapeUI() = default;
    virtual ~VPxSurfaceShapeUI() = default;
    VPxSurfaceShapeUI(const VPxSurfaceShapeUI&) = delete;
    VPxSurfaceShapeUI& operator=(const VPxSurfaceShapeUI&) = delete;
    // Queues what to draw for the path of `info`; `objectAndActiveOnly`
    // asks for the object itself without its extra requests.
    virtual void getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& requests);
    // Draws one request, called inside the view's GL context with the
    // request path's matrix loaded.
    virtual void draw(const VDrawRequest& request, V3dView& view) const;

    // Draw data carrying `geometry`.
    void getDrawData(const void* geometry, VDrawData& data);
    VPxSurfaceShape* surfaceShape() const { return m_shape; }
    // The material of the path's shading engine (not yet evaluated).
    VMaterial material(VDagPath& path) const;

    // Host side.
    void setSurfaceShape(VPxSurfaceShape* shape) { m_shape = shape; }

private:
    VPxSurfaceShape* m_shape = nullptr;
};
