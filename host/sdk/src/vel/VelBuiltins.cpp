// The built-in VEL commands of the host.
#include "model/AnimCurve.h"
#include "model/MeshSets.h"
#include "model/Scene.h"
#include "vel/Vel.h"
#include "vel/VelParser.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

namespace vexahost {

namespace {

// Radians in one degree. setAttr and setKeyframe multiply angles by it on the way in, and getAttr
// multiplies by its inverse on the way out, so scripts see degrees while the scene holds radians.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

VStatus fail(const std::string& text) { return VStatus(VStatus::kFailure, text); }
VStatus noObject(const std::string& name) { return fail("No object matches name: " + name); }

// A vector is judged by its first child alone, so its components are expected to share one kind.
// Unit type 1 is the one getAttr reports as doubleAngle.
bool isAngle(const Attribute* a) {
    const Attribute* leaf = a;
    if (a->isVector()) leaf = a->children[0].get();
    return leaf->kind == AttrKind::Unit && leaf->unitType == 1;
}

// The transform above a shape, the node itself otherwise.
Node* listedNode(Node* node, bool shapes) {
    // An instanced shape has several parents, and the first stands for them here. A shape without
    // parents is listed as itself.
    if (!shapes && node->type->shape && !node->parents.empty()) return node->parents.front();
    return node;
}

// The exact type name is tried first, then the abstract kinds. A type name that fits neither
// simply matches nothing, so a misspelled -type gives an empty list and not an error.
bool typeMatches(const Node* node, const std::string& type) {
    if (node->type->name == type) return true;
    // Abstract kinds "light", "shape", "dagNode" and "transform" cover their kinds.
    if (type == "light") return node->hasFn(VFn::kLight);
    if (type == "shape") return node->type->shape;
    if (type == "dagNode") return node->isDag();
    if (type == "transform") return node->type->transform;
    if (type == "shadingEngine") return node->hasFn(VFn::kShadingEngine);
    return false;
}

// The parent is looked up before anything is created, so an unknown -parent fails without leaving
// a new node in the scene.
VStatus createNode(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.size() != 1) return fail("one node type expected");
    Node* parent = nullptr;
    if (call.has("parent")) {
        parent = scene.findNode(call.flag("parent"));
        if (!parent) return noObject(call.flag("parent"));
    }
    VStatus status;
    Node* node = scene.createNode(call.args[0].text, call.flag("name"), parent, status);
    if (!node) return status;
    // The result is read back from the node, so a script gets the name the node really carries
    // even where that differs from the -name it asked for.
    result = VelValue::fromString(node->name);
    return VStatus::kSuccess;
}

// Turns the scene's parse error into a failing status, so callers can return it directly. The plug
// is meaningful only when the status is a success.
VStatus plugArg(Scene& scene, const std::string& text, PlugAddr& plug) {
    std::string error;
    if (!scene.parsePlug(text, plug, error)) return fail(error);
    return VStatus::kSuccess;
}

// The attribute's own kind decides how the values are read: one string, sixteen matrix numbers, or
// up to three numbers. The branches run in that order, and what reaches the end is a number, a
// unit, an enum or a vector.
VStatus setAttr(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    if (call.args.empty()) return fail("no attribute named");
    PlugAddr plug;
    VStatus s = plugArg(scene, call.args[0].text, plug);
    if (!s) return s;
    std::vector<std::string> values;
    // Lists and single words are flattened into one row of values, so three separate numbers and
    // one list of three numbers set a vector in the same way.
    for (size_t i = 1; i < call.args.size(); ++i) {
        if (call.args[i].isList) values.insert(values.end(), call.args[i].list.begin(), call.args[i].list.end());
        else values.push_back(call.args[i].text);
    }
    const Attribute* a = plug.attr;
    std::string name = scene.plugName(plug, true, false);
    if (call.has("lock") && values.empty()) return VStatus::kSuccess;
    if (values.empty()) return fail("no value given for " + name);
    // A Generic attribute is set through its string as well, which mirrors getAttr, where it is
    // read back as a string.
    if ((a->kind == AttrKind::Typed && a->dataType == VFnData::kString) || a->kind == AttrKind::Generic) {
        if (values.size() != 1) return fail("one string expected for " + name);
        return scene.setString(plug, values[0]);
    }
    // The sixteen values are taken row by row: value 6, counted from 0, lands in row 6 / 4 = 1,
    // column 6 % 4 = 2. getAttr lists a matrix in the same order, so its result can be passed back
    // here.
    if (a->kind == AttrKind::Matrix || (a->kind == AttrKind::Typed && a->dataType == VFnData::kMatrix)) {
        if (values.size() != 16) return fail("16 numbers expected for the matrix " + name);
        VMatrix m;
        for (int i = 0; i < 16; ++i) {
            if (!parseNumber(values[static_cast<size_t>(i)], m.m[i / 4][i % 4])) return fail("not a number: " + values[static_cast<size_t>(i)]);
        }
        // The matrix is handed over only after all sixteen values have parsed, so a bad number
        // leaves the attribute as it was.
        return scene.setMatrix(plug, m);
    }
    // Strings and matrices have returned by now. This turns away the other typed data, messages
    // and compounds that are not vectors, so the code below deals with plain numbers only.
    if (a->kind == AttrKind::Typed || a->kind == AttrKind::Message || (a->kind == AttrKind::Compound && !a->isVector()))
        return fail(name + " cannot be set from VEL");
    double numbers[3] = {0, 0, 0};
    // This check must come before the loop, which writes into the three slots of numbers by value
    // index. Fewer values than the attribute has components are let through, and setNumbers is
    // told how many there are.
    if (values.size() > 3) return fail("too many values for " + name);
    for (size_t i = 0; i < values.size(); ++i) {
        // A text that is not a number is looked up among the attribute's field names and replaced
        // by that field's value. For an attribute without a matching field the call fails, and the
        // message counts elements from 1.
        if (!parseNumber(values[i], numbers[i])) {
            // Enum fields may be named.
            bool found = false;
            for (const auto& f : a->fields) {
                if (f.first == values[i]) { numbers[i] = f.second; found = true; }
            }
            if (!found) return fail("Error reading data element number " + std::to_string(i + 1) + ": " + values[i]);
        }
        // Converted value by value after parsing, so 90 typed by the user is stored as about
        // 1.5708.
        if (isAngle(a)) numbers[i] *= kDegree;
    }
    return scene.setNumbers(plug, numbers, static_cast<int>(values.size()));
}

// Answers one of three questions, tried in this order: -size, -type, then the value. The first two
// return before the plug is read, so they do not depend on -time.
VStatus getAttr(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.size() != 1) return fail("one attribute expected");
    PlugAddr plug;
    VStatus s = plugArg(scene, call.args[0].text, plug);
    if (!s) return s;
    const Attribute* a = plug.attr;
    if (call.has("size")) {
        if (!a->array) return fail(call.args[0].text + " is not an array");
        // The world matrices have one element per instance.
        bool perInstance = plug.node->isDag() && (a->longName == "worldMatrix" || a->longName == "worldInverseMatrix");
        // Counts the entries that exist and not the highest index plus one: an array with elements
        // 0 and 5 has size 2. For the world matrices it is the number of paths to the node.
        size_t size = perInstance ? scene.pathsTo(plug.node).size() : scene.elementIndices(plug).size();
        result = VelValue::fromInt(static_cast<long long>(size));
        return VStatus::kSuccess;
    }
    if (call.has("type")) {
        // Indexed directly by numericType, so the order of the names must follow the numeric type
        // codes. An insertion or swap here changes what -type reports for every later entry.
        static const char* kinds[] = {"", "bool", "byte", "char", "short", "short2", "short3", "long", "long2",
                                      "long3", "float", "float2", "float3", "double", "double2", "double3"};
        std::string t = "message";
        // Two or three numbers: the pair or triple of the components' kind.
        std::string vector;
        if (a->isVector()) {
            // The first child speaks for the whole vector, and the number of children picks
            // between the pair and the triple name.
            const Attribute& c = *a->children[0];
            const bool pair = a->children.size() == 2;
            vector = c.kind == AttrKind::Numeric && c.numericType == VFnNumericData::kDouble ? (pair ? "double2" : "double3")
                                                                                           : (pair ? "float2" : "float3");
        }
        // The clamp keeps the index inside the sixteen names of the table: a code below 0 gives
        // the empty name and one above 15 gives double3.
        if (a->kind == AttrKind::Numeric) t = kinds[std::clamp(a->numericType, 0, 15)];
        else if (a->kind == AttrKind::Unit) t = a->unitType == 1 ? "doubleAngle" : a->unitType == 2 ? "doubleLinear" : "time";
        else if (a->kind == AttrKind::Enum) t = "enum";
        else if (a->kind == AttrKind::Typed) t = a->dataType == VFnData::kString ? "string" : "matrix";
        else if (a->kind == AttrKind::Matrix) t = "matrix";
        else if (a->kind == AttrKind::Compound) t = a->isVector() ? vector : "TdataCompound";
        result = VelValue::fromString(t);
        return VStatus::kSuccess;
    }
    // -time is served by moving the scene's own time, reading, and moving it back, so the old time
    // has to be kept first.
    VTime saved = scene.time();
    if (call.has("time")) {
        double t = 0;
        if (!parseNumber(call.flag("time"), t)) return fail("-time needs a number");
        // The number is taken in the scene's current time unit, the same way currentTime reads its
        // argument.
        scene.setTime(VTime(t, saved.unit()));
    }
    Value* v = scene.read(plug, s);
    // The time is restored before the read's result is checked. With the two lines swapped, a
    // failed read would leave the scene at the queried time.
    if (call.has("time")) scene.setTime(saved);
    if (!v) return s;
    // A component's value lives with its vector, so the slot's attribute is asked how many numbers
    // there are when the plug is not itself a component.
    PlugAddr slot = slotOf(plug);
    if ((a->kind == AttrKind::Typed && a->dataType == VFnData::kString) || a->kind == AttrKind::Generic) {
        result = VelValue::fromString(v->s);
    } else if (a->kind == AttrKind::Matrix || a->kind == AttrKind::Typed) {
        result = VelValue{VelValue::kDoubleArray, {}, {}};
        for (auto& row : v->m.m) for (double d : row) result.numbers.push_back(d);
    } else {
        // The inverse of the conversion in setAttr: a stored 1.5708 comes back as about 90.
        // Attributes that are not angles use a factor of 1.
        double scale = isAngle(a) ? 1.0 / kDegree : 1.0;
        // A plug that is one component of a vector reads one number at its own index, so component
        // 1 returns d[1]. A whole vector starts at 0 and returns its full count.
        int count = a->component() >= 0 ? 1 : slot.attr->componentCount();
        int first = std::max(a->component(), 0);
        // These kinds come back to the script as whole numbers when a single value is read.
        // Vectors are returned as doubles whatever the kind of their components.
        bool integral = a->kind == AttrKind::Enum || a->numericType == VFnNumericData::kBoolean ||
                        a->numericType == VFnNumericData::kInt || a->numericType == VFnNumericData::kShort ||
                        a->numericType == VFnNumericData::kByte;
        if (count == 1) {
            double d = v->d[first] * scale;
            result = integral ? VelValue::fromInt(velWholeNumber(d)) : VelValue::fromDouble(d);
        } else {
            result = VelValue{VelValue::kDoubleArray, {}, {}};
            for (int i = 0; i < count; ++i) result.numbers.push_back(v->d[i] * scale);
        }
    }
    return VStatus::kSuccess;
}

