// Light function sets over the light shapes' attributes, and the light-link
// parser over the lightLinker nodes.
#include "api/NodeValues.h"
#include "api/HostSession.h"
#include "model/MeshSets.h"
#include "vexa/VLights.h"

#include <cmath>
#include <ostream>

using namespace vexahost;

namespace {

template <class T>
T failed(VStatus* status, const char* text, T value) {
    if (status) *status = VStatus(VStatus::kInvalidParameter, text);
    return value;
}

} // namespace

// ---- VFnLight and its kinds

VStatus VFnLight::attach(const VObject& node, int fn) {
    // Remembered before the test, so that a later setObject checks for the same kind even if this
    // attach fails.
    m_fn = fn;
    if (!node.hasFn(fn)) {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "object is not a light of this kind");
    }
    return VFnDagNode::setObject(node);
}

VStatus VFnLight::attach(const VDagPath& path, int fn) {
    m_fn = fn;
    if (!path.hasFn(fn)) {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "path does not end at a light of this kind");
    }
    return VFnDagNode::setObject(path);
}

// Each class passes its own function type to attach, which tests the object and keeps the type in
// m_fn. The constructors must not go through setObject, since that reads m_fn, which only attach
// sets.
#define LIGHT_CONSTRUCTORS(Class, fn)                                   \
    Class::Class(const VObject& light, VStatus* status) {              \
        VStatus s = attach(light, fn);                                  \
        if (status) *status = s;                                        \
    }                                                                   \
    Class::Class(const VDagPath& path, VStatus* status) {              \
        VStatus s = attach(path, fn);                                   \
        if (status) *status = s;                                        \
    }

LIGHT_CONSTRUCTORS(VFnLight, VFn::kLight)
LIGHT_CONSTRUCTORS(VFnAmbientLight, VFn::kAmbientLight)
LIGHT_CONSTRUCTORS(VFnNonAmbientLight, VFn::kNonAmbientLight)
LIGHT_CONSTRUCTORS(VFnNonExtendedLight, VFn::kNonExtendedLight)
LIGHT_CONSTRUCTORS(VFnPointLight, VFn::kPointLight)
LIGHT_CONSTRUCTORS(VFnSpotLight, VFn::kSpotLight)
LIGHT_CONSTRUCTORS(VFnDirectionalLight, VFn::kDirectionalLight)
LIGHT_CONSTRUCTORS(VFnAreaLight, VFn::kAreaLight)
LIGHT_CONSTRUCTORS(VFnVolumeLight, VFn::kVolumeLight)

VStatus VFnLight::setObject(const VObject& light) { return attach(light, m_fn); }
VStatus VFnLight::setObject(const VDagPath& path) { return attach(path, m_fn); }

VColor VFnLight::color(VStatus* status) const { return attrColor(m_object, "color", status); }
VStatus VFnLight::setColor(const VColor& color) { return setAttrColor(m_object, "color", color); }
float VFnLight::intensity(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "intensity", status));
}
VStatus VFnLight::setIntensity(float intensity) { return setAttrNumber(m_object, "intensity", intensity); }
bool VFnLight::useRayTraceShadows(VStatus* status) const { return attrBool(m_object, "useRayTraceShadows", status); }
VStatus VFnLight::setUseRayTraceShadows(bool on) { return setAttrNumber(m_object, "useRayTraceShadows", on ? 1 : 0); }
VColor VFnLight::shadowColor(VStatus* status) const { return attrColor(m_object, "shadowColor", status); }
short VFnLight::numShadowSamples(VStatus* status) const {
    return static_cast<short>(attrNumber(m_object, "shadowRays", status));
}
VStatus VFnLight::setNumShadowSamples(short samples) { return setAttrNumber(m_object, "shadowRays", samples); }
bool VFnLight::lightDiffuse(VStatus* status) const { return attrBool(m_object, "emitDiffuse", status); }
bool VFnLight::lightSpecular(VStatus* status) const { return attrBool(m_object, "emitSpecular", status); }

