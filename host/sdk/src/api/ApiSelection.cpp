// Selection lists, their iterator and the set function set.
#include "api/HostSession.h"
#include "model/MeshSets.h"

#include <algorithm>

using namespace vexahost;

namespace {

// Gives the first path to a node. For an instanced node this stands for one of several paths, so
// callers that need a certain instance must pass a path themselves.
VDagPath firstPath(Node* n) {
    VDagPath path;
    (void)VDagPath::getAPathTo(n->object(), path);
    return path;
}

} // namespace

// Decides by the characters in the text: a dot means a plug, a "|" without wildcards an exact
// path, and the rest goes to the scene's pattern match. The dot is tested first, so
// "|group|ball.tx" is read as a plug and not as a path.
VStatus VSelectionList::add(const VString& pattern, bool) {
    Scene& scene = currentScene();
    const std::string& text = pattern.str();
    if (text.empty()) return VStatus(VStatus::kInvalidParameter, "empty name");
    if (text.find('.') != std::string::npos) {
        PlugAddr plug;
        std::string error;
        if (!scene.parsePlug(text, plug, error)) return VStatus(VStatus::kInvalidParameter, error);
        return add(makePlug(plug));
    }
    if (text.find('|') != std::string::npos && text.find_first_of("*?") == std::string::npos) {
        std::vector<Node*> nodes;
        // An exact path keeps the instance that the user wrote. Going through the node instead
        // would replace it by the node's first path.
        if (!scene.findPath(text, nodes)) return VStatus(VStatus::kInvalidParameter, "No object matches name: " + text);
        std::vector<VObject> objects;
        for (Node* n : nodes) objects.push_back(n->object());
        VDagPath path;
        path.setNodes(objects);
        return add(path);
    }
    auto found = scene.match(text);
    if (found.empty()) return VStatus(VStatus::kInvalidParameter, "No object matches name: " + text);
    // One pattern may add several items. Merging is always on here, so a node that is already
    // listed is not added twice when patterns overlap.
    for (Node* n : found) {
        if (n->isDag()) (void)add(firstPath(n), true);
        else (void)add(n->object(), true);
    }
    return VStatus::kSuccess;
}

// DAG nodes are handed to the path overload, so that getDagPath works for them later. Just the
// first path is added for an instanced node.
VStatus VSelectionList::add(const VObject& node, bool merge) {
    Node* n = asNode(node);
    if (!n) return VStatus(VStatus::kInvalidParameter, "not a node");
    if (n->isDag()) return add(firstPath(n), merge);
    if (merge && hasItem(node)) return VStatus::kSuccess;
    Item item;
    item.node = node;
    m_items.push_back(item);
    return VStatus::kSuccess;
}

// Duplicates are judged by path and not by node, so two instances of one shape can stand side by
// side. Without `merge` the same path may be listed again.
VStatus VSelectionList::add(const VDagPath& path, bool merge) {
    if (!path.isValid()) return VStatus(VStatus::kInvalidParameter, "invalid DAG path");
    if (merge) {
        for (const Item& i : m_items) {
            if (i.isDag && i.path == path) return VStatus::kSuccess;
        }
    }
    Item item;
    item.node = path.node();
    item.path = path;
    item.isDag = true;
    m_items.push_back(item);
    return VStatus::kSuccess;
}

// A plug is appended each time, even if it is already listed. Its node is stored beside it, so
// getDependNode and the iterator's filter work for plug items too.
VStatus VSelectionList::add(const VPlug& plug, bool) {
    if (plug.isNull()) return VStatus(VStatus::kInvalidParameter, "null plug");
    Item item;
    item.node = plug.node();
    item.plug = plug;
    item.isPlug = true;
    m_items.push_back(item);
    return VStatus::kSuccess;
}

// Later items move down by one. A loop that removes several items by index has to run from the
// end.
VStatus VSelectionList::remove(unsigned index) {
    if (index >= m_items.size()) return VStatus(VStatus::kInvalidParameter, "index out of range");
    m_items.erase(m_items.begin() + index);
    return VStatus::kSuccess;
}

VStatus VSelectionList::clear() {
    m_items.clear();
    return VStatus::kSuccess;
}

unsigned VSelectionList::length(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return static_cast<unsigned>(m_items.size());
}

bool VSelectionList::isEmpty(VStatus* status) const { return length(status) == 0; }

