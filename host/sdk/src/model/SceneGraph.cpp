// The scene's graph: construction and defaults, node types, nodes and
// their names, the DAG and its paths, plug names.
#include "model/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vexahost {

namespace {

// '*' and '?' wildcards without backtracking: on a mismatch only the last
// star moves on, so a text is read at most once per star position and a
// run of stars costs no more than one.
bool globMatch(const std::string& pattern, const std::string& text) {
    // p and t walk the pattern and the text; star and resume remember the last '*' and where the
    // text after it starts again. For "a*b" against "abcb", the first b matches too early, the
    // star then takes "b" and "c" one at a time, and the last b completes the match.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing: p steps past it while t stays where it is.
            star = p++;
            resume = t;
        } else if (star != std::string::npos) {
            // Give the star one more character and try the rest of the pattern again from there.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here had no text to match, so "ab?" does not match "ab", while "ab*" does.
    return p == pattern.size();
}

// Empty pieces are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result thus has at least one element, which findPath relies on when it takes parts.back().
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

} // namespace

// The whole text must be a finite number or one of the listed words. On failure value may still
// have been overwritten, as with "12abc", so callers must go by the result.
bool parseNumber(const std::string& text, double& value) {
    // strtod reads nothing from an empty text and leaves end on the terminator, which the test
    // below would take for a valid 0.
    if (text.empty()) return false;
    if (text == "true" || text == "on" || text == "yes") { value = 1; return true; }
    if (text == "false" || text == "off" || text == "no") { value = 0; return true; }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Trailing characters leave end short of the terminator. The finite test turns away "inf",
    // "nan" and overflows such as "1e999", all of which strtod accepts.
    return end && *end == '\0' && std::isfinite(value);
}


// The host types must be registered before reset, which looks up "world" and creates the default
// nodes by type name.
Scene::Scene(SessionState& sessionState) : state(sessionState) {
    addHostNodeTypes(*this);
    reset();
}

Scene::~Scene() = default;

void Scene::reset() {
    // Plug-in objects go first, while their libraries are still loaded.
    while (!m_nodes.empty()) {
        // Nodes go from the newest to the oldest. The UI object is released before the user object
        // because createNode handed it a pointer to that shape.
        Node* node = m_nodes.back().get();
        node->ui.reset();
        node->user.reset();
        node->alive = false;
        m_nodes.pop_back();
    }
    clearLinks();
    // With the names and their counting cleared, makeDefaults gets the literal names it asks for,
    // with no number changed.
    m_byName.clear();
    m_numbering.clear();
    active.clear();
    m_time = VTime(1.0, VTime::kFilm);
    playbackMin = 1;
    playbackMax = 24;
    currentRenderLayer = "defaultRenderLayer";
    auto worldType = findType("world");
    // The world is built by hand, since createNode refuses its type. It is kept out of m_nodes and
    // m_byName, so name lookup, match and nodes() do not return it; DAG nodes without another
    // parent hang below it.
    m_world = std::make_shared<Node>();
    m_world->scene = this;
    m_world->type = worldType;
    m_world->name = "";
    m_world->self = m_world;
    makeDefaults();
}

