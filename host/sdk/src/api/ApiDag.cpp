// DAG paths, iteration and the DAG and transform function sets.
#include "model/MeshData.h"
#include "api/HostSession.h"

#include <cmath>

using namespace vexahost;

namespace {

// One object that no longer resolves to a node empties the whole list, so callers get a complete
// chain or nothing and never a shortened path.
std::vector<Node*> nodesOf(const VDagPath& path) {
    std::vector<Node*> nodes;
    for (const VObject& o : path.nodes()) {
        Node* n = asNode(o);
        if (!n) return {};
        nodes.push_back(n);
    }
    return nodes;
}

VDagPath pathOf(const std::vector<Node*>& nodes) {
    std::vector<VObject> objects;
    for (Node* n : nodes) objects.push_back(n->object());
    VDagPath path;
    path.setNodes(objects);
    return path;
}

// A path is valid while every node on it lives and each is a child of the one above.
bool valid(const VDagPath& path) {
    auto nodes = nodesOf(path);
    // An empty path counts as invalid. That lets code which has passed this test use front() and
    // back() freely.
    if (nodes.empty() || nodes.size() != path.nodes().size()) return false;
    // Paths leave out the world node, so the first node must be a child of the world. For a|b the
    // loop checks the world among the parents of a, then a among the parents of b.
    Node* above = nodes.front()->scene->world();
    for (Node* n : nodes) {
        if (std::find(n->parents.begin(), n->parents.end(), above) == n->parents.end()) return false;
        above = n;
    }
    return true;
}

// Lets a getter report an error and return its fallback value in one statement, with status
// allowed to be null.
template <class T>
T failed(VStatus* status, const char* text, T value) {
    if (status) *status = VStatus(VStatus::kInvalidParameter, text);
    return value;
}

// Opening lines of the path getters. An invalid path returns the fallback with an error; otherwise
// status becomes success and nodes, which is not empty, and scene are declared for the rest of the
// function. The calling function must have a parameter named status.
#define PATH_OR(value)                                                       \
    if (!valid(*this)) return failed(status, "invalid DAG path", value);    \
    if (status) *status = VStatus::kSuccess;                                 \
    auto nodes = nodesOf(*this);                                             \
    Scene& scene = *nodes.front()->scene;                                   \
    (void)scene

VMatrix worldMatrix(const std::vector<Node*>& nodes, size_t count) {
    VMatrix m;
    // Vectors are rows, so each node's matrix goes on the left of those above it: for a|b the
    // result is local(b) * local(a). Reversing the factors would apply the parent's transform
    // first. A count of 0 leaves the identity.
    for (size_t i = 0; i < count; ++i) m = nodes.front()->scene->localMatrix(nodes[i]) * m;
    return m;
}

} // namespace

// The array is emptied before the node is checked, so a failed call leaves it empty and not with
// old paths.
VStatus VDagPath::getAllPathsTo(const VObject& node, VDagPathArray& paths) {
    paths.clear();
    Node* n = asNode(node);
    if (!n || !n->isDag()) return VStatus(VStatus::kInvalidParameter, "not a DAG node");
    for (const auto& p : n->scene->pathsTo(n)) paths.append(pathOf(p));
    return VStatus::kSuccess;
}

VStatus VDagPath::getAPathTo(const VObject& node, VDagPath& path) {
    Node* n = asNode(node);
    if (!n || !n->isDag()) return VStatus(VStatus::kInvalidParameter, "not a DAG node");
    auto paths = n->scene->pathsTo(n);
    if (paths.empty()) return VStatus(VStatus::kInvalidParameter, "no path");
    // An instanced node has several paths, and this takes the first the scene lists. Use
    // getAllPathsTo where the instance matters.
    path = pathOf(paths.front());
    return VStatus::kSuccess;
}

bool VDagPath::isValid(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return valid(*this);
}

VString VDagPath::fullPathName(VStatus* status) const {
    PATH_OR(VString());
    return scene.fullPathName(nodes);
}

VString VDagPath::partialPathName(VStatus* status) const {
    PATH_OR(VString());
    return scene.partialPathName(nodes);
}

