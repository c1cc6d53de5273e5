// Packing of per-member UV rectangles into one shared 0..1 layout: square
// bins filled widest rectangle first (guillotine split of the first free
// rectangle that fits), bins on a square grid over the unit square, each
// placement shrunk by a padding that keeps its aspect ratio.
#pragma once

#include <string>
#include <vector>

namespace kx {

// A member's rectangle (named) or a bin's free space (unnamed), in scale
// units; (x, y) is the lower-left corner inside its bin.
struct UVLayoutRect {
    std::string name;
    float width = 0.0f;
    float height = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
};

// One square bin of side `side`, starting as one free rectangle.
class UVLayoutBin {
public:
    explicit UVLayoutBin(float side);
    // Places `r` into the first free rectangle (narrowest first) that holds
    // it, splitting the rest into the strip to its right (full height) and
    // the strip above it (its width); false when none holds it.
    bool place(UVLayoutRect r);
    [[nodiscard]] const std::vector<UVLayoutRect>& placed() const { return placedRects; }
    [[nodiscard]] const std::vector<UVLayoutRect>& freeSpace() const { return freeRects; }

private:
    std::vector<UVLayoutRect> freeRects; // narrowest first, stable among equals
    std::vector<UVLayoutRect> placedRects;
};

// Where a member's UVs go in the shared layout, in unit-square units.
struct UVLayoutCell {
    std::string name;
    float u = 0.0f;
    float v = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// The rectangles (every side positive, none larger than `binSide`, which is
// positive) packed widest first (later ones first among equal widths) into
// bins of `binSide`; bin j takes the grid cell (j mod g, j div g) of a g x g
// grid, g the smallest with g² >= bins. Each placement loses `padding` on
// its shorter side, the longer side in proportion, half on each side. In
// placement order, bin by bin; empty for no rectangles.
[[nodiscard]] std::vector<UVLayoutCell> layoutUVRects(std::vector<UVLayoutRect> rects, float binSide, float padding);

} // namespace kx