// Runs at the end of reset, when the world exists and no name is taken. The plugs below are
// addressed by these literal names, so renaming a node here means changing the plug texts too.
void Scene::makeDefaults() {
    VStatus s;
    auto make = [&](const char* type, const char* name, Node* parent = nullptr) {
        Node* n = createNode(type, name, parent, s);
        // The flag makes rename refuse the node; deleteNode does not look at it.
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
    // The set every light of the scene belongs to.
    make("objectSet", "defaultLightSet");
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
    // The camera is a shape, so it is given persp as its parent; without one createNode would make
    // a transform of its own.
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

// Ids other than 0 are unique because addType checks them. Types without an id share 0, so a
// lookup by 0 yields the first of them.
const NodeType* Scene::findType(unsigned id) const {
    for (const auto& t : m_types) {
        if (t->id == id) return t.get();
    }
    return nullptr;
}

// Takes ownership when it succeeds. Nodes keep plain pointers to their NodeType; these survive
// growth of m_types because the vector holds owning pointers, not the types themselves.
VStatus Scene::addType(std::unique_ptr<NodeType> type) {
    if (findType(type->name)) return VStatus(VStatus::kInvalidParameter, "node type name already registered: " + type->name);
    if (type->id != 0 && findType(type->id)) return VStatus(VStatus::kInvalidParameter, "node type id already registered");
    m_types.push_back(std::move(type));
    return VStatus::kSuccess;
}

VStatus Scene::removeType(unsigned id) {
    auto it = std::find_if(m_types.begin(), m_types.end(), [&](const auto& t) { return t->id == id; });
    // Host types have no plugin and are refused here, so the scene keeps the types its defaults
    // need.
    if (it == m_types.end() || !(*it)->plugin) return VStatus(VStatus::kInvalidParameter, "no plug-in node type with this id");
    // Nodes of the type are deleted with it: their objects live in the library.
    for (Node* n : nodes()) {
        if (n->type == it->get()) (void)deleteNode(n);
    }
    // The type goes after its nodes, because each node points to it.
    m_types.erase(it);
    return VStatus::kSuccess;
}

void Scene::removePluginTypes(const Plugin* plugin) {
    // The ids are collected first, since removeType erases from m_types and would upset a loop
    // running over it.
    std::vector<unsigned> ids;
    for (const auto& t : m_types) {
        if (t->plugin == plugin) ids.push_back(t->id);
    }
    for (unsigned id : ids) (void)removeType(id);
}

// Writes status on failure and leaves it alone on success. '.' and '[' separate the parts of a
// plug text and '|' those of a path, so a name holding one could not be found again by parsePlug
// or findPath.
bool Scene::validName(const std::string& name, VStatus& status) const {
    // Names are VEL words: no separators, and no digit first.
    if (name.empty() || name.find_first_of(".|[] \t\"") != std::string::npos ||
        std::isdigit(static_cast<unsigned char>(name[0]))) {
        status = VStatus(VStatus::kInvalidParameter, "Invalid node name: " + name +
                         (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) ? " (a name cannot start with a digit)" : ""));
        return false;
    }
    return true;
}

namespace {

// A name as base + number, when the number is written as the counting
// writes it (no leading zero, at least 1); otherwise number is 0.
void splitNumbered(const std::string& name, std::string& base, int& number) {
    // "lambert12" gives "lambert" and 12. "lambert01" gives "lambert" and 0, as the counting would
    // never write that form.
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    base = name.substr(0, digits);
    number = 0;
    // At most nine digits are converted, which keeps std::stoi within the range of an int.
    if (digits == name.size() || name[digits] == '0' || name.size() - digits > 9) return;
    number = std::stoi(name.substr(digits));
}

} // namespace

// Returns wanted itself when it is free, else its base with the lowest free number. Nothing is
// reserved: the name stays free until addName records it, so the two calls belong together.
std::string Scene::uniqueName(const std::string& wanted) {
    if (!m_byName.count(wanted)) return wanted;
    std::string base;
    int ignored = 0;
    splitNumbered(wanted, base, ignored);
    // The lowest free number, as a count from 1 would find it: a freed one,
    // else the first unused at or past `next` (skipped numbers stay used).
    Numbering& numbering = m_numbering[base];
    // With lambert1 to lambert3 in use and next at 3, deleting lambert2 puts 2 in freed; the next
    // clash gets lambert2 again instead of lambert4.
    if (!numbering.freed.empty()) return base + std::to_string(*numbering.freed.begin());
    while (m_byName.count(base + std::to_string(numbering.next))) ++numbering.next;
    // next stays at the returned number. Once addName has recorded the name, the loop above steps
    // over it at the next clash.
    return base + std::to_string(numbering.next);
}

// The node's name must be final and unique here, as an existing entry of the same name would be
// overwritten. A base gets its counting at the first clash in uniqueName; until then there is
// nothing to update.
void Scene::addName(Node* node) {
    m_byName[node->name] = node;
    std::string base;
    int number = 0;
    splitNumbered(node->name, base, number);
    auto it = m_numbering.find(base);
    if (number > 0 && it != m_numbering.end()) it->second.freed.erase(number);
}

void Scene::dropName(const std::string& name) {
    m_byName.erase(name);
    std::string base;
    int number = 0;
    splitNumbered(name, base, number);
    auto it = m_numbering.find(base);
    // Numbers at or past next are left out, because the search in uniqueName reaches them by
    // itself. Thus freed holds numbers below next.
    if (number > 0 && it != m_numbering.end() && number < it->second.next) it->second.freed.insert(number);
}

// Checks first, then builds the node and its plug-in objects, and enters it in the scene's lists
// last. Returns null with status set on failure; the returned pointer is not owning, as m_nodes
// holds the node.
Node* Scene::createNode(const std::string& typeName, const std::string& name, Node* parent,
                        VStatus& status) {
    const NodeType* type = findType(typeName);
    if (!type || type->name == "world") {
        status = VStatus(VStatus::kInvalidParameter, "Unknown object type: " + typeName);
        return nullptr;
    }
    // An empty name is allowed and asks for a default one, chosen below.
    if (!name.empty() && !validName(name, status)) return nullptr;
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
    // A shape below persp becomes "perspShape"; a lambert without a name becomes "lambert1".
    // Either may still get another number from uniqueName.
    if (wanted.empty()) wanted = type->shape && parent ? parent->name + "Shape" : typeName + "1";
    node->name = uniqueName(wanted);
    if (type->creator) {
        void* object = type->creator();
        // The new node is not yet in m_nodes, m_byName or a parent's children, so returning here
        // leaves no trace of it in them.
        if (!object) {
            status = VStatus(VStatus::kInsufficientMemory, "the creator of " + typeName + " returned null");
            return nullptr;
        }
        node->user.reset(static_cast<VPxNode*>(object));
        // The plug-in object learns its host node before postConstructor runs, which may need it.
        node->user->setHostNode(node.get());
        if (type->uiCreator) {
            void* ui = type->uiCreator();
            if (!ui) {
                status = VStatus(VStatus::kInsufficientMemory, "the UI creator of " + typeName + " returned null");
                return nullptr;
            }
            node->ui.reset(static_cast<VPxSurfaceShapeUI*>(ui));
            // The cast gives null when the user object is not a surface shape.
            node->ui->setSurfaceShape(dynamic_cast<VPxSurfaceShape*>(node->user.get()));
        }
    }
    m_nodes.push_back(node);
    addName(node.get());
    if (type->dag) {
        // A DAG node without a parent goes below the world, so it has at least one parent and
        // pathsTo can find it.
        Node* p = parent ? parent : m_world.get();
        node->parents.push_back(p);
        p->children.push_back(node.get());
    }
    // Called last, when the node can be found by name and already has its place in the DAG.
    if (node->user) node->user->postConstructor();
    status = VStatus::kSuccess;
    return node.get();
}

// Detaches the node from the DAG, links, sets and selection before it is released. Children that
// have no other parent are deleted with it; instanced ones merely lose this parent.
VStatus Scene::deleteNode(Node* node) {
    if (!node || node == m_world.get() || !node->alive) return VStatus(VStatus::kInvalidParameter, "no such node");
    // A copy, because deleting or unparenting a child erases it from node->children during the
    // loop.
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
    if (auto links = m_byNode.find(node); links != m_byNode.end()) {
        // The ids are copied so that the loop does not depend on the index while removeLink works
        // on the links.
        const LinkIds ids = links->second;
        for (uint64_t id : ids) removeLink(id);
    }
    for (const auto& n : m_nodes) {
        auto& m = n->members;
        m.erase(std::remove_if(m.begin(), m.end(), [&](const VObject& o) { return o.impl() == node; }), m.end());
    }
    // The selection is rebuilt without the items of this node; the others keep their kind, plug,
    // path or plain node, and their order of adding.
    VSelectionList kept;
    for (const auto& item : active.items()) {
        if (item.node.impl() != node) {
            if (item.isPlug) (void)kept.add(item.plug);
            else if (item.isDag) (void)kept.add(item.path);
            else (void)kept.add(item.node);
        }
    }
    active = kept;
    node->ui.reset();
    node->user.reset();
    // Tells whoever still holds the shared node that it is gone; a second deleteNode on it is
    // refused by the check at the top.
    node->alive = false;
    // The current render layer going makes the default one current.
    if (node->name == currentRenderLayer) currentRenderLayer = "defaultRenderLayer";
    dropName(node->name);
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const auto& n) { return n.get() == node; });
    // The scene's own reference goes last, since the steps above still read the node and its name.
    if (it != m_nodes.end()) m_nodes.erase(it);
    return VStatus::kSuccess;
}