unsigned VDagPath::length(VStatus* status) const {
    PATH_OR(0u);
    // Counts the nodes on the path without the world, so a|b has length 2.
    return static_cast<unsigned>(nodes.size());
}

VStatus VDagPath::pop(unsigned count) {
    // Taking off as many nodes as there are is allowed and leaves an empty path, which isValid
    // then reports as invalid.
    if (count > m_nodes.size()) return VStatus(VStatus::kInvalidParameter, "the path is shorter");
    m_nodes.resize(m_nodes.size() - count);
    return VStatus::kSuccess;
}

VStatus VDagPath::push(const VObject& child) {
    Node* c = asNode(child);
    auto nodes = nodesOf(*this);
    // On an empty path the child must hang directly under the world of its own scene; otherwise it
    // must be a child of the last node. Without this check push could build a path that is not in
    // the DAG.
    Node* above = nodes.empty() ? (c ? c->scene->world() : nullptr) : nodes.back();
    if (!c || !above || std::find(c->parents.begin(), c->parents.end(), above) == c->parents.end())
        return VStatus(VStatus::kInvalidParameter, "not a child of the path's end");
    m_nodes.push_back(child);
    return VStatus::kSuccess;
}

VStatus VDagPath::extendToShape() {
    auto nodes = nodesOf(*this);
    if (!valid(*this)) return VStatus(VStatus::kInvalidParameter, "invalid DAG path");
    Node* end = nodes.back();
    // A path that already ends in a shape is left alone and counts as success, so the call can be
    // repeated without harm.
    if (end->type->shape) return VStatus::kSuccess;
    Node* shape = nullptr;
    int count = 0;
    for (Node* c : end->children) {
        if (!c->type->shape) continue;
        PlugAddr io;
        std::string error;
        VStatus s;
        // Intermediate shapes are passed over, so a transform with one visible shape and its
        // intermediate source still has a single answer. A shape whose attribute cannot be
        // resolved is counted as an ordinary one.
        if (end->scene->resolvePlug(c, "intermediateObject", io, error) && end->scene->number(io, s) != 0) continue;
        shape = c;
        ++count;
    }
    // The path grows only if exactly one shape qualifies. With none or several it is unchanged,
    // and the message tells the two cases apart.
    if (count != 1) return VStatus(VStatus::kInvalidParameter, count ? "more than one shape below" : "no shape below");
    m_nodes.push_back(shape->object());
    return VStatus::kSuccess;
}

unsigned VDagPath::numberOfShapesDirectlyBelow(unsigned& count) const {
    count = 0;
    auto nodes = nodesOf(*this);
    if (!nodes.empty()) {
        // Looks one level down and counts intermediate shapes too, so the count may be 2 where
        // extendToShape still succeeds. The count is both stored and returned; there is no error
        // for a path without nodes, just 0.
        for (Node* c : nodes.back()->children) count += c->type->shape ? 1 : 0;
    }
    return count;
}

VObject VDagPath::transform(VStatus* status) const {
    PATH_OR(VObject());
    // The search runs from the end upwards and includes the end itself: a path to a transform
    // gives that transform, a path to a shape the nearest transform above it.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        if ((*it)->type->transform) return (*it)->object();
    }
    (void)scene;
    // PATH_OR has already set status to success, so this has to replace it with the error.
    return failed(status, "no transform on the path", VObject());
}

VObject VDagPath::node(VStatus* status) const {
    PATH_OR(VObject());
    (void)scene;
    return nodes.back()->object();
}

bool VDagPath::hasFn(int type, VStatus* status) const {
    PATH_OR(false);
    (void)scene;
    // Only the last node decides, so a path to a shape does not answer for the transform above it.
    return nodes.back()->hasFn(type);
}

int VDagPath::apiType(VStatus* status) const {
    PATH_OR(VFn::kInvalid);
    (void)scene;
    return nodes.back()->apiType();
}

unsigned VDagPath::instanceNumber(VStatus* status) const {
    PATH_OR(0u);
    auto all = scene.pathsTo(nodes.back());
    for (size_t i = 0; i < all.size(); ++i) {
        // The instance number is the position of this path in the scene's list of paths to the
        // node. The whole chain of nodes is compared, since all those paths share the same last
        // node.
        if (all[i] == nodes) return static_cast<unsigned>(i);
    }
    return 0;
}

