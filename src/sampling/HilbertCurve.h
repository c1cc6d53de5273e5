// The 2D Hilbert curve over a grid of cells, and the Hilbert index of a cell
// of a square grid.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <vector>

namespace kx {

// A generator of a cell order over a width x height grid.
class CurveInterface {
public:
    // Replaces `points` with the cells (x, y) of the grid, each exactly once.
    virtual void generate(int32_t width, int32_t height, std::vector<Vec2<float>>& points) = 0;

protected:
    ~CurveInterface() = default;
};

// Walks the smallest 2^k x 2^k square (k >= 1) that holds the grid along the
// Hilbert curve from (0, 0), keeping the cells inside the grid. The walk
// takes 4^k steps, so it suits grids of tiles or of modest pixel counts.
// Not shared between threads.
class HilbertCurve final : public CurveInterface {
public:
    // Cells as (column, row). A width or height below 1 gives no cells.
    void generate(int32_t width, int32_t height, std::vector<Vec2<float>>& points) override;

private:
    // The curve of order n in orientation a (0..3).
    void walk(int n, int a, std::vector<Vec2<float>>& points);
    void move(float dx, float dy, std::vector<Vec2<float>>& points);

    float x = 0.0f; // the current cell
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

// hilbertIndex (2, ceil(log2 n), {x, y}) (core/Hilbert.h): the index of
// (x, y) in an n x n grid; n below 2 gives 0 bits.
[[nodiscard]] uint32_t hilbertIndex2D(int32_t x, int32_t y, unsigned n);

} // namespace kx