// The second plug is parsed only if the first one was, so the status reports the first bad
// argument. -force is passed on to the scene, which settles what happens to a destination already
// in use.
VStatus connectAttr(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    if (call.args.size() != 2) return fail("two attributes expected");
    PlugAddr src, dst;
    VStatus s = plugArg(scene, call.args[0].text, src);
    if (s) s = plugArg(scene, call.args[1].text, dst);
    if (!s) return s;
    std::string error;
    s = scene.connect(src, dst, call.has("force"), error);
    // On failure the scene's explanatory text replaces its bare status, so the script sees why the
    // connection was refused.
    return s ? s : fail(error);
}

VStatus disconnectAttr(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    if (call.args.size() != 2) return fail("two attributes expected");
    PlugAddr src, dst;
    VStatus s = plugArg(scene, call.args[0].text, src);
    if (s) s = plugArg(scene, call.args[1].text, dst);
    if (!s) return s;
    s = scene.disconnect(src, dst);
    // Whatever status disconnect fails with, the script is told that the two plugs, as it wrote
    // them, are not connected.
    return s ? s : fail(call.args[0].text + " is not connected to " + call.args[1].text);
}

// An argument with a dot is taken as a plug and lists that plug's connections. Any other argument
// is a node and lists the connections of all its plugs. The results of several arguments follow
// one another in one list.
VStatus listConnections(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    // The flags name the far end while the variables name the argument's own role: listing
    // destinations means the argument is the source. Both directions are on unless switched off.
    bool asSrc = call.flagBool("destination", true), asDst = call.flagBool("source", true);
    bool plugs = call.flagBool("plugs", false), pairs = call.flagBool("connections", false);
    bool shapes = call.flagBool("shapes", false);
    std::string type = call.flag("type");
    result = VelValue::fromStrings({});
    // The type filter comes before either string is added, so with -connections the result stays
    // in strict pairs: the argument's own plug, then the plug or node at the other end.
    auto emit = [&](const PlugAddr& mine, const PlugAddr& other) {
        if (!type.empty() && !typeMatches(other.node, type)) return;
        if (pairs) result.strings.push_back(scene.plugName(mine, true, true));
        // A shape at the far end is shown as its transform, unless -shapes is on or a -type is
        // given. With a type the matching node itself is shown, so a filter for shapes does not
        // answer with transforms.
        Node* shown = listedNode(other.node, shapes || !type.empty());
        result.strings.push_back(plugs ? scene.plugName(other, true, true) : shown->name);
    };
    for (const VelArg& arg : call.args) {
        if (arg.text.find('.') != std::string::npos) {
            PlugAddr plug;
            std::string error;
            if (!scene.parsePlug(arg.text, plug, error)) return fail(error);
            if (asDst)
                for (const Connection& c : scene.connectionsOf(plug, true, false, true)) emit(c.dst, c.src);
            if (asSrc)
                for (const Connection& c : scene.connectionsOf(plug, false, true, true)) emit(c.src, c.dst);
            continue;
        }
        Node* node = scene.findNode(arg.text);
        if (!node) return noObject(arg.text);
        // A node wired to itself passes both tests, so such a connection is listed twice, once
        // from each end.
        for (const Connection& c : scene.connectionsOf(node)) {
            if (asDst && c.dst.node == node) emit(c.dst, c.src);
            if (asSrc && c.src.node == node) emit(c.src, c.dst);
        }
    }
    return VStatus::kSuccess;
}

