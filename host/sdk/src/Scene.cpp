#include "Scene.h"

#include "Vel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vexahost {

namespace {

bool globMatch(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') return globMatch(pattern + 1, text) || (*text && globMatch(pattern, text + 1));
    if (*text && (*pattern == '?' || *pattern == *text)) return globMatch(pattern + 1, text + 1);
    return false;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool isAncestorOrSelf(const Attribute* ancestor, const Attribute* attr) {
    for (const Attribute* a = attr; a; a = a->parent) {
        if (a == ancestor) return true;
    }
    return false;
}

bool indicesCompatible(const std::vector<int>& a, const std::vector<int>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] >= 0 && b[i] >= 0 && a[i] != b[i]) return false;
    }
    return true;
}

// Whether two plugs of one node overlap: one lies within the other.
bool related(const PlugAddr& a, const PlugAddr& b) {
    if (a.node != b.node) return false;
    if (!isAncestorOrSelf(a.attr, b.attr) && !isAncestorOrSelf(b.attr, a.attr)) return false;
    return indicesCompatible(a.indices, b.indices);
}

} // namespace

bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    if (text == "true" || text == "on" || text == "yes") { value = 1; return true; }
    if (text == "false" || text == "off" || text == "no") { value = 0; return true; }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

Scene& Scene::current() {
    static Scene scene;
    return scene;
}

Scene::Scene() : m_vel(std::make_unique<Vel>(*this)) {
    addHostNodeTypes(*this);
    reset();
}

Scene::~Scene() = default;

void Scene::reset() {
    // Plug-in objects go first, while their libraries are still loaded.
    while (!m_nodes.empty()) {
        Node* node = m_nodes.back().get();
        node->user.reset();
        node->alive = false;
        m_nodes.pop_back();
    }
    m_connections.clear();
    active.clear();
    m_time = VTime(1.0, VTime::kFilm);
    currentRenderLayer = "defaultRenderLayer";
    auto worldType = findType("world");
    m_world = std::make_shared<Node>();
    m_world->scene = this;
    m_world->type = worldType;
    m_world->name = "";
    m_world->self = m_world;
    makeDefaults();
}

void Scene::makeDefaults() {
    VStatus s;
    auto make = [&](const char* type, const char* name, Node* parent = nullptr) {
        Node* n = createNode(type, name, parent, s);
        if (n) n->isDefault = true;
        return n;
    };
    make("time", "time1");
    make("renderGlobals", "defaultRenderGlobals");
    make("resolution", "defaultResolution");
    Node* manager = make("renderLayerManager", "renderLayerManager");
    Node* layer = make("renderLayer", "defaultRenderLayer");
    Node* initial = make("shadingEngine", "initialShadingGroup");
    Node* lambert = make("lambert", "lambert1");
    std::string error;
    PlugAddr src, dst;
    if (manager && layer && parsePlug("renderLayerManager.renderLayerId[0]", src, error) &&
        parsePlug("defaultRenderLayer.identification", dst, error)) {
        (void)connect(src, dst, true, error);
    }
    if (initial && lambert && parsePlug("lambert1.outColor", src, error) &&
        parsePlug("initialShadingGroup.surfaceShader", dst, error)) {
        (void)connect(src, dst, true, error);
    }
    Node* persp = make("transform", "persp");
    make("camera", "perspShape", persp);
    if (persp) {
        double t[3] = {28, 21, 28};
        PlugAddr plug;
        if (resolvePlug(persp, "translate", plug, error)) (void)setNumbers(plug, t, 3);
    }
}

const NodeType* Scene::findType(const std::string& name) const {
    for (const auto& t : m_types) {
        if (t->name == name) return t.get();
    }
    return nullptr;
}

const NodeType* Scene::findType(unsigned id) const {
    for (const auto& t : m_types) {
        if (t->id == id) return t.get();
    }
    return nullptr;
}

VStatus Scene::addType(std::unique_ptr<NodeType> type) {
    if (findType(type->name)) return VStatus(VStatus::kInvalidParameter, "node type name already registered: " + type->name);
    if (type->id != 0 && findType(type->id)) return VStatus(VStatus::kInvalidParameter, "node type id already registered");
    m_types.push_back(std::move(type));
    return VStatus::kSuccess;
}