// The output is cleared first, so a failure leaves a null object and not the caller's old one. A
// deleted node keeps its place in the list and is reported as an error.
VStatus VSelectionList::getDependNode(unsigned index, VObject& node) const {
    node = VObject();
    if (index >= m_items.size()) return VStatus(VStatus::kInvalidParameter, "index out of range");
    if (m_items[index].node.isNull()) return VStatus(VStatus::kInvalidParameter, "the node was deleted");
    node = m_items[index].node;
    return VStatus::kSuccess;
}

// Succeeds only for items added as a path. A plug on a DAG node does not count as one, even though
// getDependNode returns its node.
VStatus VSelectionList::getDagPath(unsigned index, VDagPath& path) const {
    if (index >= m_items.size()) return VStatus(VStatus::kInvalidParameter, "index out of range");
    if (!m_items[index].isDag) return VStatus(VStatus::kInvalidParameter, "not a DAG item");
    path = m_items[index].path;
    return VStatus::kSuccess;
}

VStatus VSelectionList::getPlug(unsigned index, VPlug& plug) const {
    if (index >= m_items.size()) return VStatus(VStatus::kInvalidParameter, "index out of range");
    if (!m_items[index].isPlug) return VStatus(VStatus::kInvalidParameter, "not a plug item");
    plug = m_items[index].plug;
    return VStatus::kSuccess;
}

// The order of the tests follows the kind of item: a plug gives its plug name, a path its partial
// path name, and other nodes their plain name.
VStatus VSelectionList::getSelectionStrings(VStringArray& names) const {
    names.clear();
    for (const Item& i : m_items) {
        if (i.isPlug) names.append(i.plug.name());
        else if (i.isDag) names.append(i.path.partialPathName());
        else names.append(VFnDependencyNode(i.node).name());
    }
    return VStatus::kSuccess;
}

// Compares nodes only, so any instance or plug of the node counts. A null object never matches, or
// items whose node was deleted would all seem to be equal to it.
bool VSelectionList::hasItem(const VObject& node) const {
    return std::any_of(m_items.begin(), m_items.end(), [&](const Item& i) { return i.node == node && !node.isNull(); });
}

// Copies the matching items, so changes to the list during the iteration have no effect on it. The
// kInvalid filter lets everything through; otherwise the item's node must support the given
// function set.
VItSelectionList::VItSelectionList(const VSelectionList& list, int filter, VStatus* status) {
    for (const auto& item : list.items()) {
        if (filter == VFn::kInvalid || item.node.hasFn(filter)) m_items.push_back(item);
    }
    if (status) *status = VStatus::kSuccess;
}

bool VItSelectionList::isDone(VStatus* status) const {
    if (status) *status = VStatus::kSuccess;
    return m_at >= m_items.size();
}

// Stepping past the end fails and leaves the position alone, so repeated calls after the end do no
// harm.
VStatus VItSelectionList::next() {
    if (m_at >= m_items.size()) return VStatus(VStatus::kFailure, "the iteration is done");
    ++m_at;
    return VStatus::kSuccess;
}

VStatus VItSelectionList::reset() {
    m_at = 0;
    return VStatus::kSuccess;
}

// The output is written even when the node was deleted; the caller then gets a null object along
// with the error.
VStatus VItSelectionList::getDependNode(VObject& node) const {
    if (m_at >= m_items.size()) return VStatus(VStatus::kFailure, "the iteration is done");
    node = m_items[m_at].node;
    return node.isNull() ? VStatus(VStatus::kInvalidParameter, "the node was deleted") : VStatus();
}

VStatus VItSelectionList::getDagPath(VDagPath& path) const {
    if (m_at >= m_items.size()) return VStatus(VStatus::kFailure, "the iteration is done");
    if (!m_items[m_at].isDag) return VStatus(VStatus::kInvalidParameter, "not a DAG item");
    path = m_items[m_at].path;
    return VStatus::kSuccess;
}

// ---- sets

VFnSet::VFnSet(const VObject& set, VStatus* status) {
    VStatus s = setObject(set);
    if (s && !set.hasFn(VFn::kSet)) {
        m_object = VObject();
        s = VStatus(VStatus::kInvalidParameter, "object is not a set");
    }
    if (status) *status = s;
}

