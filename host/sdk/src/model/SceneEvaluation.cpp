// The scene's values: storage, reading through connections and compute,
// writing with limits, dirty propagation, connections and time.
#include "model/Scene.h"

#include "model/AnimCurve.h"
#include "iff/VexaIff.h"
#include "vexa/VRender.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>

namespace vexahost {

namespace {

// Walks up the parent links from attr, so an attribute counts as its own ancestor. Only the
// attributes are compared; array elements are left to indicesCompatible.
bool isAncestorOrSelf(const Attribute* ancestor, const Attribute* attr) {
    for (const Attribute* a = attr; a; a = a->parent) {
        if (a == ancestor) return true;
    }
    return false;
}

// Compares only the indices both lists have, and lets a negative index stand for any element. So
// {2} fits {2, 5}, and {2, -1} fits {2, 5}, but {1} does not fit {2}. An empty list fits
// everything.
bool indicesCompatible(const std::vector<int>& a, const std::vector<int>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] >= 0 && b[i] >= 0 && a[i] != b[i]) return false;
    }
    return true;
}

// Whether two plugs of one node overlap: one lies within the other.
bool related(const PlugAddr& a, const PlugAddr& b) {
    // The ancestor test runs both ways because either plug may be the outer one: a colour overlaps
    // its green child whichever of them comes first. Two children of one colour do not overlap, as
    // neither is above the other.
    if (a.node != b.node) return false;
    if (!isAncestorOrSelf(a.attr, b.attr) && !isAncestorOrSelf(b.attr, a.attr)) return false;
    return indicesCompatible(a.indices, b.indices);
}

} // namespace

// Fills a fresh slot from the attribute's defaults. A vector takes one default from each child,
// since its components are attributes of their own; anything else takes its own three numbers.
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
    // A slot starts dirty when its attribute or any ancestor is computed, so the first read asks
    // the node for the value instead of returning the default.
    for (const Attribute* up = a; up; up = up->parent) value.dirty = value.dirty || up->isComputed();
    // dirtyNodeOutputs finds the slots below an output through this pointer, so a slot without it
    // would be missed when its inputs change.
    value.attr = slot.attr;
}

// Finds or makes the slot behind a plug. Plugs that share a slot, such as a colour and its
// children, get the same Value, and callers pick the component. The first access also records the
// array element, so merely reading an element that was never set makes it exist for
// elementIndices. Returns null when the plug has no valid slot.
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

// Records each array index named by the plug under the array that holds it. For a[2].b[5] it adds
// 2 to the elements of a, and 5 to the elements of b within a[2]. Elements are only added here,
// never taken away.
void Scene::markElement(const PlugAddr& plug) {
    PlugAddr prefix = plug;
    auto chain = attributeChain(plug.attr);
    size_t k = 0;
    for (Attribute* a : chain) {
        if (!a->array) continue;
        // An index that is missing or negative names no element, and the arrays below it have no
        // definite owner either, so the walk ends here.
        if (k >= plug.indices.size() || plug.indices[k] < 0) break;
        PlugAddr arrayPlug{plug.node, a, std::vector<int>(plug.indices.begin(), plug.indices.begin() + static_cast<long>(k))};
        // The trailing -1 means the array itself rather than one element. elementIndices and
        // connect look the set up by the same key, so all three must agree on this form.
        arrayPlug.indices.push_back(-1);
        plug.node->elements[slotKey(arrayPlug)].insert(plug.indices[k]);
        ++k;
    }
}

// The plug has to name the array in the form markElement stores, with -1 as its last index. An
// array with no recorded element gives an empty list.
std::vector<int> Scene::elementIndices(const PlugAddr& arrayPlug) const {
    auto it = arrayPlug.node->elements.find(slotKey(arrayPlug));
    if (it == arrayPlug.node->elements.end()) return {};
    return std::vector<int>(it->second.begin(), it->second.end());
}

namespace {

// The connection indexes are keyed by this outermost attribute, so that a link to a compound and a
// link to one of its children land in the same entry and can be checked against each other. It
// must not be given null.
const Attribute* topOf(const Attribute* a) {
    while (a->parent) a = a->parent;
    return a;
}

// An end's place below its node and top attribute: its first array index,
// -1 when it names none.
int firstIndex(const PlugAddr& plug) { return plug.indices.empty() ? -1 : plug.indices[0]; }

} // namespace

