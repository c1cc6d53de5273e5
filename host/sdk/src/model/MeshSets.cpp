/*
 * Keeps set membership as connections: a set's members are the sources wired into its two member
 * inputs, so reading, adding and removing members means walking, making and breaking connections.
 * A DAG node joins one instance at a time, either whole or through a numbered face group whose
 * faces lie in the shape's groupFaces map, and other nodes join through their message plug.
 * Shading engines get extra handling, because a forced add first takes the instance or its faces
 * away from the other engines. Component strings such as "name.f[0:5]" are parsed here and end up
 * in the same face-adding path.
 */
#include "model/MeshSets.h"

#include "model/MeshData.h"
#include "model/Scene.h"

#include <algorithm>

namespace vexahost {

namespace {

// The number of components of a kind, where -1 means the node has no such components and 0 means
// it could have them but holds none, as when a mesh has no current UV set. parseComponent refuses
// only the negative result.
int indexCount(Node* shape, const std::string& kind) {
    if (MeshGeometry* mesh = meshOf(shape)) {
        if (kind == "f") return static_cast<int>(mesh->counts.size());
        if (kind == "vtx") return static_cast<int>(mesh->points.size());
        if (kind == "map") {
            const MeshGeometry::UVSet* set = mesh->uvSet(mesh->currentUVSet);
            return set ? static_cast<int>(set->u.size()) : 0;
        }
    }
    return -1;
}

// Resolves the attribute first and sets the indices afterwards. A failed lookup yields a default
// PlugAddr, which callers detect through valid().
PlugAddr plugOf(const Scene& scene, Node* node, const char* attr, std::vector<int> indices) {
    PlugAddr plug;
    std::string error;
    if (!scene.resolvePlug(node, attr, plug, error)) return PlugAddr{};
    plug.indices = std::move(indices);
    return plug;
}

// Only these two inputs count as membership; other connections between a node and a set are
// filtered out by this test.
bool isMemberInput(const PlugAddr& dst) {
    return dst.attr->longName == "dagSetMembers" || dst.attr->longName == "dnSetMembers";
}

// A member read from the source of one connection into a set.
SetMember memberOf(const PlugAddr& src) {
    // Sources other than the two handled below, such as a message plug, leave the member with its
    // default instance and group. Callers read a group below zero as the whole instance.
    SetMember m;
    m.node = src.node;
    const std::string& attr = src.attr->longName;
    if (attr == "instObjGroups" && src.indices.size() == 1) {
        m.instance = src.indices[0];
    } else if (attr == "objectGroups" && src.indices.size() == 2) {
        m.instance = src.indices[0];
        m.group = src.indices[1];
        // The connection carries only the instance and group numbers, so the faces must be looked
        // up on the shape. They are copied, which lets a caller drop the group and still use the
        // list.
        auto it = src.node->groupFaces.find({m.instance, m.group});
        if (it != src.node->groupFaces.end()) m.faces = it->second;
    }
    return m;
}

bool isEngine(const Node* n) { return n->hasFn(VFn::kShadingEngine); }

int instanceCount(const Scene& scene, Node* node) {
    return node->isDag() ? static_cast<int>(scene.pathsTo(node).size()) : 0;
}

// Returns copies of the connections, so callers can disconnect or connect while looping over the
// result. A null node asks for the members of the whole set.
std::vector<Connection> memberConnections(const Scene& scene, const Node* set, const Node* node) {
    std::vector<Connection> found;
    // A member's own connections are few; a set's can be many.
    for (const Connection& c : scene.connectionsOf(node ? node : set)) {
        if (c.dst.node == set && (!node || c.src.node == node) && isMemberInput(c.dst)) found.push_back(c);
    }
    return found;
}

// DAG members go to one input and all others to the other, as `dag` tells. A failed connect is
// reported as kInvalidParameter with the scene's own error text.
VStatus connectMember(Scene& scene, Node* set, const PlugAddr& src, bool dag) {
    PlugAddr dst = plugOf(scene, set, dag ? "dagSetMembers" : "dnSetMembers", {-1});
    if (!src.valid() || !dst.valid()) return VStatus(VStatus::kInvalidParameter, set->name + " cannot hold " + src.node->name);
    std::string error;
    VStatus s = scene.connect(src, dst, false, error);
    return s ? s : VStatus(VStatus::kInvalidParameter, error);
}

// A face group of one instance, connected to `set`, holding `faces`.
VStatus connectGroup(Scene& scene, Node* set, Node* shape, int instance, const std::vector<int>& faces) {
    // Takes one more than the highest group number of this instance, so a live group is not
    // overwritten. With groups 0 and 2 the new one is 3; the gap at 1 stays.
    int group = 0;
    for (const auto& entry : shape->groupFaces) {
        if (entry.first.first == instance) group = std::max(group, entry.first.second + 1);
    }
    shape->groupFaces[{instance, group}] = faces;
    return connectMember(scene, set, plugOf(scene, shape, "instObjGroups.objectGroups", {instance, group}), true);
}

// Breaks the connection and, for a face group, erases its face list as well, so that groupFaces
// keeps no entry for a group that was dropped.
void dropConnection(Scene& scene, const Connection& c) {
    (void)scene.disconnect(c.src, c.dst);
    if (c.src.attr->longName == "objectGroups" && c.src.indices.size() == 2)
        c.src.node->groupFaces.erase({c.src.indices[0], c.src.indices[1]});
}

// Takes faces of an instance out of every shading engine but `keep`: a
// whole membership becomes a group of the remaining faces.
void releaseFaces(Scene& scene, Node* keep, Node* shape, int instance, const std::vector<int>& faces, int faceCount) {
    auto taken = [&](int f) { return std::find(faces.begin(), faces.end(), f) != faces.end(); };
    for (Node* other : scene.nodes()) {
        if (other == keep || !isEngine(other)) continue;
        for (const Connection& c : memberConnections(scene, other, shape)) {
            SetMember m = memberOf(c.src);
            if (m.instance != instance) continue;
            std::vector<int> rest;
            if (m.group < 0) {
                for (int f = 0; f < faceCount; ++f) {
                    if (!taken(f)) rest.push_back(f);
                }
            } else {
                for (int f : m.faces) {
                    if (!taken(f)) rest.push_back(f);
                }
            }
            // A group that lost no face keeps its connection and number.
            if (m.group >= 0 && rest.size() == m.faces.size()) continue;
            dropConnection(scene, c);
            // An engine left without faces gets no empty group; its membership for this instance
            // simply ends.
            if (!rest.empty()) (void)connectGroup(scene, other, shape, instance, rest);
        }
    }
}

} // namespace

// Render layers also carry the set function but are excluded here, so they are neither filled by
// the add functions nor listed by connectedSets. Null gives false.
bool isMembershipSet(const Node* node) {
    return node && node->hasFn(VFn::kSet) && node->apiType() != VFn::kRenderLayer;
}

std::vector<SetMember> setMembers(const Scene& scene, const Node* set) {
    std::vector<SetMember> members;
    for (const Connection& c : memberConnections(scene, set, nullptr)) members.push_back(memberOf(c.src));
    return members;
}

bool isSetMember(const Scene& scene, const Node* set, const Node* node) {
    return !memberConnections(scene, set, node).empty();
}

// A negative instance removes the node whole, across its instances. Face groups of a matching
// instance go too, and the result tells whether anything was removed.
bool removeSetMember(Scene& scene, Node* set, Node* node, int instance) {
    bool removed = false;
    for (const Connection& c : memberConnections(scene, set, node)) {
        if (instance >= 0 && memberOf(c.src).instance != instance) continue;
        dropConnection(scene, c);
        removed = true;
    }
    return removed;
}

// A negative instance means all instances of the node. Adding a member that is already there
// succeeds without a second connection. On failure the loop stops, and instances handled before it
// stay members.
VStatus addSetMember(Scene& scene, Node* set, Node* node, int instance, bool force) {
    if (!isMembershipSet(set) || !node) return VStatus(VStatus::kInvalidParameter, "no set or no node");
    // A shading engine shades shapes: a transform stands for the shapes
    // below it, those of its instance when one is named.
    if (isEngine(set) && node->type->transform) {
        auto transformPaths = scene.pathsTo(node);
        // Only direct child shapes are taken; child transforms are passed over. The position of a
        // path in pathsTo(child) serves as the instance number of the shape, which can differ from
        // the instance number of the transform.
        for (Node* child : std::vector<Node*>(node->children)) {
            if (!child->type->shape) continue;
            auto shapePaths = scene.pathsTo(child);
            for (size_t j = 0; j < shapePaths.size(); ++j) {
                const auto& p = shapePaths[j];
                // With an instance named, the shape's path must be that transform path plus
                // exactly one more node. The test after it also requires this transform to be the
                // direct parent, since an instanced shape has paths through other parents.
                bool below = instance < 0 || (static_cast<size_t>(instance) < transformPaths.size() &&
                                              std::equal(transformPaths[static_cast<size_t>(instance)].begin(),
                                                         transformPaths[static_cast<size_t>(instance)].end(), p.begin()) &&
                                              p.size() == transformPaths[static_cast<size_t>(instance)].size() + 1);
                if (!below || p[p.size() - 2] != node) continue;
                VStatus s = addSetMember(scene, set, child, static_cast<int>(j), force);
                if (!s) return s;
            }
        }
        return VStatus::kSuccess;
    }
    // Nodes outside the DAG have no instances, so the instance argument is ignored and a single
    // message connection stands for the node.
    if (!node->isDag()) {
        if (isSetMember(scene, set, node)) return VStatus::kSuccess;
        return connectMember(scene, set, plugOf(scene, node, "message", {}), false);
    }
    int count = instanceCount(scene, node);
    if (instance >= count) return VStatus(VStatus::kInvalidParameter, "no instance " + std::to_string(instance) + " of " + node->name);
    // Runs over one instance or all: instance 2 visits only 2, while -1 with three instances
    // visits 0, 1 and 2.
    for (int i = instance < 0 ? 0 : instance; i < (instance < 0 ? count : instance + 1); ++i) {
        // A member belongs to one shading engine at a time when forced.
        if (force && isEngine(set)) {
            for (Node* other : scene.nodes()) {
                if (other != set && isEngine(other)) (void)removeSetMember(scene, other, node, i);
            }
        }
        bool whole = false;
        for (const Connection& c : memberConnections(scene, set, node)) {
            SetMember m = memberOf(c.src);
            if (m.instance != i) continue;
            if (m.group < 0) whole = true;
            else dropConnection(scene, c); // the whole instance takes over its faces
        }
        if (whole) continue;
        VStatus s = connectMember(scene, set, plugOf(scene, node, "instObjGroups", {i}), true);
        if (!s) return s;
    }
    return VStatus::kSuccess;
}

// Keeps at most one new group per instance: faces join the first group the set already has there,
// and a new group is made only when there is none. A whole membership already covers the faces and
// is left as it is.
VStatus addSetFaces(Scene& scene, Node* set, Node* shape, int instance, const std::vector<int>& faces, bool force) {
    if (!isMembershipSet(set) || !shape) return VStatus(VStatus::kInvalidParameter, "no set or no shape");
    int count = instanceCount(scene, shape);
    int faceCount = indexCount(shape, "f");
    for (int i = instance < 0 ? 0 : instance; i < (instance < 0 ? count : instance + 1); ++i) {
        // The other engines give up these faces before this set takes them, so that a face is not
        // claimed by two engines after a forced add.
        if (force && isEngine(set)) releaseFaces(scene, set, shape, i, faces, faceCount);
        Connection own{};
        bool whole = false;
        for (const Connection& c : memberConnections(scene, set, shape)) {
            SetMember m = memberOf(c.src);
            if (m.instance != i) continue;
            if (m.group < 0) whole = true;
            else if (!own.src.valid()) own = c;
        }
        if (whole) continue;
        if (own.src.valid()) {
            // Extending the stored list is enough, because the existing connection names the group
            // and memberOf reads its faces from here. Faces already held are skipped: {1, 2} plus
            // {2, 5} gives {1, 2, 5}.
            std::vector<int>& held = shape->groupFaces[{i, own.src.indices[1]}];
            for (int f : faces) {
                if (std::find(held.begin(), held.end(), f) == held.end()) held.push_back(f);
            }
            continue;
        }
        VStatus s = connectGroup(scene, set, shape, i, faces);
        if (!s) return s;
    }
    return VStatus::kSuccess;
}

// Walks the hierarchy below the root and records how many paths lead to each DAG node, as the
// "before" state that shareSets compares with. A node reached through several parents is listed
// once for each. A null or non-DAG root gives an empty list.
std::vector<std::pair<Node*, int>> instanceCounts(const Scene& scene, Node* root) {
    std::vector<std::pair<Node*, int>> counts;
    std::vector<Node*> todo{root};
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        if (!n || !n->isDag()) continue;
        counts.emplace_back(n, instanceCount(scene, n));
        todo.insert(todo.end(), n->children.begin(), n->children.end());
    }
    return counts;
}