// A text with '|' is a path and goes to findPath, which calls back with its last part. That part
// holds no '|', so the recursion ends there.
Node* Scene::findNode(const std::string& nameOrPath) const {
    if (nameOrPath.find('|') != std::string::npos) {
        std::vector<Node*> path;
        return findPath(nameOrPath, path) ? path.back() : nullptr;
    }
    auto it = m_byName.find(nameOrPath);
    return it == m_byName.end() ? nullptr : it->second;
}

std::vector<Node*> Scene::nodes() const {
    std::vector<Node*> all;
    for (const auto& n : m_nodes) all.push_back(n.get());
    return all;
}

std::vector<Node*> Scene::match(const std::string& pattern) const {
    std::vector<Node*> found;
    // Paths take no wildcards: a pattern with '|' must name one node exactly.
    if (pattern.find('|') != std::string::npos) {
        if (Node* n = findNode(pattern)) found.push_back(n);
        return found;
    }
    for (const auto& n : m_nodes) {
        if (globMatch(pattern, n->name)) found.push_back(n.get());
    }
    return found;
}

VStatus Scene::rename(Node* node, const std::string& name) {
    if (!node || node->isDefault) return VStatus(VStatus::kInvalidParameter, "this node cannot be renamed");
    VStatus status;
    if (!validName(name, status)) return status;
    if (node->name == name) return VStatus::kSuccess;
    // The old name is given up first, so the node may get it back. Renaming cube1 to a taken cube2
    // yields cube1 again when 1 is the lowest free number.
    dropName(node->name);
    node->name = uniqueName(name);
    addName(node);
    return VStatus::kSuccess;
}