// The status tells of the creation of the node alone; members that cannot be added are skipped
// without a report. If creation fails, the object held before is left as it was.
VObject VFnSet::create(const VSelectionList& members, Restriction, bool, VStatus* status) {
    VStatus s;
    Node* n = currentScene().createNode("objectSet", "set1", nullptr, s);
    if (status) *status = s;
    if (!n) return VObject();
    m_object = n->object();
    for (const auto& item : members.items()) (void)addMember(item.node);
    return m_object;
}

// Sets come in two kinds. For a membership set the work goes to addSetMember, with -1 where the
// path overload passes an instance number. The others keep a plain list on the node, where adding
// a member twice succeeds and changes nothing.
VStatus VFnSet::addMember(const VObject& node) {
    Node* set = asNode(m_object);
    Node* n = asNode(node);
    if (!set || !n) return VStatus(VStatus::kInvalidParameter, "no set or no node");
    if (isMembershipSet(set)) return addSetMember(currentScene(), set, n, -1, false);
    if (std::find(set->members.begin(), set->members.end(), node) == set->members.end()) set->members.push_back(node);
    return VStatus::kSuccess;
}

VStatus VFnSet::addMember(const VDagPath& path) {
    // One instance of an instanced node joins alone.
    Node* set = asNode(m_object);
    // The instance number matters only for an instanced path and a membership set. In the other
    // cases the whole node is added, because the plain list has no place for an instance.
    if (!set || !asNode(path.node()) || !path.isInstanced() || !isMembershipSet(set)) return addMember(path.node());
    return addSetMember(currentScene(), set, asNode(path.node()), static_cast<int>(path.instanceNumber()), false);
}

// Removing something that is not in the set is an error in both kinds of set, unlike adding a
// member twice.
VStatus VFnSet::removeMember(const VObject& node) {
    Node* set = asNode(m_object);
    if (!set) return VStatus(VStatus::kInvalidParameter, "no set");
    if (isMembershipSet(set))
        return removeSetMember(currentScene(), set, asNode(node), -1) ? VStatus() : VStatus(VStatus::kInvalidParameter, "not a member");
    auto& m = set->members;
    auto it = std::find(m.begin(), m.end(), node);
    if (it == m.end()) return VStatus(VStatus::kInvalidParameter, "not a member");
    m.erase(it);
    return VStatus::kSuccess;
}

VStatus VFnSet::removeMember(const VDagPath& path) {
    Node* set = asNode(m_object);
    if (!set) return VStatus(VStatus::kInvalidParameter, "no set");
    if (!path.isInstanced() || !isMembershipSet(set)) return removeMember(path.node());
    return removeSetMember(currentScene(), set, asNode(path.node()), static_cast<int>(path.instanceNumber()))
               ? VStatus() : VStatus(VStatus::kInvalidParameter, "not a member");
}

// The caller's list is emptied once the set is known to be valid, so a call without a set leaves
// it unchanged.
VStatus VFnSet::getMembers(VSelectionList& members, bool) const {
    Node* set = asNode(m_object);
    if (!set) return VStatus(VStatus::kInvalidParameter, "no set");
    (void)members.clear();
    if (!isMembershipSet(set)) {
        for (const VObject& m : set->members) {
            if (!m.isNull()) (void)members.add(m);
        }
        return VStatus::kSuccess;
    }
    // DAG members come as the path of their instance.
    for (const SetMember& m : setMembers(currentScene(), set)) {
        VDagPathArray paths;
        // A negative instance stands for the whole node, which is added through its first path.
        // Otherwise the instance number is an index into the node's paths: instance 1 of a shape
        // with two paths gives paths[1]. A number beyond the last path is left out.
        if (m.instance < 0 || !VDagPath::getAllPathsTo(m.node->object(), paths)) (void)members.add(m.node->object(), true);
        else if (static_cast<unsigned>(m.instance) < paths.length()) (void)members.add(paths[static_cast<unsigned>(m.instance)], true);
    }
    return VStatus::kSuccess;
}

// Answers for the node as a whole and takes no instance. Without a set the result is false, and
// only the status tells this apart from a node that is not a member.
bool VFnSet::isMember(const VObject& node, VStatus* status) const {
    Node* set = asNode(m_object);
    if (status) *status = set ? VStatus() : VStatus(VStatus::kInvalidParameter, "no set");
    if (!set) return false;
    if (isMembershipSet(set)) return asNode(node) && isSetMember(currentScene(), set, asNode(node));
    return std::find(set->members.begin(), set->members.end(), node) != set->members.end();
}
