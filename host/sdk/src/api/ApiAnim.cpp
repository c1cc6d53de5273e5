// Animation queries: a plug is animated when an animation curve drives it.
#include "api/HostSession.h"
#include "vexa/VAnim.h"

using namespace vexahost;

namespace {

// rfind with position 0 can match only at the start, which makes this a prefix test: "animCurveX"
// passes, "myanimCurve" does not.
bool isCurve(const Node* n) { return n->type->name.rfind("animCurve", 0) == 0; }

// Whether a curve feeds the node, or only the plug (and what is below it).
bool driven(Scene& scene, Node* node, const PlugAddr* plug) {
    std::vector<Connection> links = plug ? scene.connectionsOf(*plug, true, false, true) : scene.connectionsOf(node);
    for (const Connection& c : links) {
        // The node must be the destination: a link that leads from the node to a curve does not
        // make it animated.
        if (c.dst.node == node && isCurve(c.src.node)) return true;
    }
    // A plug fed through its parent compound is driven too.
    if (plug && plug->attr->parent) {
        PlugAddr up;
        // sourceOf fills up with the plug that feeds this one, so the node tested here is the
        // source, not the parent.
        if (scene.sourceOf(*plug, up) && isCurve(up.node)) return true;
    }
    return false;
}

bool pathAnimated(const VDagPath& path, bool checkParent) {
    const auto& nodes = path.nodes();
    // Walks from the last node of the path towards the first. The index is tested before it is
    // decremented, so three nodes are visited as 2, 1, 0 and an empty path is not entered.
    for (size_t i = nodes.size(); i-- > 0;) {
        Node* n = asNode(nodes[i]);
        if (n && driven(*n->scene, n, nullptr)) return true;
        if (!checkParent) break;
    }
    return false;
}

template <class T>
T answer(VStatus* status, VStatus s, T value) {
    if (status) *status = s;
    return value;
}

} // namespace

bool VAnimUtil::isAnimated(const VObject& node, bool checkParent, VStatus* status) {
    Node* n = asNode(node);
    if (!n) return answer(status, VStatus(VStatus::kInvalidParameter, "not a node"), false);
    // A DAG node is answered through one path to it, so checkParent looks at the ancestors on that
    // path. For other nodes checkParent has no effect.
    if (n->isDag()) {
        VDagPath path;
        VStatus s = VDagPath::getAPathTo(node, path);
        if (!s) return answer(status, s, false);
        return isAnimated(path, checkParent, status);
    }
    return answer(status, VStatus::kSuccess, driven(*n->scene, n, nullptr));
}

bool VAnimUtil::isAnimated(const VDagPath& path, bool checkParent, VStatus* status) {
    if (!path.isValid()) return answer(status, VStatus(VStatus::kInvalidParameter, "invalid DAG path"), false);
    return answer(status, VStatus::kSuccess, pathAnimated(path, checkParent));
}

bool VAnimUtil::isAnimated(const VPlug& plug, bool checkParent, VStatus* status) {
    PlugAddr p = plugAddr(plug);
    if (!p.valid()) return answer(status, VStatus(VStatus::kInvalidParameter, "null plug"), false);
    if (driven(*p.node->scene, p.node, &p)) return answer(status, VStatus::kSuccess, true);
    if (checkParent && p.node->isDag()) {
        VDagPath path;
        VStatus s = VDagPath::getAPathTo(p.node->object(), path);
        // The plug's own node is popped because only its ancestors count here: a curve on another
        // plug of the same node must not make this plug animated. The length test keeps a lone
        // node from being popped.
        if (s && path.length() > 1) {
            (void)path.pop();
            return answer(status, VStatus::kSuccess, pathAnimated(path, true));
        }
    }
    return answer(status, VStatus::kSuccess, false);
}

// The first animated or failing item decides, and later items are not looked at. An empty list is
// not animated and reports success.
bool VAnimUtil::isAnimated(const VSelectionList& list, bool checkParent, VStatus* status) {
    for (const auto& item : list.items()) {
        VStatus s;
        bool animated = item.isPlug ? isAnimated(item.plug, checkParent, &s)
                        : item.isDag ? isAnimated(item.path, checkParent, &s)
                                     : isAnimated(item.node, checkParent, &s);
        if (!s) return answer(status, s, false);
        if (animated) return answer(status, VStatus::kSuccess, true);
    }
    return answer(status, VStatus::kSuccess, false);
}