// With add the child becomes an instance below one more parent; without it the old parents are
// replaced. A null parent means the world. Both sides of the relation, parents and children, must
// change together.
VStatus Scene::reparent(Node* child, Node* parent, bool add) {
    if (!child || !child->isDag()) return VStatus(VStatus::kInvalidParameter, "not a DAG node");
    if (!parent) parent = m_world.get();
    if (!parent->isDag() && parent != m_world.get()) return VStatus(VStatus::kInvalidParameter, "parent is not a DAG node");
    if (parent != m_world.get() && !parent->type->transform)
        return VStatus(VStatus::kInvalidParameter, "a parent must be a transform: " + parent->name);
    // No cycles: the new parent must not lie below the child.
    for (const auto& path : pathsTo(parent)) {
        // The paths to the parent include the parent itself, so a node is also refused as its own
        // parent. The world's single path is empty and passes.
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
    // A child that loses its last parent moves below the world, so it keeps a path.
    if (child->parents.empty()) {
        child->parents.push_back(m_world.get());
        m_world->children.push_back(child);
    }
    return VStatus::kSuccess;
}

// One path per way down from the world, which itself is not part of it. A shape s below both a and
// b gives {a, s} and {b, s}; a node outside the DAG gives none. The recursion ends because
// reparent refuses cycles.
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
    // Tries ever longer tails until one fits a single path. With s below a and b, "s" fits two
    // paths, so the path through a becomes "a|s".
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
    // A whole path can also be the tail of a longer one: with a below both the world and g, "a|s"
    // fits "g|a|s" too. The leading '|' of the full name settles it.
    return fullPathName(path);
}