VVector VFnLight::lightDirection(unsigned instance, int space, VStatus* status) const {
    if (m_object.isNull()) return failed(status, "no light", VVector());
    VMatrix m;
    // Only world space looks at instance and needs a path. For any other space the matrix stays as
    // constructed, and the result is the direction in the light's own space.
    if (space == VTransformationMatrix::kWorld) {
        VDagPathArray paths;
        VStatus s = getAllPaths(paths);
        if (!s || instance >= paths.length()) return failed(status, "no such instance of the light", VVector());
        m = paths[instance].inclusiveMatrix();
    }
    if (status) *status = VStatus::kSuccess;
    // A light shines along its local negative Z axis. Vectors are rows here, so row 2 of the
    // matrix is that axis in the target space; an identity matrix gives (0, 0, -1).
    VVector d(-m.m[2][0], -m.m[2][1], -m.m[2][2]);
    double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Dividing by the length removes any scale in the transform. An axis scaled to nothing has
    // length 0 and is returned undivided.
    return len > 0 ? VVector(d.x / len, d.y / len, d.z / len) : d;
}

float VFnAmbientLight::ambientShade(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "ambientShade", status));
}
float VFnAmbientLight::shadowRadius(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "shadowRadius", status));
}
short VFnNonAmbientLight::decayRate(VStatus* status) const {
    return static_cast<short>(attrNumber(m_object, "decayRate", status));
}
float VFnNonExtendedLight::shadowRadius(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "lightRadius", status));
}
bool VFnNonAmbientLight::useDepthMapShadows(VStatus* status) const {
    return attrBool(m_object, "useDepthMapShadows", status);
}
double VFnSpotLight::coneAngle(VStatus* status) const { return attrNumber(m_object, "coneAngle", status); }
double VFnSpotLight::penumbraAngle(VStatus* status) const { return attrNumber(m_object, "penumbraAngle", status); }
double VFnSpotLight::dropOff(VStatus* status) const { return attrNumber(m_object, "dropoff", status); }

// Makes a directional light shape under the given transform, or under a new one when parent is
// null, and attaches this function set to it. The two unnamed flags have no effect.
VObject VFnDirectionalLight::create(const VObject& parent, bool, bool, VStatus* status) {
    Scene& scene = currentScene();
    Node* p = asNode(parent);
    // A null parent is a valid request, while a non-null object that is not a transform is an
    // error. After this test, p is null only if no parent was given.
    if (!parent.isNull() && (!p || !p->type->transform)) return failed(status, "the parent is not a transform", VObject());
    VStatus s;
    if (!p) {
        p = scene.createNode("transform", "directionalLight1", nullptr, s);
        if (!p) {
            if (status) *status = s;
            return VObject();
        }
    }
    // The shape is named after its transform, so "key1" asks for "key1Shape".
    Node* shape = scene.createNode("directionalLight", p->name + "Shape", p, s);
    if (status) *status = s;
    if (!shape) return VObject();
    (void)attach(shape->object(), VFn::kDirectionalLight);
    return m_object;
}
float VFnDirectionalLight::shadowAngle(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "lightAngle", status));
}
VStatus VFnDirectionalLight::setShadowAngle(float angle) { return setAttrNumber(m_object, "lightAngle", angle); }

VFnVolumeLight::LightDirection VFnVolumeLight::volumeLightDirection(VStatus* status) const {
    // The attribute is read as a double, so it goes through int on its way to the enum.
    return static_cast<LightDirection>(static_cast<int>(attrNumber(m_object, "volumeLightDir", status)));
}
short VFnVolumeLight::lightShape(VStatus* status) const {
    return static_cast<short>(attrNumber(m_object, "lightShape", status));
}
double VFnVolumeLight::arc(VStatus* status) const { return attrNumber(m_object, "arc", status); }
float VFnVolumeLight::coneEndRadius(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "coneEndRadius", status));
}
float VFnVolumeLight::shadowAngle(VStatus* status) const {
    return static_cast<float>(attrNumber(m_object, "lightAngle", status));
}

