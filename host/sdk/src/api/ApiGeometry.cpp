// The NURBS surface and subdivision surface function sets.
#include "model/MeshData.h"
#include "model/MeshSets.h"
#include "api/HostSession.h"
#include "vexa/VGeometry.h"

using namespace vexahost;

namespace {

VStatus bad(const std::string& text) { return VStatus(VStatus::kInvalidParameter, text); }

// Ends a getter in one return statement: the status is set only when the caller passed one, and
// the given fallback comes back as the result, so T follows from the value's type.
template <class T>
T failed(VStatus* status, const std::string& text, T value) {
    if (status) *status = bad(text);
    return value;
}

} // namespace

// ---- NURBS surfaces

VFnNurbsSurface::VFnNurbsSurface(const VObject& surface, VStatus* status) {
    VStatus s = setObject(surface);
    if (status) *status = s;
}

VFnNurbsSurface::VFnNurbsSurface(const VDagPath& path, VStatus* status) {
    VStatus s = setObject(path);
    if (status) *status = s;
}

VStatus VFnNurbsSurface::setObject(const VObject& surface) {
    Node* n = asNode(surface);
    // The type test comes before the base class is asked to attach. A wrong object clears
    // m_object, so the accessors afterwards report that nothing is attached instead of reading an
    // earlier surface.
    if (!n || n->type->apiType != VFn::kNurbsSurface) {
        m_object = VObject();
        return bad("object is not a NURBS surface");
    }
    if (!nurbsOf(n)) return bad(n->name + " holds no surface");
    return VFnDagNode::setObject(surface);
}

VStatus VFnNurbsSurface::setObject(const VDagPath& path) {
    // The base class resolves the path first, because the node it ends at is known only from
    // m_object. If that node is no surface, the attachment is undone again by clearing m_object.
    VStatus s = VFnDagNode::setObject(path);
    if (!s) return s;
    Node* n = asNode(m_object);
    if (!n || n->type->apiType != VFn::kNurbsSurface || !nurbsOf(n)) {
        m_object = VObject();
        return bad("the path does not end at a NURBS surface");
    }
    return VStatus::kSuccess;
}

// Declares the local surface and may return from the function that uses it, so it has to come
// before any use of surface and needs a parameter named status in scope. The last statement has no
// semicolon; the one after the macro call completes it.
#define SURFACE_OR(value)                                                   \
    NurbsGeometry* surface = nurbsOf(asNode(m_object));                    \
    if (!surface) return failed(status, "no NURBS surface is attached", value); \
    if (status) *status = VStatus::kSuccess

int VFnNurbsSurface::numCVsInU(VStatus* status) const {
    SURFACE_OR(0);
    return surface->cvsU;
}

int VFnNurbsSurface::numCVsInV(VStatus* status) const {
    SURFACE_OR(0);
    return surface->cvsV;
}

int VFnNurbsSurface::degreeU(VStatus* status) const {
    SURFACE_OR(0);
    return surface->degreeU;
}

int VFnNurbsSurface::degreeV(VStatus* status) const {
    SURFACE_OR(0);
    return surface->degreeV;
}

// ---- subdivision surfaces

VFnSubd::VFnSubd(const VObject& subd, VStatus* status) {
    VStatus s = setObject(subd);
    if (status) *status = s;
}

VFnSubd::VFnSubd(const VDagPath& path, VStatus* status) {
    VStatus s = setObject(path);
    if (status) *status = s;
}

VStatus VFnSubd::setObject(const VObject& subd) {
    Node* n = asNode(subd);
    if (!n || n->type->apiType != VFn::kSubdiv) {
        m_object = VObject();
        return bad("object is not a subdivision surface");
    }
    // The cage is not looked at here, unlike the surface test in the NURBS version. A node without
    // a cage still attaches, and tesselate and the two count methods report the lack when they are
    // called.
    return VFnDagNode::setObject(subd);
}

VStatus VFnSubd::setObject(const VDagPath& path) {
    VStatus s = VFnDagNode::setObject(path);
    if (!s) return s;
    Node* n = asNode(m_object);
    if (!n || n->type->apiType != VFn::kSubdiv) {
        m_object = VObject();
        return bad("the path does not end at a subdivision surface");
    }
    return VStatus::kSuccess;
}

// Refines the cage by depth Catmull-Clark levels and stores the result as a new mesh node in the
// scene of the attached node. The unnamed bool and int parameters have no effect. At depth 0 no
// level is asked for, and a cage of 6 quads at depth 2 gives 6 * 4 * 4 = 96 faces.
VObject VFnSubd::tesselate(bool, int depth, int, const VObject& parent, VStatus* status) {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no subdivision surface is attached", VObject());
    SubdGeometry* subd = subdOf(n);
    if (!subd || !subd->cage || subd->cage->counts.empty()) return failed(status, n->name + " has no cage", VObject());
    // Each level multiplies the face count by about four: 8 levels of a
    // small cage are already millions of faces.
    if (depth < 0 || depth > 8) return failed(status, "the depth must lie in 0..8", VObject());
    // A null parent is allowed and leaves parentNode null, which selects the naming and the return
    // value below. A parent that is given has to be a transform.
    Node* parentNode = nullptr;
    if (!parent.isNull()) {
        parentNode = asNode(parent);
        if (!parentNode || !parentNode->type->transform) return failed(status, "the parent is not a transform", VObject());
    }
    VStatus s;
    Node* shape = createMeshNode(*n->scene, refineCatmullClark(*subd->cage, depth), parentNode, "polySurface1",
                                 parentNode ? "" : "polySurfaceShape1", s);
    if (!shape) {
        if (status) *status = s;
        return VObject();
    }
    if (status) *status = VStatus::kSuccess;
    // With a parent given, the caller gets the new shape. Without one it gets the transform above
    // the shape, so createMeshNode must have put the shape under a parent for front() to be valid.
    return parentNode ? shape->object() : shape->parents.front()->object();
}

VStatus VFnSubd::getConnectedSetsAndMembers(unsigned instance, VObjectArray& sets, VObjectArray& components,
                                            bool renderableSetsOnly) const {
    Node* n = asNode(m_object);
    if (!n) return bad("no subdivision surface is attached");
    return connectedSets(n, static_cast<int>(instance), renderableSetsOnly, sets, components);
}

int VFnSubd::vertexBaseMeshCount(VStatus* status) const {
    SubdGeometry* subd = subdOf(asNode(m_object));
    if (!subd || !subd->cage) return failed(status, "no cage", 0);
    if (status) *status = VStatus::kSuccess;
    return static_cast<int>(subd->cage->points.size());
}

int VFnSubd::polygonBaseMeshCount(VStatus* status) const {
    SubdGeometry* subd = subdOf(asNode(m_object));
    if (!subd || !subd->cage) return failed(status, "no cage", 0);
    if (status) *status = VStatus::kSuccess;
    // counts has one entry per cage face, so its length is the number of polygons; the number of
    // vertices comes from points in the same way.
    return static_cast<int>(subd->cage->counts.size());
}