// Gives instances added since `before` was taken the set memberships of instance 0. It must run
// after the instancing, as it counts the paths again: a count of 1 that is now 3 fills instances 1
// and 2.
void shareSets(Scene& scene, const std::vector<std::pair<Node*, int>>& before) {
    for (const auto& [node, count] : before) {
        if (count < 1) continue;
        int now = instanceCount(scene, node);
        for (Node* set : scene.nodes()) {
            if (!isMembershipSet(set)) continue;
            for (const Connection& c : memberConnections(scene, set, node)) {
                SetMember m = memberOf(c.src);
                if (m.instance != 0) continue;
                for (int i = count; i < now; ++i) {
                    // Added without force, so memberships the new instance has in other engines
                    // are kept.
                    if (m.group < 0) (void)addSetMember(scene, set, node, i, false);
                    else (void)addSetFaces(scene, set, node, i, m.faces, false);
                }
            }
        }
    }
}

// Gives each face an index into `shaders`, or -1 where no engine shades it. With four faces,
// engine A on the whole instance and B on face 2, the shaders are A, B and the indices 0, 0, 1, 0.
// faceCount must not be negative, as it sizes the working array.
VStatus connectedShaders(Node* shape, int instance, int faceCount, VObjectArray& shaders, VIntArray& indices) {
    shaders.clear();
    indices.clear();
    if (!shape) return VStatus(VStatus::kInvalidParameter, "no shape");
    Scene& scene = *shape->scene;
    if (instance < 0 || instance >= instanceCount(scene, shape))
        return VStatus(VStatus::kInvalidParameter, "no instance " + std::to_string(instance) + " of " + shape->name);
    std::vector<Node*> faceEngine(static_cast<size_t>(faceCount), nullptr);
    std::vector<Node*> engines;
    for (Node* n : scene.nodes()) {
        if (isEngine(n)) engines.push_back(n);
    }
    // The whole instance first; its face groups are the more specific.
    for (int pass = 0; pass < 2; ++pass) {
        for (Node* e : engines) {
            for (const Connection& c : memberConnections(scene, e, shape)) {
                SetMember m = memberOf(c.src);
                // Pass 0 lets through whole memberships and pass 1 face groups, so groups
                // overwrite the whole. Within a pass the engine later in node order wins.
                if (m.instance != instance || (m.group >= 0) != (pass == 1)) continue;
                if (m.group < 0) std::fill(faceEngine.begin(), faceEngine.end(), e);
                for (int f : m.faces) {
                    if (f >= 0 && f < faceCount) faceEngine[static_cast<size_t>(f)] = e;
                }
            }
        }
    }
    // Engines whose faces were all overwritten are left out, and the others keep scene node order.
    for (Node* e : engines) {
        if (std::find(faceEngine.begin(), faceEngine.end(), e) != faceEngine.end()) shaders.append(e->object());
    }
    for (Node* e : faceEngine) {
        int index = -1;
        for (unsigned i = 0; i < shaders.length(); ++i) {
            if (e && shaders[i].impl() == e) index = static_cast<int>(i);
        }
        indices.append(index);
    }
    return VStatus::kSuccess;
}