// Candidates are gathered from one source, then go through duplicates, types, -noIntermediate and
// the DAG filter in turn. -selection takes precedence over names, and with neither the whole scene
// is listed.
VStatus ls(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    bool longNames = call.has("long");
    std::vector<std::string> types = call.all("type");
    // The shortcut flags join the -type list, and one match is enough. -cameras together with
    // -lights therefore lists both kinds.
    if (call.has("cameras")) types.push_back("camera");
    if (call.has("lights")) types.push_back("light");
    if (call.has("transforms")) types.push_back("transform");
    if (call.has("shapes")) types.push_back("shape");
    // Paths exist only for DAG nodes, so -long implies -dag and other nodes drop out of the
    // result.
    bool dagOnly = call.has("dag") || longNames;
    std::vector<Node*> candidates;
    if (call.has("selection")) {
        for (const auto& item : scene.active.items()) {
            // Selected items that do not resolve to a node are passed over.
            if (Node* n = asNode(item.node)) candidates.push_back(n);
        }
    } else if (call.args.empty()) {
        candidates = scene.nodes();
    } else {
        for (const VelArg& arg : call.args) {
            std::vector<std::string> patterns = arg.isList ? arg.list : std::vector<std::string>{arg.text};
            for (const std::string& p : patterns) {
                for (Node* n : scene.match(p)) candidates.push_back(n);
            }
        }
    }
    result = VelValue::fromStrings({});
    std::vector<Node*> seen;
    for (Node* n : candidates) {
        // Overlapping patterns can match a node more than once. It is kept at its first place, so
        // the order of the candidates survives.
        if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
        seen.push_back(n);
        if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const std::string& t) { return typeMatches(n, t); }))
            continue;
        // A node is dropped only if it has the intermediateObject attribute and that reads as
        // nonzero. Nodes without the attribute stay in the list.
        if (call.has("noIntermediate") && n->isDag()) {
            PlugAddr io;
            std::string error;
            VStatus s;
            if (scene.resolvePlug(n, "intermediateObject", io, error) && scene.number(io, s) != 0) continue;
        }
        // Here one node may give several strings, one for each path to it: a shape under two
        // transforms that are not themselves instanced is listed twice. Without these flags it
        // appears once, by name.
        if (n->isDag() && (longNames || call.has("dag"))) {
            for (const auto& path : scene.pathsTo(n))
                result.strings.push_back(longNames ? scene.fullPathName(path) : scene.partialPathName(path));
        } else if (!dagOnly || n->isDag()) {
            result.strings.push_back(n->name);
        }
    }
    return VStatus::kSuccess;
}

// With -world every argument is a child and the new parent is null. Otherwise the last argument is
// the parent and those before it are the children, which is why the least number of arguments
// differs.
VStatus parent(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    bool world = call.has("world");
    if (call.args.size() < (world ? 1u : 2u)) return fail(world ? "a node expected" : "nodes and a parent expected");
    Node* newParent = nullptr;
    size_t count = call.args.size();
    if (!world) {
        newParent = scene.findNode(call.args.back().text);
        if (!newParent) return noObject(call.args.back().text);
        --count;
    }
    result = VelValue::fromStrings({});
    for (size_t i = 0; i < count; ++i) {
        Node* child = scene.findNode(call.args[i].text);
        if (!child) return noObject(call.args[i].text);
        // The instance counts must be taken before reparent changes them, because shareSets works
        // from the earlier counts once the move is done. Children are handled one at a time, so
        // those moved before a failure stay moved.
        auto before = instanceCounts(scene, child);
        VStatus s = scene.reparent(child, newParent, call.has("addObject"));
        if (!s) return s;
        shareSets(scene, before);
        result.strings.push_back(child->name);
    }
    return VStatus::kSuccess;
}

// Makes a new transform beside the source and adds the source's children under it as well, so both
// transforms hold the same child nodes. Nothing below the transform is duplicated.
VStatus instance(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.size() != 1) return fail("one node expected");
    Node* source = scene.findNode(call.args[0].text);
    if (!source) return noObject(call.args[0].text);
    if (!source->type->transform) return fail(source->name + " is not a transform");
    VStatus status;
    // A source at the top level has the world as its parent, which createNode takes as a null
    // parent. If the source itself is instanced, the copy goes under its first parent. Without
    // -name the source's name is proposed.
    Node* copy = scene.createNode("transform", call.has("name") ? call.flag("name") : source->name, source->parents.front() == scene.world() ? nullptr : source->parents.front(), status);
    if (!copy) return status;
    // The loop walks a copy of the child list, so it stays valid even if reparent changes the
    // original list. Passing true adds a parent to the child and does not take it away from the
    // source.
    for (Node* child : std::vector<Node*>(source->children)) {
        auto before = instanceCounts(scene, child);
        status = scene.reparent(child, copy, true);
        if (!status) return status;
        shareSets(scene, before);
    }
    result = VelValue::fromStrings({copy->name});
    return VStatus::kSuccess;
}

VStatus deleteCmd(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    if (call.args.empty()) return fail("nothing to delete");
    // Names are looked up one by one as their turn comes. A name that an earlier deletion has
    // already removed fails as unknown, and the deletions before it stand.
    for (const VelArg& arg : call.args) {
        Node* n = scene.findNode(arg.text);
        if (!n) return noObject(arg.text);
        if (n->isDefault) return fail("Cannot delete the default node " + n->name);
        VStatus s = scene.deleteNode(n);
        if (!s) return s;
    }
    return VStatus::kSuccess;
}

// The new name is read back from the node after the rename, so the script learns the name actually
// given.
VStatus renameCmd(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.size() != 2) return fail("a node and a new name expected");
    Node* n = scene.findNode(call.args[0].text);
    if (!n) return noObject(call.args[0].text);
    VStatus s = scene.rename(n, call.args[1].text);
    if (!s) return s;
    result = VelValue::fromString(n->name);
    return s;
}

