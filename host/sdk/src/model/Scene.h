// The host's scene: node types, nodes with unique names, the DAG, plugs,
// values and their evaluation, connections, time and selection.
#pragma once

#include "model/Graph.h"
#include "model/SessionState.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace vexahost {

class Scene {
public:
    // The scene reports through `state` and records there.
    explicit Scene(SessionState& state);
    ~Scene();
    SessionState& state;
    void reset();

    // Node types.
    const NodeType* findType(const std::string& name) const;
    const NodeType* findType(unsigned id) const;
    VStatus addType(std::unique_ptr<NodeType> type);
    VStatus removeType(unsigned id);
    // Removes every type of a plug-in, with its nodes.
    void removePluginTypes(const Plugin* plugin);
    // The type a plug-in's initialiser is building, for VPxNode::addAttribute.
    NodeType* typeUnderConstruction = nullptr;

    // Nodes; names are unique, a taken name gets a number appended.
    Node* createNode(const std::string& typeName, const std::string& name, Node* parent,
                     VStatus& status);
    VStatus deleteNode(Node* node);
    Node* findNode(const std::string& nameOrPath) const;
    std::vector<Node*> nodes() const;
    // `wanted`, or when taken its base (trailing digits dropped) with the
    // lowest free number, counting from 1.
    std::string uniqueName(const std::string& wanted);
    // False (with the error) for a name a node cannot have.
    bool validName(const std::string& name, VStatus& status) const;
    VStatus rename(Node* node, const std::string& name);
    // Every node whose name matches a pattern with '*' and '?'.
    std::vector<Node*> match(const std::string& pattern) const;

    // DAG. The world is the hidden root.
    Node* world() const { return m_world.get(); }
    // Makes `parent` a parent of `child`; without `add` the child leaves
    // its other parents.
    VStatus reparent(Node* child, Node* parent, bool add);
    VStatus unparent(Node* child, Node* parent);
    std::vector<std::vector<Node*>> pathsTo(Node* node) const;
    std::string fullPathName(const std::vector<Node*>& path) const;
    std::string partialPathName(const std::vector<Node*>& path) const;
    // A path written as "|a|b" or a unique tail "b|c".
    bool findPath(const std::string& text, std::vector<Node*>& path) const;
    VMatrix localMatrix(Node* node);

    // Plugs by name: "node.attr[1].child".
    bool parsePlug(const std::string& text, PlugAddr& plug, std::string& error) const;
    bool resolvePlug(Node* node, const std::string& attrPath, PlugAddr& plug, std::string& error) const;
    std::string plugName(const PlugAddr& plug, bool withNode, bool longNames) const;

    // Values. Reading pulls through connections and runs compute for dirty
    // outputs; writing clamps to hard limits and dirties what depends on it.
    Value* read(const PlugAddr& plug, VStatus& status);
    Value* storage(const PlugAddr& plug);
    VStatus write(const PlugAddr& plug, const std::function<void(Value&, const Attribute&)>& set,
                  bool force = false);
    VStatus setNumber(const PlugAddr& plug, double value, bool force = false);
    VStatus setNumbers(const PlugAddr& plug, const double* values, int count, bool force = false);
    VStatus setString(const PlugAddr& plug, const std::string& value, bool force = false);
    VStatus setMatrix(const PlugAddr& plug, const VMatrix& value, bool force = false);
    double number(const PlugAddr& plug, VStatus& status);
    // Success unless `plug` is an enum and `value` none of its fields.
    VStatus checkEnum(const PlugAddr& plug, double value) const;
    void dirty(const PlugAddr& plug);
    void markElement(const PlugAddr& plug);
    std::vector<int> elementIndices(const PlugAddr& arrayPlug) const;