bool VDagPath::isInstanced(VStatus* status) const {
    PATH_OR(false);
    // Paths are counted and not direct parents, so a node with a single parent can still be
    // instanced through a node higher up.
    return scene.pathsTo(nodes.back()).size() > 1;
}

VMatrix VDagPath::inclusiveMatrix(VStatus* status) const {
    PATH_OR(VMatrix());
    (void)scene;
    return worldMatrix(nodes, nodes.size());
}

VMatrix VDagPath::exclusiveMatrix(VStatus* status) const {
    PATH_OR(VMatrix());
    (void)scene;
    // Leaves out the last node's own matrix, which gives the space the node sits in. For a path of
    // one node that is the identity.
    return worldMatrix(nodes, nodes.size() - 1);
}

// On an invalid path the matrix is the identity and so is its inverse; the status is the only sign
// of the error.
VMatrix VDagPath::inclusiveMatrixInverse(VStatus* status) const { return inclusiveMatrix(status).inverse(); }
VMatrix VDagPath::exclusiveMatrixInverse(VStatus* status) const { return exclusiveMatrix(status).inverse(); }

// The nodes are compared in order and not just the last one, so two instances of the same shape
// are different paths.
bool VDagPath::operator==(const VDagPath& other) const { return nodesOf(*this) == nodesOf(other); }

// ---- iteration

VItDag::VItDag(TraversalType traversal, int filter, VStatus* status) {
    (void)traversal;
    Scene& scene = currentScene();
    // The whole walk is done here and its paths are stored, so nodes created later do not turn up
    // in the iteration. The stack holds full paths and not single nodes, which means an instanced
    // node is visited once for each path to it.
    std::vector<std::vector<Node*>> stack;
    // Children are pushed in reverse so that the first one is popped first. With a and b under the
    // world and c under a, the order is a, a|c, b.
    for (auto it = scene.world()->children.rbegin(); it != scene.world()->children.rend(); ++it) stack.push_back({*it});
    while (!stack.empty()) {
        auto path = stack.back();
        stack.pop_back();
        // The filter decides only what is listed. Children of a node that does not match are still
        // walked, so shapes are found below transforms when filtering for shapes.
        if (filter == VFn::kInvalid || path.back()->hasFn(filter)) m_paths.push_back(pathOf(path));
        const auto& children = path.back()->children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto next = path;
            next.push_back(*it);
            stack.push_back(next);
        }
    }
    if (status) *status = VStatus::kSuccess;
}

bool VItDag::isDone(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return m_at >= m_paths.size();
}

VStatus VItDag::next() {
    // Stepping past the end is an error and does not move the position, so isDone stays true.
    if (m_at >= m_paths.size()) return VStatus(VStatus::kFailure, "the iteration is done");
    ++m_at;
    return VStatus::kSuccess;
}

// Goes back to the start of the stored list without walking the scene again.
VStatus VItDag::reset() {
    m_at = 0;
    return VStatus::kSuccess;
}

VStatus VItDag::getPath(VDagPath& path) const {
    if (m_at >= m_paths.size()) return VStatus(VStatus::kFailure, "the iteration is done");
    path = m_paths[m_at];
    return VStatus::kSuccess;
}

VObject VItDag::currentItem(VStatus* status) const {
    if (m_at >= m_paths.size()) return failed(status, "the iteration is done", VObject());
    // node() checks the path again, so an item deleted or moved since the walk gives an error and
    // a null object.
    return m_paths[m_at].node(status);
}

// ---- function sets

VFnDagNode::VFnDagNode(const VObject& node, VStatus* status) {
    VStatus s = setObject(node);
    if (status) *status = s;
}

VFnDagNode::VFnDagNode(const VDagPath& path, VStatus* status) {
    VStatus s = setObject(path);
    if (status) *status = s;
}