VStatus select(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    if (call.has("clear")) {
        (void)scene.active.clear();
        return VStatus::kSuccess;
    }
    // The names are first collected into a separate list, so an unknown name fails before the
    // active selection has been touched.
    VSelectionList list;
    for (const VelArg& arg : call.args) {
        std::vector<std::string> names = arg.isList ? arg.list : std::vector<std::string>{arg.text};
        for (const std::string& name : names) {
            VStatus s = list.add(name);
            if (!s) return noObject(name);
        }
    }
    if (call.has("deselect")) {
        VSelectionList kept;
        // The kept selection is built from the items whose node is not in the list, in their old
        // order. The match is by node, so the path a name was given by plays no part.
        for (const auto& item : scene.active.items()) {
            if (!list.hasItem(item.node)) (void)kept.add(item.node);
        }
        scene.active = kept;
    } else if (call.has("add")) {
        // DAG items are added by path to keep the instance that was meant, while other nodes have
        // no path and are added as themselves.
        for (const auto& item : list.items()) {
            if (item.isDag) (void)scene.active.add(item.path, true);
            else (void)scene.active.add(item.node, true);
        }
    } else {
        // Replacing is the default and needs no flag. Without names the list is empty, so a bare
        // select clears the selection.
        scene.active = list;
    }
    return VStatus::kSuccess;
}

// The flags are tried in a fixed order: adding, -remove, -isMember, -query, and last the creation
// of a new set. The first one present does its work and returns, so one call performs one action.
VStatus sets(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    std::vector<std::string> members;
    for (const VelArg& arg : call.args) {
        if (arg.isList) members.insert(members.end(), arg.list.begin(), arg.list.end());
        else members.push_back(arg.text);
    }
    // Resolves a set's name and makes sure the node really is a set, because the branches below
    // wrap it in VFnSet or hand it to the membership helpers.
    auto setNamed = [&](const std::string& name, Node*& set) -> VStatus {
        set = scene.findNode(name);
        if (!set) return noObject(name);
        if (!set->hasFn(VFn::kSet)) return fail(name + " is not a set");
        return VStatus::kSuccess;
    };
    Node* set = nullptr;
    // A member named by a path is that instance; a name is every instance.
    auto named = [&](const std::string& m, Node*& node, int& instance) -> VStatus {
        // -1 stands for every instance of the node.
        instance = -1;
        std::vector<Node*> path;
        if (m.find('|') != std::string::npos && scene.findPath(m, path)) {
            node = path.back();
            auto all = scene.pathsTo(node);
            // The instance is the position of the named path among all paths to the node: the
            // second of three paths gives 1. A node with a single path keeps -1, as there is
            // nothing to tell apart.
            if (all.size() > 1) instance = static_cast<int>(std::find(all.begin(), all.end(), path) - all.begin());
            return VStatus::kSuccess;
        }
        node = scene.findNode(m);
        return node ? VStatus() : noObject(m);
    };
    const char* addFlags[] = {"include", "forceElement", "add"};
    for (const char* f : addFlags) {
        if (!call.has(f)) continue;
        VStatus s = setNamed(call.flag(f), set);
        if (!s) return s;
        // Only -forceElement passes force on. -include and -add do the same work without it.
        bool force = std::string(f) == "forceElement";
        for (const std::string& m : members) {
            // Face components have their own route, since named would look up the whole text as a
            // node name.
            if (isComponent(m, "f")) {
                s = addFaceMember(scene, set, m, force);
                if (!s) return s;
                continue;
            }
            Node* node = nullptr;
            int instance = -1;
            if (!(s = named(m, node, instance))) return s;
            // Membership sets record single instances and heed force. Other sets hold whole nodes,
            // so the instance and force are not used for them.
            s = isMembershipSet(set) ? addSetMember(scene, set, node, instance, force) : VFnSet(set->object()).addMember(node->object());
            if (!s) return s;
        }
        return VStatus::kSuccess;
    }
    if (call.has("remove")) {
        VStatus s = setNamed(call.flag("remove"), set);
        if (!s) return s;
        for (const std::string& m : members) {
            Node* node = nullptr;
            int instance = -1;
            if (!(s = named(m, node, instance))) return s;
            // The outcome of the removal is dropped on purpose of this branch's contract: taking
            // out something that is not a member still succeeds, while an unknown name fails.
            if (isMembershipSet(set)) (void)removeSetMember(scene, set, node, instance);
            else (void)VFnSet(set->object()).removeMember(node->object());
        }
        return VStatus::kSuccess;
    }
    if (call.has("isMember")) {
        VStatus s = setNamed(call.flag("isMember"), set);
        if (!s) return s;
        // Without members the answer is 0, not the 1 that an empty "all of them" would give.
        bool all = !members.empty();
        for (const std::string& m : members) {
            Node* n = scene.findNode(m);
            if (!n) return noObject(m);
            // Once one member is missing the test is skipped, but the loop goes on, so an unknown
            // name later in the list still fails the call.
            all = all && VFnSet(set->object()).isMember(n->object());
        }
        result = VelValue::fromInt(all ? 1 : 0);
        return VStatus::kSuccess;
    }
    if (call.has("query")) {
        // With -query the single argument is the set itself, not a member.
        if (members.size() != 1) return fail("one set expected");
        VStatus s = setNamed(members[0], set);
        if (!s) return s;
        result = VelValue::fromStrings({});
        auto add = [&](const std::string& text) {
            // Several members can give the same text, as when every instance of a node belongs to
            // the set. The first one is kept and the order stays.
            if (std::find(result.strings.begin(), result.strings.end(), text) == result.strings.end()) result.strings.push_back(text);
        };
        if (!isMembershipSet(set)) {
            for (const VObject& m : set->members) {
                if (Node* n = asNode(m)) add(n->name);
            }
            return VStatus::kSuccess;
        }
        // A node whose every instance is a member comes by name, a single
        // instance by its path, faces as components.
        std::vector<SetMember> all = setMembers(scene, set);
        for (const SetMember& m : all) {
            auto paths = m.instance >= 0 ? scene.pathsTo(m.node) : std::vector<std::vector<Node*>>{};
            size_t whole = 0;
            // Counts how many instances of this member's node are in the set as a whole, leaving
            // out entries that cover only a group of faces.
            for (const SetMember& o : all) whole += o.node == m.node && o.group < 0 && o.instance >= 0 ? 1 : 0;
            // With two instances, both in whole, the count is 2 of 2, so the plain name is used
            // and add drops the second copy. With one in, 1 is less than 2 and its path is used.
            // Face entries of an instanced node use the path in either case. A negative instance
            // has no paths, so the first test stops it before the cast.
            bool byPath = paths.size() > 1 && static_cast<size_t>(m.instance) < paths.size() &&
                          (m.group >= 0 || whole < paths.size());
            std::string name = byPath ? scene.partialPathName(paths[static_cast<size_t>(m.instance)]) : m.node->name;
            if (m.group < 0) {
                add(name);
                continue;
            }
            std::vector<int> faces = m.faces;
            // The loop below joins only neighbours, so the faces must be in ascending order or one
            // run would be split into pieces.
            std::sort(faces.begin(), faces.end());
            // Each pass writes one run of consecutive faces: 0, 1, 2, 5 become f[0:2] and f[5].
            // Setting i to j + 1 steps past the whole run.
            for (size_t i = 0; i < faces.size();) {
                size_t j = i;
                while (j + 1 < faces.size() && faces[j + 1] == faces[j] + 1) ++j;
                add(name + ".f[" + std::to_string(faces[i]) + (j > i ? ":" + std::to_string(faces[j]) : "") + "]");
                i = j + 1;
            }
        }
        return VStatus::kSuccess;
    }
    bool renderable = call.flagBool("renderable", false);
    VStatus status;
    // Reached when no other action was asked for. -renderable decides both the node type and the
    // name proposed when -name is absent.
    Node* created = scene.createNode(renderable ? "shadingEngine" : "objectSet",
                                     call.has("name") ? call.flag("name") : (renderable ? "shadingEngine1" : "set1"), nullptr, status);
    if (!created) return status;
    if (!call.has("empty")) {
        for (const std::string& m : members) {
            Node* node = nullptr;
            int instance = -1;
            // For a face component the member is added right here and node stays null, so the next
            // line has nothing to do. For other members this only resolves the name and the next
            // line adds it.
            VStatus s = isComponent(m, "f") ? addFaceMember(scene, created, m, false) : named(m, node, instance);
            if (s && node) s = addSetMember(scene, created, node, instance, false);
            // A member that cannot be added takes the new set down with it, so a failing call
            // leaves no half-filled set behind. The member's own error is returned.
            if (!s) {
                (void)scene.deleteNode(created);
                return s;
            }
        }
    }
    result = VelValue::fromString(created->name);
    return VStatus::kSuccess;
}