VStatus connectedSets(Node* shape, int instance, bool renderableOnly, VObjectArray& sets, VObjectArray& components) {
    sets.clear();
    components.clear();
    if (!shape) return VStatus(VStatus::kInvalidParameter, "no shape");
    Scene& scene = *shape->scene;
    if (instance < 0 || instance >= instanceCount(scene, shape))
        return VStatus(VStatus::kInvalidParameter, "no instance " + std::to_string(instance) + " of " + shape->name);
    for (Node* n : scene.nodes()) {
        if (!isMembershipSet(n) || (renderableOnly && !isEngine(n))) continue;
        bool member = false;
        // Folded into one flag so that a set joined through several face groups is listed once.
        for (const Connection& c : memberConnections(scene, n, shape)) member = member || memberOf(c.src).instance == instance;
        if (!member) continue;
        sets.append(n->object());
        // One entry is appended per set, which keeps the two arrays the same length and matched by
        // position.
        components.append(VObject());
    }
    return VStatus::kSuccess;
}

// The comparison includes the opening bracket, so kind "f" does not match a longer name that
// starts with f. The last dot is used, so earlier dots stay part of the node name.
bool isComponent(const std::string& text, const std::string& kind) {
    size_t dot = text.rfind('.');
    return dot != std::string::npos && text.compare(dot + 1, kind.size() + 1, kind + "[") == 0 && text.back() == ']';
}