VStatus VFnDagNode::setObject(const VObject& node) {
    Node* n = asNode(node);
    if (!n || !n->isDag()) {
        // Clearing the object on failure keeps later calls from working on the node that was set
        // before.
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "object is not a DAG node");
    }
    m_object = node;
    auto paths = n->scene->pathsTo(n);
    // A bare node does not say which instance is meant, so the first path is taken. Path names and
    // world matrices from this function set then refer to that instance.
    m_path = paths.empty() ? VDagPath() : pathOf(paths.front());
    return VStatus::kSuccess;
}

VStatus VFnDagNode::setObject(const VDagPath& path) {
    if (!valid(path)) {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "invalid DAG path");
    }
    // The path has just been found valid, so node() yields its last node here.
    m_object = path.node();
    m_path = path;
    return VStatus::kSuccess;
}

VString VFnDagNode::fullPathName(VStatus* status) const { return m_path.fullPathName(status); }
VString VFnDagNode::partialPathName(VStatus* status) const { return m_path.partialPathName(status); }

VStatus VFnDagNode::getPath(VDagPath& path) const {
    if (!valid(m_path)) return VStatus(VStatus::kInvalidParameter, "no DAG node");
    path = m_path;
    return VStatus::kSuccess;
}

VDagPath VFnDagNode::dagPath(VStatus* status) const {
    if (status) *status = getPath(const_cast<VDagPath&>(m_path));
    return m_path;
}

VStatus VFnDagNode::getAllPaths(VDagPathArray& paths) const { return VDagPath::getAllPathsTo(m_object, paths); }

unsigned VFnDagNode::parentCount(VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no DAG node", 0u);
    if (status) *status = VStatus::kSuccess;
    // A node whose one parent is the world counts as having none. The world is still in the
    // parents list, though, so parent(0) returns it for such a node.
    return n->parents.size() == 1 && n->parents[0] == n->scene->world() ? 0u : static_cast<unsigned>(n->parents.size());
}

VObject VFnDagNode::parent(unsigned index, VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no DAG node", VObject());
    if (index >= n->parents.size()) return failed(status, "parent index out of range", VObject());
    if (status) *status = VStatus::kSuccess;
    return n->parents[index]->object();
}

unsigned VFnDagNode::childCount(VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no DAG node", 0u);
    if (status) *status = VStatus::kSuccess;
    // Shapes and transforms are counted alike, and child() uses the same numbering.
    return static_cast<unsigned>(n->children.size());
}

VObject VFnDagNode::child(unsigned index, VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no DAG node", VObject());
    if (index >= n->children.size()) return failed(status, "child index out of range", VObject());
    if (status) *status = VStatus::kSuccess;
    return n->children[index]->object();
}

bool VFnDagNode::isInstanced(VStatus* status) const { return m_path.isInstanced(status); }

bool VFnDagNode::isIntermediateObject(VStatus* status) const {
    VPlug plug = findPlug("intermediateObject", false, status);
    // A node without the attribute gives a null plug and counts as not intermediate.
    return !plug.isNull() && plug.asBool();
}

VBoundingBox VFnDagNode::boundingBox(VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no DAG node", VBoundingBox());
    if (status) *status = VStatus::kSuccess;
    // A shape's box is its geometry's (empty without any); a transform's
    // box holds its children's boxes placed by their matrices.
    VBoundingBox box;
    // Geometry ends the search here. For other nodes the result is in this node's own space,
    // because its own matrix is never applied, only those of its children.
    if (geometryBounds(n, box)) return box;
    for (Node* c : n->children) {
        // The recursion gives the child's box in the child's space, so each level has to apply one
        // local matrix and no more.
        VBoundingBox inner = VFnDagNode(c->object()).boundingBox();
        // A shape with no extent is left out; otherwise its eight equal corners would stretch the
        // parent's box to a point where there is no geometry.
        if (inner.width() == 0 && inner.height() == 0 && inner.depth() == 0 && c->type->shape) continue;
        VMatrix m = n->scene->localMatrix(c);
        // The three bits of corner choose the maximum or minimum for x, y and z: corner 5 is
        // binary 101 and takes max x, min y, max z. All eight are needed because under a rotation
        // any of them can become an extreme. The box stays aligned to the axes, so it may be
        // larger than the turned geometry.
        for (int corner = 0; corner < 8; ++corner) {
            double x = corner & 1 ? inner.max().x : inner.min().x;
            double y = corner & 2 ? inner.max().y : inner.min().y;
            double z = corner & 4 ? inner.max().z : inner.min().z;
            box.expand(VPoint(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                              x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                              x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]));
        }
    }
    return box;
}