VStatus Scene::removeType(unsigned id) {
    auto it = std::find_if(m_types.begin(), m_types.end(), [&](const auto& t) { return t->id == id; });
    if (it == m_types.end() || !(*it)->plugin) return VStatus(VStatus::kInvalidParameter, "no plug-in node type with this id");
    // Nodes of the type are deleted with it: their objects live in the library.
    for (Node* n : nodes()) {
        if (n->type == it->get()) (void)deleteNode(n);
    }
    m_types.erase(it);
    return VStatus::kSuccess;
}

void Scene::removePluginTypes(const Plugin* plugin) {
    std::vector<unsigned> ids;
    for (const auto& t : m_types) {
        if (t->plugin == plugin) ids.push_back(t->id);
    }
    for (unsigned id : ids) (void)removeType(id);
}

std::string Scene::uniqueName(const std::string& wanted) const {
    if (!findNode(wanted)) return wanted;
    std::string base = wanted;
    while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
    for (int i = 1;; ++i) {
        std::string name = base + std::to_string(i);
        if (!findNode(name)) return name;
    }
}

Node* Scene::createNode(const std::string& typeName, const std::string& name, Node* parent,
                        VStatus& status) {
    const NodeType* type = findType(typeName);
    if (!type || type->name == "world") {
        status = VStatus(VStatus::kInvalidParameter, "Unknown object type: " + typeName);
        return nullptr;
    }
    if (!name.empty() && (name.find_first_of(".|[] \t\"") != std::string::npos)) {
        status = VStatus(VStatus::kInvalidParameter, "Invalid node name: " + name);
        return nullptr;
    }
    if (parent && !parent->isDag()) {
        status = VStatus(VStatus::kInvalidParameter, "parent is not a DAG node: " + parent->name);
        return nullptr;
    }
    if (type->dag && type->shape && !parent) {
        // A shape needs a transform above it.
        parent = createNode("transform", "transform1", nullptr, status);
        if (!parent) return nullptr;
    }
    auto node = std::make_shared<Node>();
    node->scene = this;
    node->type = type;
    node->self = node;
    std::string wanted = name;
    if (wanted.empty()) wanted = type->shape && parent ? parent->name + "Shape" : typeName + "1";
    node->name = uniqueName(wanted);
    if (type->creator) {
        void* object = type->creator();
        if (!object) {
            status = VStatus(VStatus::kInsufficientMemory, "the creator of " + typeName + " returned null");
            return nullptr;
        }
        node->user.reset(static_cast<VPxNode*>(object));
        node->user->setHostNode(node.get());
    }
    m_nodes.push_back(node);
    if (type->dag) {
        Node* p = parent ? parent : m_world.get();
        node->parents.push_back(p);
        p->children.push_back(node.get());
    }
    if (node->user) node->user->postConstructor();
    status = VStatus::kSuccess;
    return node.get();
}

VStatus Scene::deleteNode(Node* node) {
    if (!node || node == m_world.get() || !node->alive) return VStatus(VStatus::kInvalidParameter, "no such node");
    std::vector<Node*> children = node->children;
    for (Node* child : children) {
        if (child->parents.size() <= 1) (void)deleteNode(child);
        else (void)unparent(child, node);
    }
    for (Node* p : node->parents) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), node), c.end());
    }
    node->parents.clear();
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [&](const Connection& c) { return c.src.node == node || c.dst.node == node; }),
                        m_connections.end());
    for (const auto& n : m_nodes) {
        auto& m = n->members;
        m.erase(std::remove_if(m.begin(), m.end(), [&](const VObject& o) { return o.impl() == node; }), m.end());
        auto& parts = n->memberParts;
        parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const SetPart& p) { return p.node.impl() == node; }),
                    parts.end());
    }
    VSelectionList kept;
    for (const auto& item : active.items()) {
        if (item.node.impl() != node) {
            if (item.isPlug) (void)kept.add(item.plug);
            else if (item.isDag) (void)kept.add(item.path);
            else (void)kept.add(item.node);
        }
    }
    active = kept;
    node->user.reset();
    node->alive = false;
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const auto& n) { return n.get() == node; });
    if (it != m_nodes.end()) m_nodes.erase(it);
    return VStatus::kSuccess;
}

Node* Scene::findNode(const std::string& nameOrPath) const {
    if (nameOrPath.find('|') != std::string::npos) {
        std::vector<Node*> path;
        return findPath(nameOrPath, path) ? path.back() : nullptr;
    }
    for (const auto& n : m_nodes) {
        if (n->name == nameOrPath) return n.get();
    }
    return nullptr;
}

std::vector<Node*> Scene::nodes() const {
    std::vector<Node*> all;
    for (const auto& n : m_nodes) all.push_back(n.get());
    return all;
}