// Splits text such as "|a|b.f[2:4]" into the shape, its instance and the indices 2, 3, 4. The
// instance is found only for names written as a path; a plain name leaves -1, which addSetFaces
// takes as all instances. On failure `shape` stays null and `error` holds the reason.
bool parseComponent(Scene& scene, const std::string& text, const std::string& kind, Node*& shape, int& instance,
                    std::vector<int>& indices, std::string& error) {
    shape = nullptr;
    instance = -1;
    indices.clear();
    if (!isComponent(text, kind)) {
        error = "not a ." + kind + "[] component: " + text;
        return false;
    }
    size_t dot = text.rfind('.');
    std::string name = text.substr(0, dot);
    std::string range = text.substr(dot + kind.size() + 2, text.size() - dot - kind.size() - 3);
    std::vector<Node*> path;
    Node* node = nullptr;
    if (name.find('|') != std::string::npos) {
        if (scene.findPath(name, path)) node = path.back();
    } else {
        node = scene.findNode(name);
    }
    if (!node) {
        error = "No object matches name: " + name;
        return false;
    }
    if (node->type->transform) {
        // A transform stands for its one shape.
        Node* only = nullptr;
        for (Node* c : node->children) {
            if (c->type->shape) {
                // The transform itself serves as the marker for "several", since it can never be
                // one of its own child shapes.
                if (only) only = node; // more than one: refused below
                else only = c;
            }
        }
        if (!only || only == node) {
            error = name + " has no single shape";
            return false;
        }
        // The path must end at the shape, or the comparison with pathsTo below would find no
        // instance.
        if (!path.empty()) path.push_back(only);
        node = only;
    }
    int count = indexCount(node, kind);
    if (count < 0) {
        error = name + " has no ." + kind + " components";
        return false;
    }
    if (!path.empty()) {
        auto all = scene.pathsTo(node);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == path) instance = static_cast<int>(i);
        }
    }
    // "*" takes the full range. With a count of 0 this makes last -1, and the call succeeds with
    // no indices.
    int first = 0, last = count - 1;
    if (range != "*") {
        size_t colon = range.find(':');
        double a = 0, b = 0;
        if (!parseNumber(range.substr(0, colon), a) ||
            (colon != std::string::npos && !parseNumber(range.substr(colon + 1), b))) {
            error = "bad component range: " + text;
            return false;
        }
        if (colon == std::string::npos) b = a;
        first = static_cast<int>(a);
        last = static_cast<int>(b);
        // The numbers were read as doubles, so comparing them with their integer form rejects
        // fractions: 1.5 becomes 1 and differs. Both ends are inclusive, so a shape with six faces
        // accepts "0:5" but refuses "0:6" and "4:2".
        if (first != a || last != b || first < 0 || last < first || last >= count) {
            error = "component range out of bounds: " + text + " (the shape has " + std::to_string(count) + ")";
            return false;
        }
    }
    for (int i = first; i <= last; ++i) indices.push_back(i);
    shape = node;
    return true;
}

// Only face components are accepted, and a parse failure returns its message before the set is
// touched.
VStatus addFaceMember(Scene& scene, Node* set, const std::string& component, bool force) {
    Node* shape = nullptr;
    int instance = -1;
    std::vector<int> faces;
    std::string error;
    if (!parseComponent(scene, component, "f", shape, instance, faces, error))
        return VStatus(VStatus::kInvalidParameter, error);
    return addSetFaces(scene, set, shape, instance, faces, force);
}

} // namespace vexahost