VMatrix VFnDagNode::transformationMatrix(VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no DAG node", VMatrix());
    if (status) *status = VStatus::kSuccess;
    // This is the node's matrix relative to its parent; for world space use the path's
    // inclusiveMatrix.
    return n->scene->localMatrix(n);
}

VFnTransform::VFnTransform(const VObject& node, VStatus* status) {
    VStatus s = setObject(node);
    // The base setObject accepts any DAG node, shapes included, so the narrower test follows it
    // and takes the object away again if it fails.
    if (s && !node.hasFn(VFn::kTransform)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "object is not a transform");
    }
    if (status) *status = s;
}

VFnTransform::VFnTransform(const VDagPath& path, VStatus* status) {
    VStatus s = setObject(path);
    if (s && !path.hasFn(VFn::kTransform)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "path does not end in a transform");
    }
    if (status) *status = s;
}

VObject VFnTransform::create(const VObject& parent, VStatus* status) {
    Scene& scene = currentScene();
    Node* p = asNode(parent);
    // A null parent means the new transform goes under no given node. An object that is not null
    // but no longer resolves, or is not a transform, is refused before anything is created.
    if (!parent.isNull() && (!p || !p->type->transform)) return failed(status, "the parent is not a transform", VObject());
    VStatus s;
    Node* n = scene.createNode("transform", "transform1", p, s);
    if (status) *status = s;
    if (!n) return VObject();
    (void)setObject(n->object());
    // The function set now points at the new node, so it can be positioned at once through the
    // same object.
    return m_object;
}

namespace {

// Returns false and leaves v alone if the attribute does not resolve or cannot be read, which lets
// transformation() keep its defaults.
bool readVector(Node* n, const char* name, VVector& v) {
    PlugAddr plug;
    std::string error;
    VStatus s;
    if (!n->scene->resolvePlug(n, name, plug, error)) return false;
    Value* value = n->scene->read(plug, s);
    if (!value) return false;
    v = VVector(value->d[0], value->d[1], value->d[2]);
    return true;
}

VStatus writeVector(Node* n, const char* name, const VVector& v) {
    PlugAddr plug;
    std::string error;
    if (!n->scene->resolvePlug(n, name, plug, error)) return VStatus(VStatus::kInvalidParameter, error);
    double d[3] = {v.x, v.y, v.z};
    // The three components are written in one call on the compound plug and not one by one.
    return n->scene->setNumbers(plug, d, 3);
}

} // namespace

VTransformationMatrix VFnTransform::transformation(VStatus* status) const {
    Node* n = asNode(m_object);
    if (!n) return failed(status, "no transform", VTransformationMatrix());
    if (status) *status = VStatus::kSuccess;
    VTransformationMatrix tm;
    VVector v;
    // Each part is set only if its attribute can be read; a part that cannot be read keeps the
    // default of a new VTransformationMatrix, and status remains success.
    if (readVector(n, "translate", v)) (void)tm.setTranslation(v);
    if (readVector(n, "rotate", v)) {
        double a[3] = {v.x, v.y, v.z};
        // The rotateOrder attribute counts from 0 and the RotationOrder enumeration from 1, hence
        // the added 1 below: a stored 0 becomes enumerator 1. set() takes the 1 off again, so the
        // two must be changed together.
        VPlug order = findPlug("rotateOrder");
        (void)tm.setRotation(a, static_cast<VTransformationMatrix::RotationOrder>(order.asInt() + 1));
    }
    if (readVector(n, "scale", v)) {
        double s[3] = {v.x, v.y, v.z};
        (void)tm.setScale(s);
    }
    if (readVector(n, "rotatePivot", v)) (void)tm.setRotatePivot(VPoint(v.x, v.y, v.z));
    if (readVector(n, "scalePivot", v)) (void)tm.setScalePivot(VPoint(v.x, v.y, v.z));
    if (readVector(n, "rotatePivotTranslate", v)) (void)tm.setRotatePivotTranslation(v);
    if (readVector(n, "scalePivotTranslate", v)) (void)tm.setScalePivotTranslation(v);
    return tm;
}

