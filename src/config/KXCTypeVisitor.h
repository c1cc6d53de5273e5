// Double dispatch over the fourteen kinds of setting.
#pragma once

#include "config/KXCType.h"

namespace kx {

// Only references to these three appear below, so their names suffice and their headers stay out.
class KXCEnumBase;
class KXCComplexType;
class KXCTypeVector;

// Each visit method is pure virtual, so a visitor that leaves one out cannot be instantiated; a
// kind added here must be handled in every concrete visitor.
class KXCTypeVisitor {
public:
    virtual void visitMtx4(KXCType<Mtx4<float>>& target) = 0;
    // A virtual method cannot be a template, so enums arrive through one common base.
    virtual void visitEnum(KXCEnumBase& target) = 0;
    virtual void visitComplex(KXCComplexType& target) = 0;
    virtual void visitList(KXCTypeVector& target) = 0;
    virtual void visitVec3(KXCType<Vec3<float>>& target) = 0;
    virtual void visitVec2f(KXCType<Vec2<float>>& target) = 0;
    virtual void visitVec2i(KXCType<Vec2<int>>& target) = 0;
    virtual void visitRGB(KXCType<_RGB<float>>& target) = 0;
    virtual void visitColor(KXCType<Color>& target) = 0;
    virtual void visitString(KXCType<std::string>& target) = 0;
    virtual void visitFloat(KXCType<float>& target) = 0;
    virtual void visitBool(KXCType<bool>& target) = 0;
    virtual void visitUnsigned(KXCType<unsigned>& target) = 0;
    virtual void visitInt(KXCType<int>& target) = 0;
    virtual ~KXCTypeVisitor() = default;
};

} // namespace kx