VStatus listRelatives(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    bool fullPath = call.has("fullPath") || call.has("path");
    std::string type = call.flag("type");
    result = VelValue::fromStrings({});
    // Duplicates are judged by the text that is returned. By name, a node reached along several
    // paths appears once; with paths, each differing path is kept.
    auto add = [&](Node* n, const std::vector<Node*>& path) {
        if (!type.empty() && !typeMatches(n, type)) return;
        if (call.has("shapes") && !n->type->shape) return;
        std::string text = fullPath ? scene.fullPathName(path) : n->name;
        if (std::find(result.strings.begin(), result.strings.end(), text) == result.strings.end())
            result.strings.push_back(text);
    };
    for (const VelArg& arg : call.args) {
        std::vector<Node*> path;
        Node* node = scene.findNode(arg.text);
        if (!node) return noObject(arg.text);
        // Nodes outside the DAG have no relatives, so they add nothing and raise no error.
        if (!node->isDag()) continue;
        auto paths = scene.pathsTo(node);
        // A name given as a path narrows the search to that instance, so the children's paths run
        // through it. Otherwise the first path to the node is used below.
        if (arg.text.find('|') != std::string::npos && scene.findPath(arg.text, path)) paths = {path};
        if (call.has("parent") || call.has("allParents")) {
            // -parent looks at the first parent only, -allParents at each of them. The second loop
            // condition covers a node without parents.
            size_t count = call.has("allParents") ? node->parents.size() : 1;
            for (size_t i = 0; i < count && i < node->parents.size(); ++i) {
                Node* p = node->parents[i];
                // The world is the root that holds the top-level nodes and is not reported as a
                // parent.
                if (p == scene.world()) continue;
                auto ppaths = scene.pathsTo(p);
                add(p, ppaths.empty() ? std::vector<Node*>{p} : ppaths.front());
            }
            continue;
        }
        std::vector<std::pair<Node*, std::vector<Node*>>> stack;
        for (Node* c : node->children) {
            auto p = paths.front();
            p.push_back(c);
            stack.emplace_back(c, p);
        }
        // Entries are taken from the front and children are appended at the back, so despite its
        // name this is a queue: all children come before the first grandchild.
        while (!stack.empty()) {
            // The entry is copied out before erase, which would leave a reference to it dangling.
            auto [n, p] = stack.front();
            stack.erase(stack.begin());
            // The filters in add affect only what is listed. The children of a node that was
            // filtered out are still visited, so a shape is found below transforms that do not
            // match.
            add(n, p);
            if (call.has("allDescendents")) {
                for (Node* c : n->children) {
                    auto q = p;
                    q.push_back(c);
                    stack.emplace_back(c, q);
                }
            }
        }
    }
    return VStatus::kSuccess;
}

VStatus objExists(Vel& vel, const VelCall& call, VelValue& result) {
    if (call.args.size() != 1) return fail("one name expected");
    Scene& scene = vel.scene();
    const std::string& name = call.args[0].text;
    bool exists = false;
    // A dot means the attribute must exist too and not just its node. An unknown name is a valid
    // question here and answers 0.
    if (name.find('.') != std::string::npos) {
        PlugAddr plug;
        std::string error;
        exists = scene.parsePlug(name, plug, error);
    } else {
        exists = scene.findNode(name) != nullptr;
    }
    result = VelValue::fromInt(exists ? 1 : 0);
    return VStatus::kSuccess;
}

VStatus nodeType(Vel& vel, const VelCall& call, VelValue& result) {
    if (call.args.size() != 1) return fail("one name expected");
    // Cuts the text at the first dot, so a plug answers with the type of its node. Without a dot,
    // find gives npos and the whole text is kept.
    std::string name = call.args[0].text.substr(0, call.args[0].text.find('.'));
    Node* n = vel.scene().findNode(name);
    if (!n) return noObject(call.args[0].text);
    result = VelValue::fromString(n->type->name);
    return VStatus::kSuccess;
}

VStatus attributeExists(Vel& vel, const VelCall& call, VelValue& result) {
    if (call.args.size() != 2) return fail("an attribute and a node expected");
    Node* n = vel.scene().findNode(call.args[1].text);
    // The attribute comes first and the node second. A missing node answers 0, and the test on n
    // keeps findAttribute from being called through a null pointer.
    result = VelValue::fromInt(n && n->findAttribute(call.args[0].text) ? 1 : 0);
    return VStatus::kSuccess;
}

VStatus currentTime(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.has("query")) {
        if (!call.args.empty()) return fail("no value with -query");
        result = VelValue::fromDouble(scene.time().value());
        return VStatus::kSuccess;
    }
    if (call.args.size() != 1) return fail("one time expected");
    double t = 0;
    if (!parseNumber(call.args[0].text, t)) return fail("not a time: " + call.args[0].text);
    // Only the number changes; the scene's time unit is kept.
    scene.setTime(VTime(t, scene.time().unit()));
    result = VelValue::fromDouble(t);
    return VStatus::kSuccess;
}

// Returns a reference to one string shared by the whole process, and workspace assigns through it.
// It starts as the current folder on first use. It must end in a slash, because names are appended
// to it directly; if the current folder cannot be found, it becomes a single slash.
std::string& workspaceRoot() {
    static std::string root;
    if (root.empty()) {
        std::error_code ec;
        root = std::filesystem::current_path(ec).string();
        if (root.empty() || root.back() != '/') root += '/';
    }
    return root;
}