std::vector<Node*> Scene::match(const std::string& pattern) const {
    std::vector<Node*> found;
    if (pattern.find('|') != std::string::npos) {
        if (Node* n = findNode(pattern)) found.push_back(n);
        return found;
    }
    for (const auto& n : m_nodes) {
        if (globMatch(pattern.c_str(), n->name.c_str())) found.push_back(n.get());
    }
    return found;
}

VStatus Scene::rename(Node* node, const std::string& name) {
    if (!node || node->isDefault) return VStatus(VStatus::kInvalidParameter, "this node cannot be renamed");
    if (name.empty() || name.find_first_of(".|[] \t\"") != std::string::npos)
        return VStatus(VStatus::kInvalidParameter, "Invalid node name: " + name);
    if (node->name == name) return VStatus::kSuccess;
    node->name = uniqueName(name);
    return VStatus::kSuccess;
}

VStatus Scene::reparent(Node* child, Node* parent, bool add) {
    if (!child || !child->isDag()) return VStatus(VStatus::kInvalidParameter, "not a DAG node");
    if (!parent) parent = m_world.get();
    if (!parent->isDag() && parent != m_world.get()) return VStatus(VStatus::kInvalidParameter, "parent is not a DAG node");
    if (parent != m_world.get() && !parent->type->transform)
        return VStatus(VStatus::kInvalidParameter, "a parent must be a transform: " + parent->name);
    // No cycles: the new parent must not lie below the child.
    for (const auto& path : pathsTo(parent)) {
        if (std::find(path.begin(), path.end(), child) != path.end())
            return VStatus(VStatus::kInvalidParameter, "cannot parent a node below itself");
    }
    if (std::find(child->parents.begin(), child->parents.end(), parent) != child->parents.end())
        return add ? VStatus(VStatus::kInvalidParameter, child->name + " is already a child of " + parent->name)
                   : VStatus::kSuccess;
    if (!add) {
        for (Node* p : child->parents) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), child), c.end());
        }
        child->parents.clear();
    }
    child->parents.push_back(parent);
    parent->children.push_back(child);
    return VStatus::kSuccess;
}

VStatus Scene::unparent(Node* child, Node* parent) {
    auto it = std::find(child->parents.begin(), child->parents.end(), parent);
    if (it == child->parents.end()) return VStatus(VStatus::kInvalidParameter, "not a parent");
    child->parents.erase(it);
    auto& c = parent->children;
    c.erase(std::remove(c.begin(), c.end(), child), c.end());
    if (child->parents.empty()) {
        child->parents.push_back(m_world.get());
        m_world->children.push_back(child);
    }
    return VStatus::kSuccess;
}

