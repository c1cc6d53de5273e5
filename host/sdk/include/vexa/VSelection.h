// Selection lists and sets.
#pragma once

#include "vexa/VDag.h"

// Nodes, DAG paths and plugs gathered by name or pattern.
class VSelectionList {
public:
    // "name", "|full|path", "a*" or "node.attr"; fails when nothing matches.
    VStatus add(const VString& pattern, bool searchChildNamespaces = false);
    VStatus add(const VObject& node, bool mergeWithExisting = false);
    VStatus add(const VDagPath& path, bool mergeWithExisting = false);
    VStatus add(const VPlug& plug, bool mergeWithExisting = false);
    VStatus remove(unsigned index);
    VStatus clear();
    unsigned length(VStatus* status = nullptr) const;
    bool isEmpty(VStatus* status = nullptr) const;
    VStatus getDependNode(unsigned index, VObject& node) const;
    VStatus getDagPath(unsigned index, VDagPath& path) const;
    VStatus getPlug(unsigned index, VPlug& plug) const;
    VStatus getSelectionStrings(VStringArray& names) const;
    bool hasItem(const VObject& node) const;

    // A default Item holds null handles and has both flags false, so isDag and isPlug tell a
    // reader which of path and plug were filled in. Check the flag before using the field.
    struct Item {
        VObject node;
        VDagPath path;
        VPlug plug;
        bool isDag = false;
        bool isPlug = false;
    };
    // Gives the list's own vector, not a copy. Adding to the list can reallocate it, so don't keep
    // element references or iterators across a change, or past the life of the list.
    const std::vector<Item>& items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

class VItSelectionList {
public:
    explicit VItSelectionList(const VSelectionList& list, int filter = VFn::kInvalid,
                              VStatus* status = nullptr);
    bool isDone(VStatus* status = nullptr) const;
    VStatus next();
    VStatus reset();
    VStatus getDependNode(VObject& node) const;
    VStatus getDagPath(VDagPath& path) const;

private:
    // Held by value rather than as a reference to the list, so the iterator doesn't need the list
    // to stay alive. The object handles inside still share their host objects, and one whose node
    // is deleted meanwhile reads as null.
    std::vector<VSelectionList::Item> m_items;
    // Index into m_items. On an empty list the starting 0 already equals the size, so test isDone
    // before the first get.
    size_t m_at = 0;
};

// An object set (shading engines are sets too).
class VFnSet : public VFnDependencyNode {
public:
    // Plug-ins compile these numbers in, so renumbering an entry changes what an already built
    // plug-in asks for.
    enum Restriction { kNone = 0, kVerticesOnly = 1, kEdgesOnly = 2, kFacetsOnly = 3,
                       kEditPointsOnly = 4, kRenderableOnly = 5 };
    VFnSet() = default;
    explicit VFnSet(const VObject& set, VStatus* status = nullptr);
    VObject create(const VSelectionList& members, Restriction restriction = kNone,
                   bool isLayer = false, VStatus* status = nullptr);
    VStatus addMember(const VObject& node);
    VStatus addMember(const VDagPath& path);
    VStatus removeMember(const VObject& node);
    VStatus removeMember(const VDagPath& path);
    VStatus getMembers(VSelectionList& members, bool flatten) const;
    bool isMember(const VObject& node, VStatus* status = nullptr) const;
};
