// Wide outputs: how a render pass that stores more than one RGBA colour per
// sample tells the frame and the tile renderer what it stores.
#pragma once

#include "core/Color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Owned by its render pass and read-only while rendering, from every render
// thread.
class OutputMapper {
public:
    virtual ~OutputMapper() = default;

    // Floats per sample, and so channels of the pass's layer.
    [[nodiscard]] virtual uint32_t componentCount() const = 0;
    // The name of channel `index` of the pass's layer.
    [[nodiscard]] virtual std::string componentName(uint32_t index) const = 0;
    // The name of the intersection extra-data slot that carries a hit's
    // values.
    [[nodiscard]] virtual const std::string& getName() const = 0;
    // componentCount floats: the value of a sample that produced none.
    [[nodiscard]] virtual const float* defaultValues() const = 0;
    // A displayable colour of one sample's componentCount floats.
    [[nodiscard]] virtual Color toColor(const float* values) const = 0;
};

// A named output of `count` floats whose default value is all zero.
class WideOutputMapper final : public OutputMapper {
public:
    WideOutputMapper(std::string name, uint32_t count);

    [[nodiscard]] uint32_t componentCount() const override { return count; }
    // The index in decimal ("0", "1", ...).
    [[nodiscard]] std::string componentName(uint32_t index) const override;
    [[nodiscard]] const std::string& getName() const override { return name; }
    [[nodiscard]] const float* defaultValues() const override { return values.data(); }
    // Red, green and blue from the first min(count, 3) floats (0 beyond
    // them), alpha 1.
    [[nodiscard]] Color toColor(const float* values) const override;

private:
    std::string name;
    uint32_t count;
    std::vector<float> values;
};

} // namespace kx