std::vector<std::vector<Node*>> Scene::pathsTo(Node* node) const {
    std::vector<std::vector<Node*>> paths;
    if (!node) return paths;
    if (node == m_world.get()) {
        paths.emplace_back();
        return paths;
    }
    for (Node* p : node->parents) {
        for (auto path : pathsTo(p)) {
            path.push_back(node);
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

std::string Scene::fullPathName(const std::vector<Node*>& path) const {
    std::string text;
    for (Node* n : path) text += "|" + n->name;
    return text;
}

std::string Scene::partialPathName(const std::vector<Node*>& path) const {
    if (path.empty()) return "";
    // Names are unique, so a tail is ambiguous only through instancing.
    auto all = pathsTo(path.back());
    for (size_t k = 1; k <= path.size(); ++k) {
        size_t same = 0;
        for (const auto& other : all) {
            if (other.size() >= k && std::equal(path.end() - static_cast<long>(k), path.end(), other.end() - static_cast<long>(k)))
                ++same;
        }
        if (same == 1) {
            std::string text;
            for (size_t i = path.size() - k; i < path.size(); ++i) text += (text.empty() ? "" : "|") + path[i]->name;
            return text;
        }
    }
    return fullPathName(path);
}

bool Scene::findPath(const std::string& text, std::vector<Node*>& path) const {
    path.clear();
    if (text.empty()) return false;
    if (text[0] == '|') {
        Node* at = m_world.get();
        for (const std::string& part : split(text.substr(1), '|')) {
            Node* next = nullptr;
            for (Node* c : at->children) {
                if (c->name == part) next = c;
            }
            if (!next) return false;
            path.push_back(next);
            at = next;
        }
        return !path.empty();
    }
    std::vector<std::string> parts = split(text, '|');
    Node* last = nullptr;
    for (const auto& n : m_nodes) {
        if (n->name == parts.back()) last = n.get();
    }
    if (!last) return false;
    int found = 0;
    for (const auto& candidate : pathsTo(last)) {
        if (candidate.size() < parts.size()) continue;
        bool same = true;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (candidate[candidate.size() - parts.size() + i]->name != parts[i]) same = false;
        }
        if (same) {
            if (++found == 1) path = candidate;
        }
    }
    if (found != 1) path.clear();
    return found == 1;
}

VMatrix Scene::localMatrix(Node* node) {
    if (!node || !node->type->transform) return VMatrix();
    VStatus s;
    std::string error;
    auto vec = [&](const char* name, double fallback) {
        PlugAddr plug;
        VVector v(fallback, fallback, fallback);
        if (resolvePlug(node, name, plug, error)) {
            if (Value* value = read(plug, s)) v = VVector(value->d[0], value->d[1], value->d[2]);
        }
        return v;
    };
    VTransformationMatrix tm;
    (void)tm.setTranslation(vec("translate", 0));
    VVector r = vec("rotate", 0);
    double angles[3] = {r.x, r.y, r.z};
    PlugAddr orderPlug;
    int order = 0;
    if (resolvePlug(node, "rotateOrder", orderPlug, error)) order = static_cast<int>(number(orderPlug, s));
    (void)tm.setRotation(angles, static_cast<VTransformationMatrix::RotationOrder>(order + 1));
    VVector sc = vec("scale", 1);
    double scale[3] = {sc.x, sc.y, sc.z};
    (void)tm.setScale(scale);
    VVector rp = vec("rotatePivot", 0), sp = vec("scalePivot", 0);
    (void)tm.setRotatePivot(VPoint(rp.x, rp.y, rp.z));
    (void)tm.setScalePivot(VPoint(sp.x, sp.y, sp.z));
    (void)tm.setRotatePivotTranslation(vec("rotatePivotTranslate", 0));
    (void)tm.setScalePivotTranslation(vec("scalePivotTranslate", 0));
    return tm.asMatrix();
}

bool Scene::parsePlug(const std::string& text, PlugAddr& plug, std::string& error) const {
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0) {
        error = "No attribute named in '" + text + "'";
        return false;
    }
    Node* node = findNode(text.substr(0, dot));
    if (!node) {
        error = "No object matches name: " + text.substr(0, dot);
        return false;
    }
    return resolvePlug(node, text.substr(dot + 1), plug, error);
}

bool Scene::resolvePlug(Node* node, const std::string& attrPath, PlugAddr& plug, std::string& error) const {
    plug = PlugAddr{};
    plug.node = node;
    Attribute* at = nullptr;
    for (const std::string& piece : split(attrPath, '.')) {
        std::string name = piece;
        int index = -1;
        size_t open = piece.find('[');
        if (open != std::string::npos) {
            if (piece.back() != ']') {
                error = "Malformed attribute name: " + attrPath;
                return false;
            }
            name = piece.substr(0, open);
            double v = 0;
            if (!parseNumber(piece.substr(open + 1, piece.size() - open - 2), v) || v < 0 || v != std::floor(v) || v > 2147483647.0) {
                error = "Malformed array index in: " + attrPath;
                return false;
            }
            index = static_cast<int>(v);
        }
        Attribute* found = nullptr;
        if (!at) {
            found = const_cast<Attribute*>(node->findAttribute(name));
            if (found) {
                // A child named on its own: its arrays above get no index.
                for (Attribute* a : attributeChain(found)) {
                    if (a != found && a->array) plug.indices.push_back(-1);
                }
            }
        } else {
            for (const auto& c : at->children) {
                if (c->matches(name)) found = c.get();
            }
        }
        if (!found) {
            error = "No attribute '" + name + "' on " + node->name;
            return false;
        }
        if (index >= 0 && !found->array) {
            error = "Attribute '" + name + "' of " + node->name + " is not an array";
            return false;
        }
        if (found->array) plug.indices.push_back(index);
        at = found;
    }
    plug.attr = at;
    return at != nullptr;
}

std::string Scene::plugName(const PlugAddr& plug, bool withNode, bool longNames) const {
    std::string text = withNode && plug.node ? plug.node->name + "." : "";
    if (!plug.attr) return text;
    auto chain = attributeChain(plug.attr);
    bool anyArray = std::any_of(chain.begin(), chain.end(), [](Attribute* a) { return a->array; });
    size_t k = 0;
    std::string attrText;
    for (Attribute* a : chain) {
        int index = -1;
        if (a->array) index = k < plug.indices.size() ? plug.indices[k++] : -1;
        if (!anyArray && a != plug.attr) continue;
        if (!attrText.empty()) attrText += '.';
        attrText += longNames ? a->longName : a->shortName;
        if (index >= 0) attrText += "[" + std::to_string(index) + "]";
    }
    return text + attrText;
}

void Scene::initValue(Value& value, const PlugAddr& slot) const {
    const Attribute* a = slot.attr;
    if (a->isVector()) {
        for (size_t i = 0; i < a->children.size(); ++i) value.d[i] = a->children[i]->defaults[0];
    } else {
        for (int i = 0; i < 3; ++i) value.d[i] = a->defaults[i];
    }
    value.s = a->defaultString;
    value.m = a->defaultMatrix;
    value.dirty = false;
    for (const Attribute* up = a; up; up = up->parent) value.dirty = value.dirty || up->isComputed();
    value.attr = slot.attr;
}

Value* Scene::storage(const PlugAddr& plug) {
    PlugAddr slot = slotOf(plug);
    if (!slot.valid()) return nullptr;
    std::string key = slotKey(slot);
    auto it = slot.node->values.find(key);
    if (it == slot.node->values.end()) {
        it = slot.node->values.emplace(key, Value{}).first;
        initValue(it->second, slot);
        markElement(slot);
    }
    return &it->second;
}

void Scene::markElement(const PlugAddr& plug) {
    PlugAddr prefix = plug;
    auto chain = attributeChain(plug.attr);
    size_t k = 0;
    for (Attribute* a : chain) {
        if (!a->array) continue;
        if (k >= plug.indices.size() || plug.indices[k] < 0) break;
        PlugAddr arrayPlug{plug.node, a, std::vector<int>(plug.indices.begin(), plug.indices.begin() + static_cast<long>(k))};
        arrayPlug.indices.push_back(-1);
        plug.node->elements[slotKey(arrayPlug)].insert(plug.indices[k]);
        ++k;
    }
}

std::vector<int> Scene::elementIndices(const PlugAddr& arrayPlug) const {
    auto it = arrayPlug.node->elements.find(slotKey(arrayPlug));
    if (it == arrayPlug.node->elements.end()) return {};
    return std::vector<int>(it->second.begin(), it->second.end());
}

bool Scene::sourceOf(const PlugAddr& dst, PlugAddr& src) const {
    for (const Connection& c : m_connections) {
        if (c.dst == dst) {
            src = c.src;
            return true;
        }
    }
    // A connection into an ancestor feeds this plug from the matching child.
    std::vector<size_t> positions;
    const Attribute* child = dst.attr;
    for (Attribute* a = dst.attr->parent; a; a = a->parent) {
        for (size_t i = 0; i < a->children.size(); ++i) {
            if (a->children[i].get() == child) positions.insert(positions.begin(), i);
        }
        size_t depth = arrayDepth(a);
        PlugAddr up{dst.node, a, std::vector<int>(dst.indices.begin(), dst.indices.begin() + static_cast<long>(std::min(depth, dst.indices.size())))};
        for (const Connection& c : m_connections) {
            if (!(c.dst == up)) continue;
            PlugAddr mapped = c.src;
            Attribute* at = mapped.attr;
            for (size_t p : positions) {
                if (p >= at->children.size()) return false;
                at = at->children[p].get();
                if (at->array) mapped.indices.push_back(-1);
            }
            mapped.attr = at;
            for (size_t i = up.indices.size(); i < dst.indices.size(); ++i) {
                if (!mapped.indices.empty()) mapped.indices.back() = dst.indices[i];
            }
            src = mapped;
            return true;
        }
        child = a;
    }
    return false;
}

Value* Scene::read(const PlugAddr& plug, VStatus& status) {
    status = VStatus::kSuccess;
    if (!plug.valid()) {
        status = VStatus(VStatus::kInvalidParameter, "null plug");
        return nullptr;
    }
    PlugAddr slot = slotOf(plug);
    const Attribute* a = slot.attr;
    if ((a->kind == AttrKind::Compound && !a->isVector()) || a->kind == AttrKind::Message) {
        status = VStatus(VStatus::kInvalidParameter, plugName(plug, true, false) + " holds no value of its own");
        return nullptr;
    }
    for (size_t i = 0; i < arrayDepth(a); ++i) {
        if (i >= slot.indices.size() || slot.indices[i] < 0) {
            status = VStatus(VStatus::kInvalidParameter, plugName(plug, true, false) + " is an array; name an element");
            return nullptr;
        }
    }
    std::string guard = slot.node->name + "." + slotKey(slot);
    if (m_evaluating.count(guard)) {
        status = VStatus(VStatus::kFailure, "evaluation cycle at " + guard);
        return nullptr;
    }
    m_evaluating.insert(guard);
    Value* own = storage(slot);
    PlugAddr src;
    bool connected = false;
    if (sourceOf(slot, src)) {
        connected = true;
        VStatus s;
        if (Value* sv = read(src, s)) {
            int comp = src.attr->component();
            if (comp >= 0) {
                for (double& d : own->d) d = sv->d[comp];
            } else {
                for (int i = 0; i < 3; ++i) own->d[i] = sv->d[i];
            }
            own->s = sv->s;
            own->m = sv->m;
        }
    }
    if (a->isVector()) {
        for (size_t i = 0; i < a->children.size(); ++i) {
            PlugAddr childPlug{slot.node, a->children[i].get(), slot.indices};
            if (!sourceOf(childPlug, src)) continue;
            connected = true;
            VStatus s;
            if (Value* sv = read(src, s)) {
                int comp = src.attr->component();
                own->d[i] = sv->d[comp >= 0 ? comp : 0];
            }
        }
    }
    if (connected) {
        own->dirty = false;
    } else if (own->dirty && slot.node->user) {
        VDataBlock block(slot.node);
        VStatus s = slot.node->user->compute(makePlug(slot), block);
        own->syncFloats();
        if (!s && !(s == VStatus::kUnknownParameter)) {
            message(HostMessage::kWarning, "compute of " + plugName(slot, true, false) + " failed: " + s.errorString());
        }
    } else if (slot.node->isDag() && (a->longName == "worldMatrix" || a->longName == "worldInverseMatrix")) {
        auto paths = pathsTo(slot.node);
        int instance = slot.indices.empty() ? 0 : slot.indices[0];
        if (instance < static_cast<int>(paths.size())) {
            VMatrix world;
            for (Node* n : paths[static_cast<size_t>(instance)]) world = localMatrix(n) * world;
            own->m = a->longName == "worldMatrix" ? world : world.inverse();
        }
    } else if (slot.node->type->transform && (a->longName == "matrix" || a->longName == "inverseMatrix")) {
        VMatrix local = localMatrix(slot.node);
        own->m = a->longName == "matrix" ? local : local.inverse();
    }
    m_evaluating.erase(guard);
    return own;
}

double Scene::number(const PlugAddr& plug, VStatus& status) {
    Value* v = read(plug, status);
    if (!v) return 0;
    int comp = plug.attr->component();
    return v->d[comp >= 0 ? comp : 0];
}

VStatus Scene::write(const PlugAddr& plug, const std::function<void(Value&, const Attribute&)>& set, bool force) {
    if (!plug.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    PlugAddr slot = slotOf(plug);
    std::string name = plugName(plug, true, false);
    if (!force && !plug.attr->writable) return VStatus(VStatus::kInvalidParameter, "The attribute '" + name + "' is not writable");
    if ((slot.attr->kind == AttrKind::Compound && !slot.attr->isVector()) || slot.attr->kind == AttrKind::Message)
        return VStatus(VStatus::kInvalidParameter, name + " holds no value of its own");
    for (size_t i = 0; i < arrayDepth(slot.attr); ++i) {
        if (i >= slot.indices.size() || slot.indices[i] < 0)
            return VStatus(VStatus::kInvalidParameter, name + " is an array; name an element");
    }
    PlugAddr src;
    if (!force && (sourceOf(plug, src) || sourceOf(slot, src)))
        return VStatus(VStatus::kInvalidParameter, "The attribute '" + name + "' is connected and cannot be set");
    Value* value = storage(slot);
    set(*value, *plug.attr);
    // Hard limits hold per component.
    const Attribute* a = slot.attr;
    for (int i = 0; i < a->componentCount(); ++i) {
        const Attribute* limits = a->isVector() ? a->children[static_cast<size_t>(i)].get() : a;
        int k = a->isVector() ? 0 : i;
        if (limits->hasMin && value->d[i] < limits->minimum[k]) value->d[i] = limits->minimum[k];
        if (limits->hasMax && value->d[i] > limits->maximum[k]) value->d[i] = limits->maximum[k];
    }
    if (a->kind == AttrKind::Enum || a->numericType == VFnNumericData::kInt || a->numericType == VFnNumericData::kShort ||
        a->numericType == VFnNumericData::kBoolean) {
        value->d[0] = a->numericType == VFnNumericData::kBoolean ? (value->d[0] != 0 ? 1 : 0) : std::trunc(value->d[0]);
    }
    value->dirty = false;
    dirty(slot);
    return VStatus::kSuccess;
}

VStatus Scene::setNumber(const PlugAddr& plug, double v, bool force) {
    int comp = plug.attr ? plug.attr->component() : -1;
    return write(plug, [&](Value& value, const Attribute&) {
        if (comp >= 0) value.d[comp] = v;
        else value.d[0] = v;
    }, force);
}

VStatus Scene::setNumbers(const PlugAddr& plug, const double* values, int count, bool force) {
    if (!plug.attr) return VStatus(VStatus::kInvalidParameter, "null plug");
    if (count != slotOf(plug).attr->componentCount() && !(count == 1 && plug.attr->component() >= 0))
        return VStatus(VStatus::kInvalidParameter, "wrong number of values for " + plugName(plug, true, false));
    if (count == 1) return setNumber(plug, values[0], force);
    return write(plug, [&](Value& value, const Attribute&) {
        for (int i = 0; i < count && i < 3; ++i) value.d[i] = values[i];
    }, force);
}

VStatus Scene::setString(const PlugAddr& plug, const std::string& v, bool force) {
    if (!plug.attr || plug.attr->kind != AttrKind::Typed || plug.attr->dataType != VFnData::kString) {
        if (plug.attr && plug.attr->kind == AttrKind::Generic)
            return write(plug, [&](Value& value, const Attribute&) { value.s = v; }, force);
        return VStatus(VStatus::kInvalidParameter, "not a string attribute");
    }
    return write(plug, [&](Value& value, const Attribute&) { value.s = v; }, force);
}

VStatus Scene::setMatrix(const PlugAddr& plug, const VMatrix& v, bool force) {
    if (!plug.attr || !(plug.attr->kind == AttrKind::Matrix ||
                        (plug.attr->kind == AttrKind::Typed && plug.attr->dataType == VFnData::kMatrix)))
        return VStatus(VStatus::kInvalidParameter, "not a matrix attribute");
    return write(plug, [&](Value& value, const Attribute&) { value.m = v; }, force);
}

void Scene::dirty(const PlugAddr& plug) {
    std::set<std::string> seen;
    dirtyFrom(plug, seen);
}

void Scene::dirtyNodeOutputs(Node* node, const Attribute* input, const std::vector<int>& indices,
                             std::set<std::string>& seen) {
    (void)indices;
    for (const Attribute* a = input; a; a = a->parent) {
        for (Attribute* out : a->affects) {
            // Slots not made yet start dirty; the existing ones at or below
            // the output (array elements, children) become dirty.
            for (auto& entry : node->values) {
                if (isAncestorOrSelf(out, entry.second.attr)) entry.second.dirty = true;
            }
            dirtyFrom(PlugAddr{node, out, std::vector<int>(arrayDepth(out), -1)}, seen);
        }
    }
}

void Scene::dirtyFrom(const PlugAddr& plug, std::set<std::string>& seen) {
    std::string key = plug.node->name + "." + slotKey(plug);
    if (!seen.insert(key).second) return;
    dirtyNodeOutputs(plug.node, plug.attr, plug.indices, seen);
    if (plug.attr->isVector()) {
        for (const auto& c : plug.attr->children) dirtyNodeOutputs(plug.node, c.get(), plug.indices, seen);
    }
    std::vector<PlugAddr> downstream;
    for (const Connection& c : m_connections) {
        if (related(c.src, plug)) downstream.push_back(c.dst);
    }
    for (const PlugAddr& d : downstream) dirtyFrom(d, seen);
}

VStatus Scene::connect(const PlugAddr& srcIn, const PlugAddr& dstIn, bool force, std::string& error) {
    PlugAddr src = srcIn, dst = dstIn;
    if (!src.valid() || !dst.valid()) {
        error = "connectAttr needs two plugs";
        return VStatus::kInvalidParameter;
    }
    std::string sn = plugName(src, true, false), dn = plugName(dst, true, false);
    if (!src.attr->connectable) { error = "The attribute '" + sn + "' cannot be connected"; return VStatus::kInvalidParameter; }
    if (!dst.attr->connectable) { error = "The attribute '" + dn + "' cannot be connected"; return VStatus::kInvalidParameter; }
    if (!dst.attr->writable) { error = "The attribute '" + dn + "' is not writable and cannot be a destination"; return VStatus::kInvalidParameter; }
    if (src.node == dst.node && src.attr == dst.attr && src.indices == dst.indices) { error = "cannot connect " + sn + " to itself"; return VStatus::kInvalidParameter; }
    // An array destination without an index takes its next free element.
    if (dst.attr->array && !dst.indices.empty() && dst.indices.back() < 0) {
        if (dst.attr->indexMatters) { error = "'" + dn + "' is an array; name an element"; return VStatus::kInvalidParameter; }
        auto used = elementIndices(dst);
        dst.indices.back() = used.empty() ? 0 : used.back() + 1;
    }
    for (int idx : src.indices) {
        if (idx < 0) { error = "'" + sn + "' is an array; name an element"; return VStatus::kInvalidParameter; }
    }
    for (int idx : dst.indices) {
        if (idx < 0) { error = "'" + dn + "' names no element of its array"; return VStatus::kInvalidParameter; }
    }
    bool srcMessage = src.attr->kind == AttrKind::Message, dstMessage = dst.attr->kind == AttrKind::Message;
    bool srcCompound = src.attr->kind == AttrKind::Compound, dstCompound = dst.attr->kind == AttrKind::Compound;
    if (srcMessage != dstMessage || srcCompound != dstCompound ||
        (srcCompound && src.attr->children.size() != dst.attr->children.size())) {
        error = "The attributes '" + sn + "' and '" + dn + "' are not compatible";
        return VStatus::kInvalidParameter;
    }
    PlugAddr existing;
    for (const Connection& c : m_connections) {
        if (c.dst == dst) {
            if (c.src == src) {
                error = "'" + sn + "' is already connected to '" + dn + "'";
                return VStatus::kInvalidParameter;
            }
            if (!force) {
                error = "'" + dn + "' already has an incoming connection from '" + plugName(c.src, true, false) + "'";
                return VStatus::kInvalidParameter;
            }
            existing = c.src;
        }
    }
    if (existing.valid()) (void)disconnect(existing, dst);
    m_connections.push_back(Connection{src, dst});
    markElement(src);
    markElement(dst);
    dirty(dst);
    return VStatus::kSuccess;
}

VStatus Scene::disconnect(const PlugAddr& src, const PlugAddr& dst) {
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [&](const Connection& c) { return c.src == src && c.dst == dst; });
    if (it == m_connections.end()) return VStatus(VStatus::kInvalidParameter, "not connected");
    m_connections.erase(it);
    dirty(dst);
    return VStatus::kSuccess;
}

std::vector<Connection> Scene::connectionsOf(const PlugAddr& plug, bool asDst, bool asSrc, bool children) const {
    std::vector<Connection> found;
    auto matches = [&](const PlugAddr& end) {
        if (end.node != plug.node) return false;
        if (end.attr == plug.attr) return indicesCompatible(end.indices, plug.indices) &&
                                          (end.indices == plug.indices || children);
        return children && isAncestorOrSelf(plug.attr, end.attr) && indicesCompatible(end.indices, plug.indices);
    };
    for (const Connection& c : m_connections) {
        if ((asDst && matches(c.dst)) || (asSrc && matches(c.src))) found.push_back(c);
    }
    return found;
}

std::vector<Connection> Scene::connectionsOf(Node* node) const {
    std::vector<Connection> found;
    for (const Connection& c : m_connections) {
        if (c.src.node == node || c.dst.node == node) found.push_back(c);
    }
    return found;
}

void Scene::setTime(const VTime& time) {
    m_time = time;
    if (Node* t = findNode("time1")) {
        std::string error;
        PlugAddr plug;
        if (resolvePlug(t, "outTime", plug, error)) (void)setNumber(plug, time.value(), true);
    }
}

void Scene::message(HostMessage::Kind kind, const std::string& text) {
    messages.push_back(HostMessage{kind, text});
    if (!echo) return;
    switch (kind) {
    case HostMessage::kError: std::fprintf(stderr, "// Error: %s\n", text.c_str()); break;
    case HostMessage::kWarning: std::fprintf(stderr, "// Warning: %s\n", text.c_str()); break;
    case HostMessage::kInfo: std::fprintf(stdout, "%s\n", text.c_str()); break;
    case HostMessage::kResult: std::fprintf(stdout, "// Result: %s\n", text.c_str()); break;
    }
    std::fflush(stdout);
}

bool Scene::injectFailure(const std::string& call) {
    int n = ++m_calls[call];
    auto it = m_failAt.find(call);
    if (it == m_failAt.end() || it->second != n) return false;
    m_failAt.erase(it);
    return true;
}

} // namespace vexahost