// Enters a connection in all four tables; removeLink has to undo each of them. Nothing is
// validated here, as connect has done that. Numbers are not reused, so sorting by number gives the
// order of making. A link between two plugs of one node appears once in m_byNode, because the set
// drops the second insert.
void Scene::addLink(const Connection& c) {
    const uint64_t id = m_nextLink++;
    m_links.emplace(id, c);
    m_bySrc[EndKey{c.src.node, topOf(c.src.attr)}][firstIndex(c.src)].insert(id);
    m_byDst[EndKey{c.dst.node, topOf(c.dst.attr)}][firstIndex(c.dst)].insert(id);
    m_byNode[c.src.node].insert(id);
    m_byNode[c.dst.node].insert(id);
}

// Takes a connection out of every table; an unknown number is ignored. The index keys are computed
// again from the ends' attributes, so those attributes must still be alive when their links are
// removed.
void Scene::removeLink(uint64_t id) {
    auto it = m_links.find(id);
    if (it == m_links.end()) return;
    const Connection& c = it->second;
    auto drop = [id](EndIndex& index, const PlugAddr& end) {
        auto entry = index.find(EndKey{end.node, topOf(end.attr)});
        if (entry == index.end()) return;
        auto bucket = entry->second.find(firstIndex(end));
        if (bucket == entry->second.end()) return;
        bucket->second.erase(id);
        // Empty buckets and entries go at once, so the indexes hold nothing for plugs without
        // links and keep no stale node pointers as keys.
        if (bucket->second.empty()) entry->second.erase(bucket);
        if (entry->second.empty()) index.erase(entry);
    };
    drop(m_bySrc, c.src);
    drop(m_byDst, c.dst);
    // When both ends are on one node, the second round finds the entry already gone or the number
    // already erased, and does nothing.
    for (const Node* n : {c.src.node, c.dst.node}) {
        auto links = m_byNode.find(n);
        if (links == m_byNode.end()) continue;
        links->second.erase(id);
        if (links->second.empty()) m_byNode.erase(links);
    }
    // This comes last because c refers into m_links and is read by all the steps above.
    m_links.erase(it);
}

// m_nextLink is left as it is, so numbers go on growing and a number from before the clearing
// cannot come to mean a new link.
void Scene::clearLinks() {
    m_links.clear();
    m_bySrc.clear();
    m_byDst.clear();
    m_byNode.clear();
}

