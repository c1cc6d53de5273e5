#include "shading/interfaces/OutputMapper.h"

#include <utility>

namespace kx {

WideOutputMapper::WideOutputMapper(std::string name, uint32_t count)
    : name(std::move(name)), count(count), values(count, 0.0f) {}

} // namespace kx