    // Connections.
    VStatus connect(const PlugAddr& src, const PlugAddr& dst, bool force, std::string& error);
    VStatus disconnect(const PlugAddr& src, const PlugAddr& dst);
    // Whether a change of `from` reaches `target` through affects edges
    // and connections.
    bool feeds(const PlugAddr& from, const PlugAddr& target) const;
    // The connection feeding `dst` itself or one of its ancestors (with the
    // source mapped to the matching child), when there is one.
    bool sourceOf(const PlugAddr& dst, PlugAddr& src) const;
    // Connections touching `plug` or, with `children`, a plug below it.
    std::vector<Connection> connectionsOf(const PlugAddr& plug, bool asDst, bool asSrc,
                                          bool children) const;
    std::vector<Connection> connectionsOf(const Node* node) const;

    // Time.
    VTime time() const { return m_time; }
    void setTime(const VTime& time);
    // The playback range, in the time unit (playbackOptions).
    double playbackMin = 1, playbackMax = 24;

    VSelectionList active;
    std::string currentRenderLayer = "defaultRenderLayer";

    void message(HostMessage::Kind kind, const std::string& text) { state.message(kind, text); }
    bool injectFailure(const std::string& call) { return state.injectFailure(call); }

private:
    void makeDefaults();
    void initValue(Value& value, const PlugAddr& slot) const;
    void dirtyFrom(const PlugAddr& plug, std::set<std::string>& seen);
    void dirtyNodeOutputs(Node* node, const Attribute* input, const std::vector<int>& indices,
                          std::set<std::string>& seen);
    std::vector<std::shared_ptr<NodeType>> m_types;
    std::vector<std::shared_ptr<Node>> m_nodes;
    // Names in use. Per base name (a name without its trailing digits), the
    // numbers below `next` that are free again; every other number below
    // `next` is in use, so the lowest free one is found without a scan.
    struct Numbering {
        int next = 1;
        std::set<int> freed;
    };
    void addName(Node* node);
    void dropName(const std::string& name);
    std::unordered_map<std::string, Node*> m_byName;
    std::unordered_map<std::string, Numbering> m_numbering;
    std::shared_ptr<Node> m_world;
    // Connections under numbers that grow in the order they were made, and
    // indexed by each end's node and top attribute and, below that, by the
    // end's first array index, so that the connections a plug can overlap
    // are found without looking at the others.
    using LinkIds = std::set<uint64_t>;
    struct EndKey {
        const Node* node;
        const Attribute* top;
        bool operator==(const EndKey& o) const { return node == o.node && top == o.top; }
    };
    struct EndKeyHash {
        size_t operator()(const EndKey& k) const {
            return std::hash<const void*>()(k.node) * 31 + std::hash<const void*>()(k.top);
        }
    };
    using EndIndex = std::unordered_map<EndKey, std::map<int, LinkIds>, EndKeyHash>;
    void addLink(const Connection& c);
    void removeLink(uint64_t id);
    void clearLinks();
    // The connections whose destination (or source) end may overlap `plug`,
    // in the order they were made.
    std::vector<uint64_t> linksAt(const PlugAddr& plug, bool atDst) const;
    const Connection& link(uint64_t id) const { return m_links.at(id); }
    std::map<uint64_t, Connection> m_links;
    EndIndex m_bySrc, m_byDst;
    std::unordered_map<const Node*, LinkIds> m_byNode;
    uint64_t m_nextLink = 0;
    std::set<std::string> m_evaluating;
    VTime m_time{1.0, VTime::kFilm};
};

// Adds an attribute and its children to a type's or a node's list; `taken`
// tells whether a name is in use. Subject to failure injection.
VStatus addAttributeTo(std::vector<std::shared_ptr<Attribute>>& list, const VObject& attribute,
                       const std::function<bool(const Attribute&)>& taken, bool dynamic);

// Registers the host's own node types into a scene.
void addHostNodeTypes(Scene& scene);
// The shading types' rows of the node-type table (NodeTypeTableShading.cpp).
const char* shadingNodeTypeTable();

// Parses VEL numbers; false when the text is not one.
bool parseNumber(const std::string& text, double& value);

} // namespace vexahost