VStatus workspace(Vel&, const VelCall& call, VelValue& result) {
    if (call.has("openWorkspace")) {
        std::string dir = call.flag("openWorkspace");
        if (dir.empty()) return fail("-openWorkspace needs a folder");
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) return fail("Workspace not found: " + dir);
        // Adds the closing slash that workspaceRoot promises, unless the folder was given with
        // one. The folder has been checked by now, so a wrong path leaves the old root in place.
        workspaceRoot() = dir.back() == '/' ? dir : dir + "/";
        return VStatus::kSuccess;
    }
    if (call.has("expandName")) {
        std::string name = call.flag("expandName");
        // Absolute names pass unchanged and others are put behind the root: with the root /work/,
        // images/a.tif becomes /work/images/a.tif. The result need not exist, and an empty name
        // gives the root itself.
        std::string full = !name.empty() && name[0] == '/' ? name : workspaceRoot() + name;
        result = VelValue::fromStrings({full});
        return VStatus::kSuccess;
    }
    if (call.has("rootDirectory") || call.has("query")) {
        result = VelValue::fromString(workspaceRoot());
        return VStatus::kSuccess;
    }
    return fail("no action given");
}

// Names the scene file (what VFileIO::currentFile answers); nothing is written.
VStatus file(Vel& vel, const VelCall& call, VelValue& result) {
    if (!call.has("rename")) return fail("no action given");
    if (!call.args.empty()) return fail("no object expected");
    const std::string path = call.flag("rename");
    if (path.empty()) return fail("-rename needs a file name");
    vel.scene().state.sceneFile = path;
    result = VelValue::fromString(path);
    return VStatus::kSuccess;
}

// A file operation that does not work answers 0 with a successful status; only a wrong call fails.
// The error_code overloads report filesystem errors in ec instead of throwing.
VStatus sysFile(Vel&, const VelCall& call, VelValue& result) {
    if (call.args.size() != 1 || call.args[0].text.empty()) return fail("one path expected");
    const std::string& path = call.args[0].text;
    std::error_code ec;
    bool ok = false;
    if (call.has("makeDir")) {
        std::filesystem::create_directories(path, ec);
        // Success is judged by the folder being there afterwards, because create_directories
        // returns false for a folder that already existed.
        ok = std::filesystem::is_directory(path, ec);
    } else if (call.has("delete")) {
        // Only regular files are removed. For a folder or a missing path the first test is false,
        // so remove is not reached and the answer is 0.
        ok = std::filesystem::is_regular_file(path, ec) && std::filesystem::remove(path, ec);
    } else if (call.has("rename")) {
        std::filesystem::rename(path, call.flag("rename"), ec);
        ok = !ec;
    } else {
        return fail("no action given");
    }
    result = VelValue::fromInt(ok ? 1 : 0);
    return VStatus::kSuccess;
}

VStatus editRenderLayerGlobals(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    // The query is answered first, because currentRenderLayer is declared without a value under
    // -query and its text would be empty further down.
    if (call.has("query")) {
        result = VelValue::fromString(scene.currentRenderLayer);
        return VStatus::kSuccess;
    }
    if (!call.has("currentRenderLayer")) return fail("no action given");
    std::string name = call.flag("currentRenderLayer");
    Node* layer = scene.findNode(name);
    // The name must belong to an existing node of exactly the type renderLayer, so the stored
    // current layer names a real layer at the time it is set.
    if (!layer || layer->type->name != "renderLayer") return fail("No render layer named " + name);
    scene.currentRenderLayer = name;
    return VStatus::kSuccess;
}

VStatus createRenderLayer(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    // Members are checked first, so a failing call leaves no layer behind.
    for (const VelArg& arg : call.args) {
        if (!scene.findNode(arg.text)) return noObject(arg.text);
    }
    VStatus status;
    Node* layer = scene.createNode("renderLayer", call.has("name") ? call.flag("name") : "layer1", nullptr, status);
    if (!layer) return status;
    PlugAddr src, dst;
    std::string error;
    Node* manager = scene.findNode("renderLayerManager");
    // The identification comes from a connection to the manager. Without a manager node the layer
    // is still created, just not connected.
    if (manager && scene.resolvePlug(manager, "renderLayerId", src, error)) {
        auto used = scene.elementIndices(src);
        // The new element goes one past the last index in use, so gaps are not refilled: after 0,
        // 1 and 4 comes 5. The first layer gets 0.
        src.indices = {used.empty() ? 0 : used.back() + 1};
        if (scene.resolvePlug(layer, "identification", dst, error)) (void)scene.connect(src, dst, true, error);
    }
    VFnSet fn(layer->object());
    // The lookup is dereferenced directly, which relies on the loop at the top having found each
    // of these names.
    for (const VelArg& arg : call.args) (void)fn.addMember(scene.findNode(arg.text)->object());
    result = VelValue::fromString(layer->name);
    return VStatus::kSuccess;
}

VStatus hardware(Vel&, const VelCall& call, VelValue& result) {
    if (!call.has("numberOfProcessors")) return fail("no query given");
    // hardware_concurrency may return 0 when the number is not known, so the answer is raised to
    // at least 1.
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    result = VelValue::fromStrings({std::to_string(n)});
    return VStatus::kSuccess;
}

// The plugs of a node a key command names: -attribute ones, else every
// keyable number (the children of vectors one by one).
VStatus keyedPlugs(Scene& scene, const VelArg& arg, const VelCall& call, std::vector<PlugAddr>& plugs) {
    // A text with a dot already names its attribute, so -attribute is not consulted for it.
    if (arg.text.find('.') != std::string::npos) {
        PlugAddr plug;
        VStatus s = plugArg(scene, arg.text, plug);
        if (s) plugs.push_back(plug);
        return s;
    }
    Node* n = scene.findNode(arg.text);
    if (!n) return noObject(arg.text);
    std::vector<std::string> names = call.all("attribute");
    if (names.empty()) {
        for (Attribute* a : n->allAttributes()) {
            bool leaf = a->kind == AttrKind::Numeric || a->kind == AttrKind::Unit || a->kind == AttrKind::Enum;
            // Vectors are left out because their children turn up in the same walk as attributes
            // of their own. Attributes inside arrays are left out because a bare name carries no
            // element index.
            if (a->keyable && leaf && !a->isVector() && arrayDepth(a) == 0) names.push_back(a->longName);
        }
    }
    for (const std::string& name : names) {
        PlugAddr plug;
        std::string error;
        if (!scene.resolvePlug(n, name, plug, error)) return fail("No attribute '" + name + "' on " + n->name);
        plugs.push_back(plug);
    }
    return VStatus::kSuccess;
}

