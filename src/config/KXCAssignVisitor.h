// Copies a source setting's value into the visited setting, by name for
// settings objects and by appending for lists. Mismatches are reported as
// warnings and skipped; nothing is thrown or returned.
#pragma once

#include "config/KXCTypeVisitor.h"

namespace kx {

class KXCAssignVisitor final : public KXCTypeVisitor {
public:
    // `source` must outlive the visit.
    explicit KXCAssignVisitor(const KXCTypeBase* source) : source(source) {}

    void visitMtx4(KXCType<Mtx4<float>>& target) override;
    void visitEnum(KXCEnumBase& target) override;
    void visitComplex(KXCComplexType& target) override;
    void visitList(KXCTypeVector& target) override;
    void visitVec3(KXCType<Vec3<float>>& target) override;
    void visitVec2f(KXCType<Vec2<float>>& target) override;
    void visitVec2i(KXCType<Vec2<int>>& target) override;
    void visitRGB(KXCType<_RGB<float>>& target) override;
    void visitColor(KXCType<Color>& target) override;
    void visitString(KXCType<std::string>& target) override;
    void visitFloat(KXCType<float>& target) override;
    void visitBool(KXCType<bool>& target) override;
    void visitUnsigned(KXCType<unsigned>& target) override;
    void visitInt(KXCType<int>& target) override;

private:
    template <class T>
    void assignTyped(KXCType<T>& target);

    const KXCTypeBase* source;
};

// Assigns `source` into `target` through a KXCAssignVisitor.
void assignSetting(KXCTypeBase& target, const KXCTypeBase& source);

} // namespace kx