// ---- light links

namespace {

// Tests both the shape flag and the light type, so a node that is a light type but no shape is not
// counted.
bool isLightShape(const Node* n) { return n->type->shape && n->hasFn(VFn::kLight); }

// Shapes that can be lit: every shape but lights, cameras and image planes.
bool isObjectShape(const Node* n) {
    return n->type->shape && !n->hasFn(VFn::kLight) && !n->hasFn(VFn::kCamera) && !n->hasFn(VFn::kImagePlane);
}

// The shapes a link entry names: the shape itself, the shapes below a
// transform, the members of a set (sets inside sets included, each once).
void expand(Node* n, bool lights, std::set<Node*>& out, std::set<Node*>& seen) {
    // The insert into seen also ends the recursion when sets contain each other, and keeps a node
    // reached by two routes from being walked twice.
    if (!n || !seen.insert(n).second) return;
    if (n->hasFn(VFn::kSet)) {
        for (const SetMember& m : setMembers(*n->scene, n)) expand(m.node, lights, out, seen);
        return;
    }
    if (n->type->shape) {
        // Shapes of the other kind are dropped without an error. A group holding a light and a
        // mesh yields just the light when lights is true and just the mesh when it is false.
        if (lights ? isLightShape(n) : isObjectShape(n)) out.insert(n);
        return;
    }
    for (Node* c : n->children) expand(c, lights, out, seen);
}

std::set<Node*> expanded(Node* n, bool lights) {
    // Each call starts with a fresh seen set, so expanding the light side of an entry does not
    // hide nodes from the object side.
    std::set<Node*> out, seen;
    expand(n, lights, out, seen);
    return out;
}

// The node a message input of one entry is connected from.
Node* entrySource(Scene& scene, Node* linker, const char* array, int index, const char* child) {
    PlugAddr dst, src;
    std::string error;
    // Builds the plug name of one child of an array element, such as "link[2].light". A name that
    // does not resolve and an input with no connection both give null.
    std::string name = std::string(array) + "[" + std::to_string(index) + "]." + child;
    if (!scene.resolvePlug(linker, name, dst, error) || !scene.sourceOf(dst, src)) return nullptr;
    return src.node;
}

std::vector<int> entries(Scene& scene, Node* linker, const char* array) {
    // An entry usually has two connections, one for the light and one for the object, and the set
    // folds them into one index. It also sorts them, so connections to elements 7, 0 and 7 give 0
    // and 7, and gaps in the array cost nothing.
    std::set<int> found;
    for (const Connection& c : scene.connectionsOf(linker)) {
        // Keeps only connections that arrive at a child of the named array on this linker.
        // Outgoing connections and other attributes are skipped.
        if (c.dst.node != linker || !c.dst.attr->parent || c.dst.attr->parent->longName != array) continue;
        if (!c.dst.indices.empty() && c.dst.indices[0] >= 0) found.insert(c.dst.indices[0]);
    }
    return std::vector<int>(found.begin(), found.end());
}

} // namespace