VStatus VFnTransform::set(const VTransformationMatrix& tm) {
    Node* n = asNode(m_object);
    if (!n) return VStatus(VStatus::kInvalidParameter, "no transform");
    double r[3];
    VTransformationMatrix::RotationOrder order;
    (void)tm.getRotation(r, order);
    double s[3];
    (void)tm.getScale(s);
    // The attributes are written one after another and the first failure stops the rest. What was
    // written before it stays, so after an error the node may hold a mix of old and new values.
    VStatus st = writeVector(n, "translate", tm.translation());
    if (st) st = writeVector(n, "rotate", VVector(r[0], r[1], r[2]));
    if (st) st = writeVector(n, "scale", VVector(s[0], s[1], s[2]));
    if (st) {
        VPlug plug = findPlug("rotateOrder");
        // Undoes the shift made in transformation(): enumerator 1 is stored as 0. The angles
        // written above are only right together with this order.
        st = plug.setValue(static_cast<int>(order) - 1);
    }
    if (st) st = writeVector(n, "rotatePivot", VVector(tm.rotatePivot().x, tm.rotatePivot().y, tm.rotatePivot().z));
    if (st) st = writeVector(n, "scalePivot", VVector(tm.scalePivot().x, tm.scalePivot().y, tm.scalePivot().z));
    if (st) st = writeVector(n, "rotatePivotTranslate", tm.rotatePivotTranslation());
    if (st) st = writeVector(n, "scalePivotTranslate", tm.scalePivotTranslation());
    return st;
}

VStatus VFnTransform::setTranslation(const VVector& value, int) {
    Node* n = asNode(m_object);
    if (!n) return VStatus(VStatus::kInvalidParameter, "no transform");
    return writeVector(n, "translate", value);
}

VVector VFnTransform::getTranslation(int, VStatus* status) const {
    Node* n = asNode(m_object);
    VVector v;
    // A missing node and an unreadable attribute are reported the same way, with a zero vector as
    // the value.
    if (!n || !readVector(n, "translate", v)) return failed(status, "no transform", VVector());
    if (status) *status = VStatus::kSuccess;
    return v;
}

VStatus VFnTransform::setRotation(const VQuaternion& q, int) {
    Node* n = asNode(m_object);
    if (!n) return VStatus(VStatus::kInvalidParameter, "no transform");
    // Quaternion to XYZ Euler angles for row vectors (p' = p * Rx * Ry * Rz).
    double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion stands for no rotation at all, and scaling it to unit length would divide
    // by zero.
    if (len <= 0) return VStatus(VStatus::kInvalidParameter, "zero quaternion");
    // The formulas below hold for a unit quaternion only, so the input need not be normalised by
    // the caller.
    double x = q.x / len, y = q.y / len, z = q.z / len, w = q.w / len;
    double m02 = 2 * (x * z - y * w);
    // m02 is minus the sine of the Y angle. Rounding can push it slightly past 1, where asin gives
    // NaN, so it is clamped first.
    double ry = std::asin(std::clamp(-m02, -1.0, 1.0));
    double rx = std::atan2(2 * (y * z + x * w), 1 - 2 * (x * x + y * y));
    // All three angles are in radians. For a quarter turn about Z, x and y are 0 and z and w about
    // 0.7071: m02 is 0, rx is atan2(0, 1) = 0 and rz is atan2(1, 0), which is pi/2.
    double rz = std::atan2(2 * (x * y + z * w), 1 - 2 * (y * y + z * z));
    VPlug order = findPlug("rotateOrder");
    // The angles were worked out for XYZ order, stored as 0, so any other order on the node must
    // be replaced or they would describe a different rotation. It is written first, and if that
    // fails the rotate attribute is not touched.
    VStatus s = order.setValue(0);
    if (!s) return s;
    return writeVector(n, "rotate", VVector(rx, ry, rz));
}
