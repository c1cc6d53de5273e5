// Two-dimensional pixel filters: the weight of a sample point at an offset
// in pixels from a pixel centre, for samplers that filter lattice points
// directly.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace kx {

class AASettingsBase;

// The closed set of filter classes, so that a resolve loop can pick the
// concrete class once (visitFilter) and weigh points without virtual calls.
enum class FilterShape : uint8_t { Box, Triangle, Gauss };

// Immutable after construction; the owner deletes it through this base.
class Filter {
public:
    virtual ~Filter() = default;
    // Weight of the offset (dx, dy) in pixels from the pixel centre.
    [[nodiscard]] virtual float weight(float dx, float dy) const = 0;

    std::string name;
    float width;  // pixels
    float height; // pixels
    FilterShape shape;

protected:
    Filter(const char* name, float width, float height, FilterShape shape)
        : name(name), width(width), height(height), shape(shape) {}
};

class BoxFilter final : public Filter {
public:
    BoxFilter(float width, float height) : Filter("Box", width, height, FilterShape::Box) {}
    [[nodiscard]] float weight(float, float) const override { return 1.0f; }
};

// Not clamped at 0: callers evaluate it only inside the half width and height.
class TriangleFilter final : public Filter {
public:
    TriangleFilter(float width, float height)
        : Filter("Triangle", width, height, FilterShape::Triangle), inverseHalfWidth(1.0f / (width * 0.5f)),
          inverseHalfHeight(1.0f / (height * 0.5f)) {}
    [[nodiscard]] float weight(float dx, float dy) const override {
        return (1.0f - std::fabs(dx * inverseHalfWidth)) * (1.0f - std::fabs(dy * inverseHalfHeight));
    }

    float inverseHalfWidth;
    float inverseHalfHeight;
};

class GaussFilter final : public Filter {
public:
    GaussFilter(float width, float height)
        : Filter("Gauss", width, height, FilterShape::Gauss), falloffX(8.0f / (width * width)),
          falloffY(8.0f / (height * height)) {}
    [[nodiscard]] float weight(float dx, float dy) const override { return factorX(dx) * factorY(dy); }
    // The two factors of the weight: resolve loops tabulate them per lattice
    // point and pixel column or row, and their product is the weight's bits.
    [[nodiscard]] float factorX(float dx) const { return std::exp(-falloffX * dx * dx); }
    [[nodiscard]] float factorY(float dy) const { return std::exp(-falloffY * dy * dy); }

    float falloffX;
    float falloffY;
};

// The filter of the lattice samplers, owned by the caller: Box for "Box",
// Triangle for "Triangle", Gauss for every other value of `filter`, sized by
// `filterSize`. A size component that is not a positive finite number would
// divide by zero; it is reported (WARNING) and taken as 1.
[[nodiscard]] Filter* createSampleFilter(const AASettingsBase& settings);

// Calls fn with `filter` as its concrete class, so that weight() calls in fn
// bind statically.
template <class Fn>
decltype(auto) visitFilter(const Filter& filter, Fn&& fn) {
    switch (filter.shape) {
    case FilterShape::Triangle: return fn(static_cast<const TriangleFilter&>(filter));
    case FilterShape::Gauss: return fn(static_cast<const GaussFilter&>(filter));
    case FilterShape::Box: break;
    }
    return fn(static_cast<const BoxFilter&>(filter));
}

} // namespace kx
