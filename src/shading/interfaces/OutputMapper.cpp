/*
 * Keeps one zero per component, so the default sample always matches the component count, and
 * reduces wide samples to displayable colours.
 */
#include "shading/interfaces/OutputMapper.h"

#include <utility>

namespace kx {

WideOutputMapper::WideOutputMapper(std::string name, uint32_t count)
    : name(std::move(name)), count(count), values(count, 0.0f) {}

std::string WideOutputMapper::componentName(uint32_t index) const { return std::to_string(index); }

Color WideOutputMapper::toColor(const float* sample) const {
    Color out(0, 0, 0, 1);
    float* channels[3] = {&out.r, &out.g, &out.b};
    // With count 2, blue keeps its initial 0.
    for (uint32_t i = 0; i < count && i < 3; ++i) *channels[i] = sample[i];
    return out;
}

} // namespace kx
