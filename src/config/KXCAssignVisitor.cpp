/*
 * Copies one setting into another by double dispatch. assignSetting wraps the source in a visitor,
 * the target's accept picks the visit method for the target's kind, and that method casts the
 * source to the same kind at run time. Groups recurse with a new visitor for each member found,
 * and lists append clones. A source of another kind leaves the target unchanged; plain values log
 * this, while enums, groups and lists skip it silently.
 */
#include "config/KXCAssignVisitor.h"

#include "config/KXCComplexType.h"
#include "config/KXCEnum.h"
#include "config/KXCTypeVector.h"
#include "core/Log.h"

namespace kx {

template <class T>
void KXCAssignVisitor::assignTyped(KXCType<T>& target) {
    // Exact kinds only: an int never lands in a float and vice versa.
    if (const auto* s = dynamic_cast<const KXCType<T>*>(source)) {
        target.value = s->value;
        return;
    }
    printMessage(WARNING, kChannelGeneral, "Type error when assigning variable %s",
                 source->getName().c_str());
}

void KXCAssignVisitor::visitMtx4(KXCType<Mtx4<float>>& t) { assignTyped(t); }
void KXCAssignVisitor::visitVec3(KXCType<Vec3<float>>& t) { assignTyped(t); }
void KXCAssignVisitor::visitVec2f(KXCType<Vec2<float>>& t) { assignTyped(t); }
void KXCAssignVisitor::visitVec2i(KXCType<Vec2<int>>& t) { assignTyped(t); }
void KXCAssignVisitor::visitRGB(KXCType<_RGB<float>>& t) { assignTyped(t); }
void KXCAssignVisitor::visitColor(KXCType<Color>& t) { assignTyped(t); }
void KXCAssignVisitor::visitString(KXCType<std::string>& t) { assignTyped(t); }
void KXCAssignVisitor::visitFloat(KXCType<float>& t) { assignTyped(t); }
void KXCAssignVisitor::visitBool(KXCType<bool>& t) { assignTyped(t); }
void KXCAssignVisitor::visitUnsigned(KXCType<unsigned>& t) { assignTyped(t); }
void KXCAssignVisitor::visitInt(KXCType<int>& t) { assignTyped(t); }

void KXCAssignVisitor::visitEnum(KXCEnumBase& target) {
    // Only the names are compared; values without a name are copied too.
    const auto* s = dynamic_cast<const KXCEnumBase*>(source);
    // The name compared is the setting's own, not that of the enum type or the chosen entry. The
    // integer is copied without a lookup in either table.
    if (s && s->getName() == target.getName()) target.set(s->get());
}

void KXCAssignVisitor::visitComplex(KXCComplexType& target) {
    const auto* s = dynamic_cast<const KXCComplexType*>(source);
    if (!s) return;
    // The walk follows the source's members, so target members the source lacks keep their values.
    // The instantiator's copy from another settings class relies on this to leave defaults in
    // place.
    for (const auto& [key, member] : s->getMembers()) {
        if (KXCTypeBase* t = target.findMember(key)) {
            // The member becomes the source of its own visitor, so nested groups are assigned to
            // any depth and each member's kind is checked afresh.
            KXCAssignVisitor inner(member);
            t->accept(inner);
        } else {
            printMessage(WARNING, kChannelGeneral,
                         "Unknown target for assignment %s in complex type %s", key.c_str(),
                         target.getName().c_str());
        }
    }
}

void KXCAssignVisitor::visitList(KXCTypeVector& target) {
    const auto* s = dynamic_cast<const KXCTypeVector*>(source);
    if (!s) return;
    // The count is taken first so that a list assigned to itself doubles
    // once instead of appending for ever.
    const int32_t n = s->size();
    // Existing elements stay: a target of 2 given a source of 3 ends with 5. In self-assignment
    // the vector may reallocate while growing, but it holds pointers, so the setting being cloned
    // does not move.
    for (int32_t i = 0; i < n; ++i) target.addClone(*s->at(i));
}

void assignSetting(KXCTypeBase& target, const KXCTypeBase& source) {
    KXCAssignVisitor visitor(&source);
    target.accept(visitor);
}

} // namespace kx