VStatus keyframe(Vel& vel, const VelCall& call, VelValue& result) {
    if (!call.has("query") || !call.has("keyframeCount")) return fail("only -query -keyframeCount is available");
    if (call.args.size() != 1) return fail("one object expected");
    Scene& scene = vel.scene();
    // An optional "start:end" range, ends included.
    double from = -HUGE_VAL, to = HUGE_VAL;
    // Without -time the range stays unbounded at both ends, so each key counts.
    if (call.has("time")) {
        std::string range = call.flag("time");
        size_t colon = range.find(':');
        // A single time serves as both ends: 5 gives from 5 to 5 and counts keys at exactly 5,
        // while 1:10 is split at the colon. With no colon, substr up to npos yields the whole
        // text.
        if (!parseNumber(range.substr(0, colon), from) ||
            !parseNumber(colon == std::string::npos ? range : range.substr(colon + 1), to))
            return fail("-time needs a time or a range start:end, not " + range);
    }
    std::vector<PlugAddr> plugs;
    VStatus s = keyedPlugs(scene, call.args[0], call, plugs);
    if (!s) return s;
    long long count = 0;
    for (const PlugAddr& plug : plugs) {
        PlugAddr src;
        // A plug with no incoming connection, or one fed by something other than an animation
        // curve, adds nothing to the count.
        if (!scene.sourceOf(plug, src) || !isAnimCurve(src.node)) continue;
        for (const AnimKey& key : curveKeys(scene, src.node)) count += key.time >= from && key.time <= to ? 1 : 0;
    }
    result = VelValue::fromInt(count);
    return VStatus::kSuccess;
}

VStatus setKeyframe(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.empty()) return fail("an object to key expected");
    // An absent flag means linear. Each side is stored as a single flat or not flat choice, so
    // other tangent names are refused instead of being replaced.
    auto tangent = [&](const char* flag, bool& flat) -> VStatus {
        std::string t = call.has(flag) ? call.flag(flag) : "linear";
        if (t != "linear" && t != "flat") return fail("tangent type " + t + " is not available (linear, flat)");
        flat = t == "flat";
        return VStatus::kSuccess;
    };
    AnimKey key;
    VStatus s = tangent("inTangentType", key.flatIn);
    if (s) s = tangent("outTangentType", key.flatOut);
    if (!s) return s;
    std::vector<double> times;
    // -time may be given several times, and each use adds a key time. With none, the key goes to
    // the current time.
    for (const std::string& t : call.all("time")) {
        double v = 0;
        if (!parseNumber(t, v)) return fail("not a time: " + t);
        times.push_back(v);
    }
    if (times.empty()) times.push_back(scene.time().value());
    double value = 0;
    if (call.has("value") && !parseNumber(call.flag("value"), value)) return fail("not a value: " + call.flag("value"));
    std::vector<PlugAddr> plugs;
    // The plugs of all objects are collected before the first key is set, so an unknown object or
    // attribute fails without any key written.
    for (const VelArg& arg : call.args) {
        s = keyedPlugs(scene, arg, call, plugs);
        if (!s) return s;
    }
    long long keys = 0;
    for (const PlugAddr& plug : plugs) {
        // Values are given as the user sees them: angles in degrees.
        double v = value * (isAngle(plug.attr) ? kDegree : 1.0);
        if (!call.has("value")) {
            // Without -value the plug's present value is keyed. It already is in the scene's own
            // units, so it replaces v without the conversion from degrees.
            v = scene.number(plug, s);
            if (!s) return s;
        }
        // Checked before curveFor, so a value the enum does not accept is refused before a curve
        // is asked for.
        s = scene.checkEnum(plug, v);
        if (!s) return s;
        std::string error;
        Node* curve = curveFor(scene, plug, error);
        if (!curve) return fail(error);
        for (double t : times) {
            key.time = t;
            key.value = v;
            if (!(s = setKey(scene, curve, key))) return s;
            // Counts each plug at each time: three plugs keyed at two times answer 6.
            ++keys;
        }
    }
    result = VelValue::fromInt(keys);
    return VStatus::kSuccess;
}

VStatus playbackOptions(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.has("query")) {
        if (!call.has("minTime") && !call.has("maxTime")) return fail("-query needs -minTime or -maxTime");
        // If both flags are given with -query, the start of the range is the one returned.
        result = VelValue::fromDouble(call.has("minTime") ? scene.playbackMin : scene.playbackMax);
        return VStatus::kSuccess;
    }
    // Both ends start from the present range and are compared only after both flags have been
    // read. From 1 to 24, setting 100 and 200 in one call works, while setting the start to 100
    // alone fails because 100 lies after 24. Nothing is stored until the check has passed.
    double lo = scene.playbackMin, hi = scene.playbackMax;
    if (call.has("minTime") && !parseNumber(call.flag("minTime"), lo)) return fail("not a time: " + call.flag("minTime"));
    if (call.has("maxTime") && !parseNumber(call.flag("maxTime"), hi)) return fail("not a time: " + call.flag("maxTime"));
    if (lo > hi) return fail("the range's start " + call.flag("minTime") + " lies after its end");
    scene.playbackMin = lo;
    scene.playbackMax = hi;
    return VStatus::kSuccess;
}

VStatus currentUnit(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    static const std::pair<const char*, int> kUnits[] = {{"game", VTime::kGames}, {"film", VTime::kFilm},
                                                         {"pal", VTime::kPALFrame}, {"ntsc", VTime::kNTSCFrame},
                                                         {"hour", VTime::kHours}, {"min", VTime::kMinutes},
                                                         {"sec", VTime::kSeconds}, {"millisec", VTime::kMilliseconds}};
    if (!call.has("time")) return fail("only -time is available");
    if (call.has("query")) {
        // The unit's name is found by its code. A scene unit that is not in the table leaves the
        // result as it was passed in.
        for (const auto& u : kUnits) {
            if (u.second == scene.time().unit()) result = VelValue::fromString(u.first);
        }
        return VStatus::kSuccess;
    }
    std::string name = call.flag("time");
    // The time is converted into the new unit, not relabelled: two seconds in, film frame 48
    // becomes PAL frame 50.
    for (const auto& u : kUnits) {
        if (name != u.first) continue;
        // The moment stays; its frame number follows the unit.
        scene.setTime(VTime(scene.time().as(u.second), u.second));
        result = VelValue::fromString(name);
        return VStatus::kSuccess;
    }
    return fail("unknown time unit " + name + " (game, film, pal, ntsc, hour, min, sec, millisec)");
}

// Only the cancel query: the host shows no progress window.
VStatus progressWindow(Vel& vel, const VelCall& call, VelValue& result) {
    if (!call.has("query") || !call.has("isCancelled")) return fail("only -query -isCancelled is available");
    Scene& scene = vel.scene();
    // Each query counts as one poll and is counted before the comparison. With progressCancelAfter
    // at 3, the first two polls answer 0 and the third and later ones answer 1. At 0 the answer
    // stays 0.
    ++scene.state.progressPolls;
    bool cancelled = scene.state.progressCancelAfter > 0 && scene.state.progressPolls >= scene.state.progressCancelAfter;
    result = VelValue::fromInt(cancelled ? 1 : 0);
    return VStatus::kSuccess;
}

VStatus print(Vel& vel, const VelCall& call, VelValue&) {
    std::string text;
    // The arguments are joined with nothing between them and no line end is added, so a script
    // supplies its own spaces.
    for (const VelArg& a : call.args) text += a.text;
    vel.scene().message(HostMessage::kInfo, text);
    return VStatus::kSuccess;
}

VStatus source(Vel& vel, const VelCall& call, VelValue& result) {
    if (call.args.size() != 1) return fail("one file expected");
    return vel.runFile(call.args[0].text, result);
}

