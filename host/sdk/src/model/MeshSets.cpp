#include "model/MeshSets.h"

#include "model/MeshData.h"
#include "model/Scene.h"

#include <algorithm>

namespace vexahost {

namespace {

bool holdsInstance(const SetPart& part, const Node* shape, int instance) {
    return part.node.impl() == shape && (part.instance < 0 || part.instance == instance);
}

bool isSetNode(const Node* n) { return n->hasFn(VFn::kSet) && n->apiType() != VFn::kRenderLayer; }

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

} // namespace

VStatus connectedShaders(Node* shape, int instance, int faceCount, VObjectArray& shaders, VIntArray& indices) {
    shaders.clear();
    indices.clear();
    if (!shape) return VStatus(VStatus::kInvalidParameter, "no shape");
    if (instance < 0 || static_cast<size_t>(instance) >= shape->scene->pathsTo(shape).size())
        return VStatus(VStatus::kInvalidParameter, "no instance " + std::to_string(instance) + " of " + shape->name);
    std::vector<Node*> engines;
    for (Node* n : shape->scene->nodes()) {
        if (n->hasFn(VFn::kShadingEngine)) engines.push_back(n);
    }
    std::vector<Node*> faceEngine(static_cast<size_t>(faceCount), nullptr);
    auto assign = [&](Node* engine, const std::vector<int>& faces) {
        if (faces.empty()) {
            std::fill(faceEngine.begin(), faceEngine.end(), engine);
            return;
        }
        for (int f : faces) {
            if (f >= 0 && f < faceCount) faceEngine[static_cast<size_t>(f)] = engine;
        }
    };
    // Later passes are the more specific memberships and win.
    for (Node* e : engines) {
        if (std::find(e->members.begin(), e->members.end(), shape->object()) != e->members.end()) assign(e, {});
    }
    for (int pass = 0; pass < 3; ++pass) {
        for (Node* e : engines) {
            for (const SetPart& part : e->memberParts) {
                if (!holdsInstance(part, shape, instance)) continue;
                bool whole = part.faces.empty();
                if ((pass == 0 && whole) || (pass == 1 && !whole && part.instance < 0) ||
                    (pass == 2 && !whole && part.instance >= 0))
                    assign(e, part.faces);
            }
        }
    }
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
    if (instance < 0 || static_cast<size_t>(instance) >= shape->scene->pathsTo(shape).size())
        return VStatus(VStatus::kInvalidParameter, "no instance " + std::to_string(instance) + " of " + shape->name);
    for (Node* n : shape->scene->nodes()) {
        if (!isSetNode(n) || (renderableOnly && !n->hasFn(VFn::kShadingEngine))) continue;
        bool member = std::find(n->members.begin(), n->members.end(), shape->object()) != n->members.end();
        for (const SetPart& part : n->memberParts) member = member || holdsInstance(part, shape, instance);
        if (!member) continue;
        sets.append(n->object());
        components.append(VObject());
    }
    return VStatus::kSuccess;
}

bool isComponent(const std::string& text, const std::string& kind) {
    size_t dot = text.rfind('.');
    return dot != std::string::npos && text.compare(dot + 1, kind.size() + 1, kind + "[") == 0 && text.back() == ']';
}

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
                if (only) only = node; // more than one: refused below
                else only = c;
            }
        }
        if (!only || only == node) {
            error = name + " has no single shape";
            return false;
        }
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
        if (first != a || last != b || first < 0 || last < first || last >= count) {
            error = "component range out of bounds: " + text + " (the shape has " + std::to_string(count) + ")";
            return false;
        }
    }
    for (int i = first; i <= last; ++i) indices.push_back(i);
    shape = node;
    return true;
}

VStatus addFaceMember(Scene& scene, Node* set, const std::string& component, bool force) {
    Node* shape = nullptr;
    int instance = -1;
    std::vector<int> faces;
    std::string error;
    if (!parseComponent(scene, component, "f", shape, instance, faces, error))
        return VStatus(VStatus::kInvalidParameter, error);
    if (force && set->hasFn(VFn::kShadingEngine)) {
        for (Node* other : scene.nodes()) {
            if (other == set || !other->hasFn(VFn::kShadingEngine)) continue;
            // Parts left without faces go: an empty face list would mean the whole shape.
            std::vector<SetPart> kept;
            for (SetPart& part : other->memberParts) {
                if (part.node.impl() == shape && !part.faces.empty()) {
                    auto& f = part.faces;
                    f.erase(std::remove_if(f.begin(), f.end(),
                                           [&](int x) { return std::find(faces.begin(), faces.end(), x) != faces.end(); }),
                            f.end());
                    if (f.empty()) continue;
                }
                kept.push_back(part);
            }
            other->memberParts = kept;
        }
    }
    for (SetPart& part : set->memberParts) {
        if (part.node.impl() == shape && part.instance == instance && !part.faces.empty()) {
            for (int f : faces) {
                if (std::find(part.faces.begin(), part.faces.end(), f) == part.faces.end()) part.faces.push_back(f);
            }
            return VStatus::kSuccess;
        }
    }
    set->memberParts.push_back(SetPart{shape->object(), instance, faces});
    return VStatus::kSuccess;
}

} // namespace vexahost
