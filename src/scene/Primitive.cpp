/*
 * Gives primitives a default refusal to report triangle corners and a shared text form for
 * positions.
 */
#include "scene/Primitive.h"

namespace kx {

bool Primitive::getVertices(Vec3<float>&, Vec3<float>&, Vec3<float>&) const { return false; }

std::string Primitive::describeCorners(const char* label, std::initializer_list<Vec3<float>> corners) {
    // An empty list yields the label alone.
    std::string text = label;
    bool first = true;
    for (const Vec3<float>& p : corners) {
        if (!first) text += ' ';
        text += vec3ToString(p);
        first = false;
    }
    return text;
}

} // namespace kx