// A leading '|' walks down from the world; other texts are matched against the tails of all paths
// to the last named node. On failure path may hold a partial walk, so its content counts only when
// the result is true.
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
    Node* last = findNode(parts.back());
    if (!last) return false;
    int found = 0;
    for (const auto& candidate : pathsTo(last)) {
        // Shorter paths cannot match, and the index computed below would wrap around for them.
        if (candidate.size() < parts.size()) continue;
        bool same = true;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (candidate[candidate.size() - parts.size() + i]->name != parts[i]) same = false;
        }
        if (same) {
            if (++found == 1) path = candidate;
        }
    }
    // An instanced node named without enough of its path fits several paths; that counts as not
    // found rather than picking one.
    if (found != 1) path.clear();
    return found == 1;
}

VMatrix Scene::localMatrix(Node* node) {
    if (!node || !node->type->transform) return VMatrix();
    VStatus s;
    std::string error;
    // Reads three numbers from the named plug. The fallback stands in for all of them when the
    // plug does not resolve or has no value: 0 for offsets and angles, 1 for scale.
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
    // The attribute counts rotation orders from 0 and the enum is one ahead, so order 0 is passed
    // on below as enum value 1.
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
    // The first dot ends the node part, since names hold none; later dots belong to the attribute
    // path. The node part may be a DAG path, as findNode takes both.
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

// Walks the pieces from the outermost attribute named down to the last. plug.indices gets one
// entry per array on the way, outermost first, with -1 where no index is given. plug is changed on
// failure too, so use it only after true.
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
            // An empty "[]", a fraction such as "[2.5]" and a negative index are refused, and the
            // upper bound keeps the conversion to int in range.
            if (!parseNumber(piece.substr(open + 1, piece.size() - open - 2), v) || v < 0 || v != std::floor(v) || v > 2147483647.0) {
                error = "Malformed array index in: " + attrPath;
                return false;
            }
            index = static_cast<int>(v);
        }
        Attribute* found = nullptr;
        if (!at) {
            // The first piece is looked up on the node, later ones among the children of the
            // attribute found before.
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
        // Pushed after the entries for the arrays above, which keeps the order plugName reads them
        // in.
        if (found->array) plug.indices.push_back(index);
        at = found;
    }
    plug.attr = at;
    return at != nullptr;
}

// The counterpart of resolvePlug: builds the text from the attribute chain and hands out
// plug.indices to its arrays in the same order.
std::string Scene::plugName(const PlugAddr& plug, bool withNode, bool longNames) const {
    std::string text = withNode && plug.node ? plug.node->name + "." : "";
    if (!plug.attr) return text;
    auto chain = attributeChain(plug.attr);
    bool anyArray = std::any_of(chain.begin(), chain.end(), [](Attribute* a) { return a->array; });
    size_t k = 0;
    std::string attrText;
    for (Attribute* a : chain) {
        int index = -1;
        // An array takes its entry even when its name is then left without brackets; missing
        // entries count as -1.
        if (a->array) index = k < plug.indices.size() ? plug.indices[k++] : -1;
        // Without arrays in the chain the last attribute's name is enough. With one, the parents
        // are written out as well, as in "a[2].b", because the index belongs to a parent's name.
        if (!anyArray && a != plug.attr) continue;
        if (!attrText.empty()) attrText += '.';
        attrText += longNames ? a->longName : a->shortName;
        if (index >= 0) attrText += "[" + std::to_string(index) + "]";
    }
    return text + attrText;
}


} // namespace vexahost