VStatus VLightLinks::parseLinks(const VObject& linkNode, bool verbose, std::ostream* stream, bool, bool) {
    Scene& scene = currentScene();
    // The old pairs are dropped before any check, and m_parsed turns true only at the very end.
    // After a failed parse the two getters therefore refuse to answer instead of giving stale
    // links.
    m_pairs.clear();
    m_parsed = false;
    std::vector<Node*> linkers;
    if (!linkNode.isNull()) {
        Node* n = asNode(linkNode);
        if (!n || n->type->name != "lightLinker") return VStatus(VStatus::kInvalidParameter, "the link node is not a lightLinker");
        linkers.push_back(n);
    } else {
        // Without a link node, the entries of every lightLinker in the scene are merged.
        for (Node* n : scene.nodes()) {
            if (n->type->name == "lightLinker") linkers.push_back(n);
        }
    }
    // Node-level links first, then every path pair of them in DAG order.
    std::map<Node*, std::set<Node*>> named;
    // Kept apart from the links so that an ignore wins whatever the order of entries or linkers.
    std::set<std::pair<Node*, Node*>> ignored;
    for (Node* linker : linkers) {
        for (int i : entries(scene, linker, "link")) {
            Node* light = entrySource(scene, linker, "link", i, "light");
            Node* object = entrySource(scene, linker, "link", i, "object");
            // An entry with only one side connected says nothing about a pair and is skipped.
            if (!light || !object) continue;
            auto objects = expanded(object, false);
            // The [] creates an entry for the light even when objects is empty. Such a light
            // counts as named and so lights nothing, instead of falling back to lighting
            // everything.
            for (Node* l : expanded(light, true)) named[l].insert(objects.begin(), objects.end());
        }
        for (int i : entries(scene, linker, "ignore")) {
            Node* light = entrySource(scene, linker, "ignore", i, "lightIgnored");
            Node* object = entrySource(scene, linker, "ignore", i, "objectIgnored");
            if (!light || !object) continue;
            auto objects = expanded(object, false);
            for (Node* l : expanded(light, true)) {
                for (Node* o : objects) ignored.insert({l, o});
            }
        }
    }
    // Links are keyed by node but these lists hold paths, so all paths that end at one shape share
    // its links and each gets its own pairs.
    std::vector<VDagPath> lights, objects;
    for (VItDag it(VItDag::kDepthFirst, VFn::kShape); !it.isDone(); (void)it.next()) {
        VDagPath path;
        (void)it.getPath(path);
        Node* n = asNode(path.node());
        if (n && isLightShape(n)) lights.push_back(path);
        else if (n && isObjectShape(n) && !VFnDagNode(path).isIntermediateObject()) objects.push_back(path);
    }
    for (const VDagPath& l : lights) {
        Node* light = asNode(l.node());
        auto it = named.find(light);
        for (const VDagPath& o : objects) {
            Node* object = asNode(o.node());
            // A light that no link entry names lights every object; a named one lights just the
            // objects listed for it. Ignored pairs are then taken out in both cases. Say key is
            // linked to A, fill is not named, and fill ignores B: with objects A and B, the pairs
            // are key with A and fill with A.
            bool linked = it == named.end() || it->second.count(object) != 0;
            if (!linked || ignored.count({light, object})) continue;
            m_pairs.push_back({l, o});
            // Writes one line per accepted pair, and only if verbose is set and a stream was
            // given.
            if (verbose && stream) *stream << l.fullPathName().str() << " -> " << o.fullPathName().str() << "\n";
        }
    }
    m_parsed = true;
    return VStatus::kSuccess;
}

VStatus VLightLinks::getLinkedObjects(const VDagPath& light, VSelectionList& objects) const {
    // Tells a missing parse apart from a light without objects, which succeeds with an empty list.
    // The answers come from the pairs of the last parseLinks, so scene changes made since then
    // show up only after another parse.
    if (!m_parsed) return VStatus(VStatus::kFailure, "the light links were not parsed");
    if (!light.isValid()) return VStatus(VStatus::kInvalidParameter, "invalid light path");
    (void)objects.clear();
    for (const Pair& p : m_pairs) {
        // Compares whole paths, not nodes, so a light reached by two paths has to be asked about
        // once for each.
        if (p.light == light) (void)objects.add(p.object);
    }
    return VStatus::kSuccess;
}

VStatus VLightLinks::getLinkedLights(const VDagPath& object, const VObject&, VDagPathArray& lights) const {
    if (!m_parsed) return VStatus(VStatus::kFailure, "the light links were not parsed");
    if (!object.isValid()) return VStatus(VStatus::kInvalidParameter, "invalid object path");
    // Cleared after both checks, so a failed call leaves the caller's array as it was. The unnamed
    // component argument does not narrow the answer.
    lights.clear();
    for (const Pair& p : m_pairs) {
        if (p.object == object) lights.append(p.light);
    }
    return VStatus::kSuccess;
}