// Returns candidates, not matches: the key holds only the top attribute and the first array index,
// so callers still test the exact plug or call related. For a[3].x it looks at links that name
// element 3 or no element, and passes over those of element 5.
std::vector<uint64_t> Scene::linksAt(const PlugAddr& plug, bool atDst) const {
    std::vector<uint64_t> ids;
    const EndIndex& index = atDst ? m_byDst : m_bySrc;
    auto entry = index.find(EndKey{plug.node, topOf(plug.attr)});
    if (entry == index.end()) return ids;
    // Ends below one element of an array overlap the plug only where the
    // plug names that element or none.
    const int first = firstIndex(plug);
    // A plug that names no element may overlap links on all elements, so every bucket is taken.
    if (first < 0) {
        for (const auto& bucket : entry->second) ids.insert(ids.end(), bucket.second.begin(), bucket.second.end());
    } else {
        for (const int at : {-1, first}) {
            auto bucket = entry->second.find(at);
            if (bucket != entry->second.end()) ids.insert(ids.end(), bucket->second.begin(), bucket->second.end());
        }
    }
    // Buckets are ordered by array index, not by age. Sorting restores the order of making, and
    // connectionsOf needs sorted lists for its set_union.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Looks for a link to exactly this plug first, then climbs through the parents and takes the
// nearest fed ancestor. Links into children of dst are not reported; read asks about those
// separately.
bool Scene::sourceOf(const PlugAddr& dst, PlugAddr& src) const {
    for (uint64_t id : linksAt(dst, true)) {
        const Connection& c = link(id);
        if (c.dst == dst) {
            src = c.src;
            return true;
        }
    }
    // A connection into an ancestor feeds this plug from the matching child.
    std::vector<size_t> positions;
    // child trails one level behind a, so its position in a can be found. Positions are put in
    // front, which leaves them ordered from the outermost step to the innermost, the order needed
    // to descend on the source side.
    const Attribute* child = dst.attr;
    for (Attribute* a = dst.attr->parent; a; a = a->parent) {
        for (size_t i = 0; i < a->children.size(); ++i) {
            if (a->children[i].get() == child) positions.insert(positions.begin(), i);
        }
        size_t depth = arrayDepth(a);
        // The ancestor keeps only as many indices as it has array levels. For a[2].b[5] the
        // ancestor a is looked up with {2}, otherwise the comparison with the link's destination
        // would fail.
        PlugAddr up{dst.node, a, std::vector<int>(dst.indices.begin(), dst.indices.begin() + static_cast<long>(std::min(depth, dst.indices.size())))};
        for (uint64_t id : linksAt(up, true)) {
            const Connection& c = link(id);
            if (!(c.dst == up)) continue;
            PlugAddr mapped = c.src;
            Attribute* at = mapped.attr;
            // Retraces the same child positions below the source. If colorEntryList[1] of one ramp
            // feeds colorEntryList[3] of another, asking for color under element 3 gives position
            // 1 and so color under element 1 of the source. Matching is by position, not by name.
            for (size_t p : positions) {
                // connect compares the number of children only at the top level, so a deeper level
                // of the source may be shorter; there is then no matching child.
                if (p >= at->children.size()) return false;
                at = at->children[p].get();
                // An array met on the way down gets a placeholder index, which the loop below
                // fills with the index the destination names.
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

// Brings a slot up to date and returns it. A connection wins, then a plug-in node's compute for a
// dirty slot, then the values the host works out itself; otherwise the stored value stands. The
// result is the whole slot: for the green child of a colour the caller gets all three numbers and
// picks its own, as number does. On null, status tells why.
Value* Scene::read(const PlugAddr& plug, VStatus& status) {
    status = VStatus::kSuccess;
    if (!plug.valid()) {
        status = VStatus(VStatus::kInvalidParameter, "null plug");
        return nullptr;
    }
    PlugAddr slot = slotOf(plug);
    const Attribute* a = slot.attr;
    // A plain compound only groups children and a message carries no data, so neither has a value.
    // Vectors pass, since their components share one slot.
    if ((a->kind == AttrKind::Compound && !a->isVector()) || a->kind == AttrKind::Message) {
        status = VStatus(VStatus::kInvalidParameter, plugName(plug, true, false) + " holds no value of its own");
        return nullptr;
    }
    // Each array level on the way to the attribute needs a definite index; a missing one counts
    // the same as a negative one.
    for (size_t i = 0; i < arrayDepth(a); ++i) {
        if (i >= slot.indices.size() || slot.indices[i] < 0) {
            status = VStatus(VStatus::kInvalidParameter, plugName(plug, true, false) + " is an array; name an element");
            return nullptr;
        }
    }
    // Node names are unique, so name and slot key identify a slot across the scene. Meeting a slot
    // that is still being read means the connections form a loop, and failing here ends what would
    // be endless recursion.
    std::string guard = slot.node->name + "." + slotKey(slot);
    if (m_evaluating.count(guard)) {
        status = VStatus(VStatus::kFailure, "evaluation cycle at " + guard);
        return nullptr;
    }
    // From here on, each way out has to erase the guard, or later reads of this slot would report
    // a cycle that is not there.
    m_evaluating.insert(guard);
    // This pointer is held across nested reads, which may add slots to the same node, so the
    // container of values has to keep its elements in place when it grows.
    Value* own = storage(slot);
    own->syncFloats();
    PlugAddr src;
    bool connected = false;
    if (sourceOf(slot, src)) {
        connected = true;
        VStatus s;
        if (Value* sv = read(src, s)) {
            // A source that is one component of a vector shares its parent's slot, so its number
            // is picked out and spread over all three places. Fed from a green child, comp is 1
            // and each d becomes the source's d[1]; a scalar destination then finds it in d[0].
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
    // Children may be fed one by one. They are handled after the whole vector, and each replaces
    // only its own component: with only green connected, red and blue keep their stored numbers.
    if (a->isVector()) {
        for (size_t i = 0; i < a->children.size(); ++i) {
            PlugAddr childPlug{slot.node, a->children[i].get(), slot.indices};
            // sourceOf also climbs to parents, so when the whole vector is fed, each child finds
            // the matching child of that source and copies the same number again.
            if (!sourceOf(childPlug, src)) continue;
            connected = true;
            VStatus s;
            if (Value* sv = read(src, s)) {
                int comp = src.attr->component();
                own->d[i] = sv->d[comp >= 0 ? comp : 0];
            }
        }
    }
    // Connected slots are pulled afresh on each read, without a look at the dirty flag, which is
    // why dirtyFrom need not mark destinations.
    if (connected) {
        own->dirty = false;
    } else if (own->dirty && slot.node->user) {
        // The plug asked for, a child of a colour or point included: the
        // node decides whether it computes it.
        VDataBlock block(slot.node);
        // makePlug gets the plug as asked for, not the slot. The floats are synced afterwards
        // because compute may have written through them.
        VStatus s = slot.node->user->compute(makePlug(plug), block);
        own->syncFloats();
        // kUnknownParameter is a node's way of saying that it does not compute this plug, so it
        // brings no warning. Other failures are reported, yet the slot is still returned with what
        // it holds.
        if (!s && !(s == VStatus::kUnknownParameter)) {
            message(HostMessage::kWarning, "compute of " + plugName(slot, true, false) + " failed: " + s.errorString());
        }
    } else if (a->longName == "output" && isAnimCurve(slot.node)) {
        // The input is the time it is fed, else the scene's.
        PlugAddr input;
        std::string error;
        double time = m_time.value();
        // A connected input goes through number, so a curve can be driven by another plug. The
        // curve is evaluated at each read and does not depend on the dirty flag.
        if (resolvePlug(slot.node, "input", input, error) && sourceOf(input, src)) {
            VStatus s;
            time = number(input, s);
        }
        own->d[0] = evaluateCurve(curveKeys(*this, slot.node), time);
    } else if ((a->longName == "outSizeX" || a->longName == "outSizeY") && slot.node->findAttribute("fileTextureName")) {
        // The image's size in texels, 0 when the host cannot read the file.
        int size[2] = {0, 0};
        VString path;
        // The file is opened at each read of either size, so a changed image shows without
        // anything being dirtied. If the path does not resolve, the file does not open or the size
        // cannot be read, both numbers stay 0.
        if (VRenderUtil::exactFileTextureName(slot.node->object(), path)) {
            if (vexa::IffFile* file = vexa::iffOpen(path.asChar(), "rb")) {
                if (vexa::iffGetSize(file, &size[0], &size[1]) != 0) size[0] = size[1] = 0;
                (void)vexa::iffClose(file);
            }
        }
        own->d[0] = std::max(0, size[a->longName == "outSizeX" ? 0 : 1]);
    } else if (slot.node->isDag() && (a->longName == "worldMatrix" || a->longName == "worldInverseMatrix")) {
        auto paths = pathsTo(slot.node);
        // The array index chooses the instance, that is, one of the paths to the node. A node
        // reached by two paths has instances 0 and 1, and index 2 is refused.
        int instance = slot.indices.empty() ? 0 : slot.indices[0];
        if (instance >= static_cast<int>(paths.size())) {
            // This return leaves before the common erase at the end, so it clears the guard
            // itself.
            m_evaluating.erase(guard);
            status = VStatus(VStatus::kInvalidParameter, plugName(plug, true, false) + ": " + slot.node->name + " has " +
                                                             std::to_string(paths.size()) + " instance(s)");
            return nullptr;
        }
        VMatrix world;
        // Each local matrix is multiplied on the left of what has been gathered, so for a path of
        // A then B the result has B's matrix to the left of A's.
        for (Node* n : paths[static_cast<size_t>(instance)]) world = localMatrix(n) * world;
        own->m = a->longName == "worldMatrix" ? world : world.inverse();
    } else if (slot.node->type->transform && (a->longName == "matrix" || a->longName == "inverseMatrix")) {
        VMatrix local = localMatrix(slot.node);
        own->m = a->longName == "matrix" ? local : local.inverse();
    }
    m_evaluating.erase(guard);
    return own;
}

// Gives 0 when the read fails, which looks like a real 0, so callers that care have to check
// status. A component takes its place in the shared slot, other plugs take the first number.
double Scene::number(const PlugAddr& plug, VStatus& status) {
    Value* v = read(plug, status);
    if (!v) return 0;
    int comp = plug.attr->component();
    return v->d[comp >= 0 ? comp : 0];
}

// The one way in for all setters: it checks the plug, lets set change the slot, then applies
// limits, rounding and dirtying. set is handed the whole slot with the attribute of the plug asked
// for, and should touch only the part that attribute stands for.
VStatus Scene::write(const PlugAddr& plug, const std::function<void(Value&, const Attribute&)>& set, bool force) {
    if (!plug.valid()) return VStatus(VStatus::kInvalidParameter, "null plug");
    PlugAddr slot = slotOf(plug);
    std::string name = plugName(plug, true, false);
    // force skips this test and the one for connections below, for callers such as setTime. It
    // does not skip the missing-index test, the limits or the truncation.
    if (!force && !plug.attr->writable) return VStatus(VStatus::kInvalidParameter, "The attribute '" + name + "' is not writable");
    if ((slot.attr->kind == AttrKind::Compound && !slot.attr->isVector()) || slot.attr->kind == AttrKind::Message)
        return VStatus(VStatus::kInvalidParameter, name + " holds no value of its own");
    for (size_t i = 0; i < arrayDepth(slot.attr); ++i) {
        if (i >= slot.indices.size() || slot.indices[i] < 0)
            return VStatus(VStatus::kInvalidParameter, name + " is an array; name an element");
    }
    PlugAddr src;
    // Both plugs are tested, since a child may be fed directly or through its vector; in either
    // case the next read would replace the number written.
    if (!force && (sourceOf(plug, src) || sourceOf(slot, src)))
        return VStatus(VStatus::kInvalidParameter, "The attribute '" + name + "' is connected and cannot be set");
    Value* value = storage(slot);
    // Floats a compute handed out go back first, so the new value is not
    // overwritten by them, nor read stale through them.
    value->syncFloats();
    set(*value, *plug.attr);
    // Hard limits hold per component.
    const Attribute* a = slot.attr;
    for (int i = 0; i < a->componentCount(); ++i) {
        // A vector's children each carry their own limit at place 0, while another attribute keeps
        // its limits by component. Hence k is 0 for a vector and i otherwise. With a maximum of 1,
        // a value of 1.7 is stored as 1.
        const Attribute* limits = a->isVector() ? a->children[static_cast<size_t>(i)].get() : a;
        int k = a->isVector() ? 0 : i;
        if (limits->hasMin && value->d[i] < limits->minimum[k]) value->d[i] = limits->minimum[k];
        if (limits->hasMax && value->d[i] > limits->maximum[k]) value->d[i] = limits->maximum[k];
    }
    if (a->kind == AttrKind::Enum || a->numericType == VFnNumericData::kInt || a->numericType == VFnNumericData::kShort ||
        a->numericType == VFnNumericData::kBoolean) {
        // Whole-number kinds drop the fraction towards zero, 2.7 to 2 and -2.7 to -2. A boolean
        // becomes 1 for anything but 0, so 0.3 turns into 1 rather than being cut to 0.
        value->d[0] = a->numericType == VFnNumericData::kBoolean ? (value->d[0] != 0 ? 1 : 0) : std::trunc(value->d[0]);
    }
    value->dirty = false;
    // The slot is dirtied rather than the plug, so setting one component also reaches what reads
    // the whole vector or its other components.
    dirty(slot);
    return VStatus::kSuccess;
}

// Anything that is not an enum passes, a plug without an attribute included. The comparison is
// exact, so 1.5 matches no field and is refused by setNumber before write could cut it to 1.
// Direct callers of write do not get this check.
VStatus Scene::checkEnum(const PlugAddr& plug, double v) const {
    const Attribute* a = plug.attr;
    if (!a || a->kind != AttrKind::Enum) return VStatus::kSuccess;
    bool field = std::any_of(a->fields.begin(), a->fields.end(), [&](const auto& f) { return f.second == v; });
    if (field) return VStatus::kSuccess;
    std::string fields;
    for (const auto& f : a->fields) fields += (fields.empty() ? "" : ", ") + f.first + "=" + std::to_string(f.second);
    std::ostringstream text;
    text << v;
    return VStatus(VStatus::kInvalidParameter, text.str() + " is not a value of the enum attribute '" + plugName(plug, true, false) +
                                                   "' (" + fields + ")");
}

VStatus Scene::setNumber(const PlugAddr& plug, double v, bool force) {
    VStatus valid = checkEnum(plug, v);
    if (!valid) return valid;
    // Tolerates a missing attribute, because write is what reports a null plug. For a child of a
    // vector only its own component is replaced, and the other two keep their numbers.
    int comp = plug.attr ? plug.attr->component() : -1;
    return write(plug, [&](Value& value, const Attribute&) {
        if (comp >= 0) value.d[comp] = v;
        else value.d[0] = v;
    }, force);
}

VStatus Scene::setNumbers(const PlugAddr& plug, const double* values, int count, bool force) {
    if (!plug.attr) return VStatus(VStatus::kInvalidParameter, "null plug");
    // The count has to fit the slot, three for a colour, but a single number is also accepted for
    // one child of a vector.
    if (count != slotOf(plug).attr->componentCount() && !(count == 1 && plug.attr->component() >= 0))
        return VStatus(VStatus::kInvalidParameter, "wrong number of values for " + plugName(plug, true, false));
    // A single number goes through setNumber so that it gets the enum check and lands in the right
    // component.
    if (count == 1) return setNumber(plug, values[0], force);
    return write(plug, [&](Value& value, const Attribute&) {
        for (int i = 0; i < count && i < 3; ++i) value.d[i] = values[i];
    }, force);
}

VStatus Scene::setString(const PlugAddr& plug, const std::string& v, bool force) {
    if (!plug.attr || plug.attr->kind != AttrKind::Typed || plug.attr->dataType != VFnData::kString) {
        // Generic attributes take strings as well; only the string part of the value is changed,
        // and numbers and matrix stay as they were.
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

// Starts one pass with an empty record of visited plugs. The record is shared by the whole
// recursion, which ends loops and keeps branches that meet again from being walked twice.
void Scene::dirty(const PlugAddr& plug) {
    std::set<std::string> seen;
    dirtyFrom(plug, seen);
}

void Scene::dirtyNodeOutputs(Node* node, const Attribute* input, const std::vector<int>& indices,
                             std::set<std::string>& seen) {
    (void)indices;
    // The parents are walked too, since a dependency declared on a compound holds for a change in
    // any of its children.
    for (const Attribute* a = input; a; a = a->parent) {
        for (Attribute* out : a->affects) {
            // Slots not made yet start dirty; the existing ones at or below
            // the output (array elements, children) become dirty.
            for (auto& entry : node->values) {
                if (isAncestorOrSelf(out, entry.second.attr)) entry.second.dirty = true;
            }
            // The output is passed on with -1 at each array level, meaning all elements: which
            // element of the input changed is not followed through a node. Links leaving any
            // element of the output are therefore found.
            dirtyFrom(PlugAddr{node, out, std::vector<int>(arrayDepth(out), -1)}, seen);
        }
    }
}

void Scene::dirtyFrom(const PlugAddr& plug, std::set<std::string>& seen) {
    std::string key = plug.node->name + "." + slotKey(plug);
    if (!seen.insert(key).second) return;
    dirtyNodeOutputs(plug.node, plug.attr, plug.indices, seen);
    // A curve's output follows its input.
    if (plug.attr->longName == "input" && isAnimCurve(plug.node)) {
        PlugAddr output;
        std::string error;
        if (resolvePlug(plug.node, "output", output, error)) dirtyFrom(output, seen);
    }
    // A change of the whole vector is a change of each component, so dependencies declared on
    // single children are followed as well.
    if (plug.attr->isVector()) {
        for (const auto& c : plug.attr->children) dirtyNodeOutputs(plug.node, c.get(), plug.indices, seen);
    }
    std::vector<PlugAddr> downstream;
    for (uint64_t id : linksAt(plug, false)) {
        const Connection& c = link(id);
        // linksAt only narrows the choice; related keeps the links whose source really overlaps
        // the plug, be it the plug itself, a parent or a child.
        if (related(c.src, plug)) downstream.push_back(c.dst);
    }
    for (const PlugAddr& d : downstream) dirtyFrom(d, seen);
}

// Refuses with a text in error or makes the link. Without force nothing is changed before the last
// test has passed. With force, links already feeding dst or a plug overlapping it are broken
// first; force does not get past the connectable, writable or compatibility tests.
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
        auto used = dst.node->elements.find(slotKey(dst));
        // The new index is one above the highest recorded, and gaps are not filled: elements 0, 1
        // and 4 give 5, and an empty array gives 0. Where the index has a meaning, the caller has
        // to choose it.
        dst.indices.back() = used == dst.node->elements.end() || used->second.empty() ? 0 : *used->second.rbegin() + 1;
    }
    for (int idx : src.indices) {
        if (idx < 0) { error = "'" + sn + "' is an array; name an element"; return VStatus::kInvalidParameter; }
    }
    for (int idx : dst.indices) {
        if (idx < 0) { error = "'" + dn + "' names no element of its array"; return VStatus::kInvalidParameter; }
    }
    bool srcMessage = src.attr->kind == AttrKind::Message, dstMessage = dst.attr->kind == AttrKind::Message;
    bool srcCompound = src.attr->kind == AttrKind::Compound, dstCompound = dst.attr->kind == AttrKind::Compound;
    // A message destination takes any plug (set members, links); a message
    // source feeds only messages.
    bool compatible = dstMessage || (!srcMessage && srcCompound == dstCompound &&
                                     (!srcCompound || src.attr->children.size() == dst.attr->children.size()));
    // Strings, matrices and numbers do not feed one another; generic and
    // message plugs take any of them.
    auto dataKind = [](const Attribute* a) {
        if (a->kind == AttrKind::Typed) return a->dataType == VFnData::kString ? 1 : a->dataType == VFnData::kMatrix ? 2 : 3;
        if (a->kind == AttrKind::Matrix) return 2;
        if (a->kind == AttrKind::Numeric || a->kind == AttrKind::Unit || a->kind == AttrKind::Enum) return 0;
        return -1;
    };
    int srcKind = dataKind(src.attr), dstKind = dataKind(dst.attr);
    if (compatible && srcKind >= 0 && dstKind >= 0 && srcKind != dstKind) compatible = false;
    if (!compatible) {
        error = "The attributes '" + sn + "' and '" + dn + "' are not compatible";
        return VStatus::kInvalidParameter;
    }
    // A plug fed as a whole or through its parent has one source: a child
    // of a connected compound, or a compound with a connected child, waits
    // for that connection to go (force breaks it).
    std::vector<Connection> overlapping;
    for (uint64_t id : linksAt(dst, true)) {
        const Connection& c = link(id);
        // A link to exactly dst is left to the next loop, which has its own messages and tells a
        // repeated connection from a competing one.
        if (c.dst == dst || !related(c.dst, dst)) continue;
        if (!force) {
            bool parentFed = isAncestorOrSelf(c.dst.attr, dst.attr);
            error = "'" + dn + "' cannot be connected: " + (parentFed ? "its parent '" : "its child '") +
                    plugName(c.dst, true, false) + "' already has an incoming connection from '" +
                    plugName(c.src, true, false) + "'";
            return VStatus::kInvalidParameter;
        }
        // Kept as copies, because disconnect erases the stored link and still uses its destination
        // afterwards.
        overlapping.push_back(c);
    }
    for (const Connection& c : overlapping) (void)disconnect(c.src, c.dst);
    PlugAddr existing;
    for (uint64_t id : linksAt(dst, true)) {
        const Connection& c = link(id);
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
    // A connection closing a loop is made, as the host makes it; reading
    // around the loop stops at the plug being evaluated.
    if (feeds(dst, src)) message(HostMessage::kWarning, "The connection from '" + sn + "' to '" + dn + "' closes a cycle: '" +
                                                        dn + "' already feeds '" + sn + "'");
    addLink(Connection{src, dst});
    // Connecting makes the elements at both ends exist, even if no value was ever stored there.
    // The next connection to the same array without an index counts on this to get a new element.
    markElement(src);
    markElement(dst);
    // The link has to be in place first, so that whatever reads dst afterwards pulls from the new
    // source.
    dirty(dst);
    return VStatus::kSuccess;
}

// Searches onward from a plug with a list of work instead of recursion, and a record of visited
// plugs ends it on loops. A plug that overlaps the target counts as reaching it, so the answer is
// true at once when from and target overlap.
bool Scene::feeds(const PlugAddr& from, const PlugAddr& target) const {
    std::vector<PlugAddr> todo{from};
    std::set<std::string> seen;
    while (!todo.empty()) {
        PlugAddr plug = todo.back();
        todo.pop_back();
        if (related(plug, target)) return true;
        if (!seen.insert(plug.node->name + "." + slotKey(plug)).second) continue;
        // What the plug affects on its node, then what those plugs feed.
        std::vector<const Attribute*> inputs{plug.attr};
        // As in dirtyFrom, a whole vector also stands for its children, whose dependencies may be
        // declared one by one.
        if (plug.attr->isVector()) for (const auto& c : plug.attr->children) inputs.push_back(c.get());
        for (const Attribute* in : inputs) {
            for (const Attribute* a = in; a; a = a->parent) {
                for (Attribute* out : a->affects) todo.push_back(PlugAddr{plug.node, out, std::vector<int>(arrayDepth(out), -1)});
            }
        }
        // The host's own shading and utility types declare no dependencies
        // (a renderer computes them): every input stands to reach every
        // output. Messages carry no value.
        if (!plug.node->type->plugin && !plug.node->isDag() && plug.attr->writable &&
            plug.attr->kind != AttrKind::Message) {
            for (const auto& out : plug.node->type->attributes) {
                // Only outermost outputs are added: links leaving their children are still found,
                // because linksAt and related cover what lies below a plug.
                if (out->writable || out->parent || out->kind == AttrKind::Message) continue;
                todo.push_back(PlugAddr{plug.node, out.get(), std::vector<int>(arrayDepth(out.get()), -1)});
            }
        }
        for (uint64_t id : linksAt(plug, false)) {
            const Connection& c = link(id);
            if (related(c.src, plug)) todo.push_back(c.dst);
        }
    }
    return false;
}

// Both ends have to match exactly, so a link to a parent or child of dst is not removed. The slot
// keeps the last value read through the link; only what depends on it is dirtied.
VStatus Scene::disconnect(const PlugAddr& src, const PlugAddr& dst) {
    const std::vector<uint64_t> ids = linksAt(dst, true);
    auto it = std::find_if(ids.begin(), ids.end(), [&](uint64_t id) { return link(id).src == src && link(id).dst == dst; });
    if (it == ids.end()) return VStatus(VStatus::kInvalidParameter, "not connected");
    removeLink(*it);
    dirty(dst);
    return VStatus::kSuccess;
}

// Parents are never included: a link into a whole colour is not listed for its green child.
// Without children, attribute and indices must be the same; with it, links to elements and
// children of the plug count too.
std::vector<Connection> Scene::connectionsOf(const PlugAddr& plug, bool asDst, bool asSrc, bool children) const {
    std::vector<Connection> found;
    auto matches = [&](const PlugAddr& end) {
        if (end.node != plug.node) return false;
        if (end.attr == plug.attr) return indicesCompatible(end.indices, plug.indices) &&
                                          (end.indices == plug.indices || children);
        return children && isAncestorOrSelf(plug.attr, end.attr) && indicesCompatible(end.indices, plug.indices);
    };
    std::vector<uint64_t> ids;
    if (asDst) ids = linksAt(plug, true);
    if (asSrc) {
        std::vector<uint64_t> asSource = linksAt(plug, false), both;
        // Both lists are sorted, as set_union requires, and a link with both ends at this plug
        // comes out once. The result stays in the order of making.
        std::set_union(ids.begin(), ids.end(), asSource.begin(), asSource.end(), std::back_inserter(both));
        ids = std::move(both);
    }
    for (uint64_t id : ids) {
        const Connection& c = link(id);
        if ((asDst && matches(c.dst)) || (asSrc && matches(c.src))) found.push_back(c);
    }
    return found;
}

// Lists links at either end of the node in the order they were made, one entry for each link even
// when both its ends are on this node.
std::vector<Connection> Scene::connectionsOf(const Node* node) const {
    std::vector<Connection> found;
    auto links = m_byNode.find(node);
    if (links == m_byNode.end()) return found;
    for (uint64_t id : links->second) found.push_back(link(id));
    return found;
}

// m_time serves curves whose input is unconnected, while outTime serves whatever is connected to
// it. Writing outTime dirties those dependents, and force lets the write through even if the plug
// is not writable or is connected. Without a node named time1 only m_time changes.
void Scene::setTime(const VTime& time) {
    m_time = time;
    if (Node* t = findNode("time1")) {
        std::string error;
        PlugAddr plug;
        if (resolvePlug(t, "outTime", plug, error)) (void)setNumber(plug, time.value(), true);
    }
}

} // namespace vexahost