VStatus eval(Vel& vel, const VelCall& call, VelValue& result) {
    std::string text;
    // The arguments are joined with single spaces into one text, which is then parsed as a whole.
    // A command may therefore be split over several arguments.
    for (const VelArg& a : call.args) text += (text.empty() ? "" : " ") + a.text;
    return vel.run(text, result);
}

VStatus addAttr(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    if (call.args.size() != 1) return fail("one node expected");
    Node* n = scene.findNode(call.args[0].text);
    if (!n) return noObject(call.args[0].text);
    std::string longName = call.flag("longName");
    if (longName.empty()) return fail("-longName is required");
    std::string shortName = call.has("shortName") ? call.flag("shortName") : longName;
    VFnDependencyNode fn(n->object());
    VObject attr;
    VStatus s;
    // -dataType wins when both kinds of type are given. With neither, type is empty, which the
    // table below maps to double.
    std::string type = call.has("dataType") ? call.flag("dataType") : call.flag("attributeType");
    if (call.has("dataType")) {
        if (type != "string" && type != "matrix") return fail("unknown data type: " + type);
        VFnTypedAttribute t;
        attr = t.create(longName, shortName, type == "string" ? VFnData::kString : VFnData::kMatrix, VObject::kNullObj, &s);
    } else if (type == "message") {
        VFnMessageAttribute m;
        attr = m.create(longName, shortName, &s);
    } else {
        // The empty name at the end is the default for a call without any type. A name missing
        // from the table leaves numeric at -1 and is refused before an attribute is created.
        static const std::pair<const char*, int> kinds[] = {{"bool", VFnNumericData::kBoolean}, {"long", VFnNumericData::kInt},
                                                            {"short", VFnNumericData::kShort}, {"float", VFnNumericData::kFloat},
                                                            {"double", VFnNumericData::kDouble}, {"", VFnNumericData::kDouble}};
        int numeric = -1;
        for (const auto& k : kinds) {
            if (type == k.first) numeric = k.second;
        }
        if (numeric < 0) return fail("unknown attribute type: " + type);
        double dv = 0;
        if (call.has("defaultValue") && !parseNumber(call.flag("defaultValue"), dv)) return fail("-defaultValue needs a number");
        VFnNumericAttribute num;
        attr = num.create(longName, shortName, numeric, dv, &s);
        double v = 0;
        if (call.has("minValue") && parseNumber(call.flag("minValue"), v)) (void)num.setMin(v);
        if (call.has("maxValue") && parseNumber(call.flag("maxValue"), v)) (void)num.setMax(v);
    }
    // s was filled in by whichever create call ran, so one check serves the three kinds of
    // attribute.
    if (!s) return s;
    return fn.addAttribute(attr);
}

} // namespace

// Registers the commands with the flags the parser accepts for them. The functions ask for flags
// by the long name, the part after the slash, so a changed long name must be changed in the
// function too.
void addVelBuiltins(Vel& vel) {
    vel.addBuiltin("createNode", createNode, {"n/name:1", "p/parent:1", "ss/skipSelect"});
    // Here -type takes a value, while for getAttr it is a bare switch. The argument count belongs
    // to the command's own entry, not to the flag's name.
    vel.addBuiltin("setAttr", setAttr, {"type/type:1", "l/lock:?", "k/keyable:?"});
    vel.addBuiltin("getAttr", getAttr, {"t/time:1", "type/type", "s/size"});
    vel.addBuiltin("connectAttr", connectAttr, {"f/force"});
    vel.addBuiltin("disconnectAttr", disconnectAttr, {});
    vel.addBuiltin("listConnections", listConnections,
                   {"s/source:?", "d/destination:?", "p/plugs:?", "c/connections:?", "t/type:1", "sh/shapes:?"});
    vel.addBuiltin("ls", ls, {"type/type:1", "l/long", "ca/cameras", "lt/lights", "tr/transforms", "s/shapes",
                              "sl/selection", "ni/noIntermediate", "ut/untemplated", "dag/dag"});
    vel.addBuiltin("parent", parent, {"w/world", "r/relative", "add/addObject", "s/shape"});
    vel.addBuiltin("instance", instance, {"n/name:1"});
    vel.addBuiltin("delete", deleteCmd, {});
    vel.addBuiltin("rename", renameCmd, {});
    vel.addBuiltin("select", select, {"r/replace", "add/add", "d/deselect", "cl/clear", "ne/noExpand"});
    vel.addBuiltin("sets", sets, {"n/name:1", "in/include:1", "fe/forceElement:1", "add/add:1", "rm/remove:1",
                                  "ims/isMember:1", "em/empty", "r/renderable:?", "nss/noSurfaceShader:?", "q/query",
                                  "e/edit"});
    vel.addBuiltin("listRelatives", listRelatives, {"ap/allParents", "p/parent", "c/children", "s/shapes",
                                                    "f/fullPath", "pa/path", "ad/allDescendents", "type/type:1"});
    vel.addBuiltin("objExists", objExists, {});
    vel.addBuiltin("nodeType", nodeType, {});
    vel.addBuiltin("attributeExists", attributeExists, {});
    vel.addBuiltin("currentTime", currentTime, {"q/query", "e/edit", "u/update:?"});
    vel.addBuiltin("workspace", workspace, {"q/query", "rd/rootDirectory", "en/expandName:1", "o/openWorkspace:1"});
    vel.addBuiltin("file", file, {"rn/rename:1"});
    vel.addBuiltin("sysFile", sysFile, {"md/makeDir", "del/delete", "ren/rename:1"});
    // The 1q lets one flag serve both directions: it takes a layer name when setting and no value
    // together with -query.
    vel.addBuiltin("editRenderLayerGlobals", editRenderLayerGlobals, {"crl/currentRenderLayer:1q", "q/query"});
    vel.addBuiltin("createRenderLayer", createRenderLayer, {"n/name:1"});
    vel.addBuiltin("hardware", hardware, {"npr/numberOfProcessors"});
    vel.addBuiltin("keyframe", keyframe, {"t/time:1", "at/attribute:1", "q/query", "kc/keyframeCount"});
    vel.addBuiltin("setKeyframe", setKeyframe, {"t/time:1", "v/value:1", "at/attribute:1", "itt/inTangentType:1",
                                                "ott/outTangentType:1"});
    vel.addBuiltin("playbackOptions", playbackOptions, {"min/minTime:1q", "max/maxTime:1q", "q/query"});
    vel.addBuiltin("currentUnit", currentUnit, {"t/time:1q", "q/query"});
    vel.addBuiltin("progressWindow", progressWindow, {"q/query", "ic/isCancelled"});
    vel.addBuiltin("print", print, {});
    vel.addBuiltin("source", source, {});
    vel.addBuiltin("sourceFile", source, {});
    vel.addBuiltin("eval", eval, {});
    vel.addBuiltin("addAttr", addAttr, {"ln/longName:1", "sn/shortName:1", "at/attributeType:1", "dt/dataType:1",
                                        "dv/defaultValue:1", "min/minValue:1", "max/maxValue:1"});
    addVelGeometryBuiltins(vel);
}

} // namespace vexahost
