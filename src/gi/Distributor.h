// Distributors: fixed grids of cells over a spherical cap (the hemisphere
// around a normal, or the whole sphere) through which every hemisphere
// gather places its rays, shared by all threads from one process-wide cache.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <vector>

namespace kx {

class MersenneTwister;

// One cell of a distributor, directions in the cap's local frame (z the axis).
struct DistributorCell {
    Vec3<float> direction;    // through the cell centre, unit length
    float weight = 0;         // share of the cap's solid angle
    float cosine = 0;         // cosine factor of weighted occlusion
    Vec3<float> phiTangent;   // horizontal, scaled by the cell's azimuth extent
    Vec3<float> thetaTangent; // direction x unit phi tangent, scaled by the polar extent
};

// Gathers address a distributor's parameter space in fine units: a cell is
// kFineCellSize units a side.
constexpr int32_t kFineCellSize = 1024;

// The tangents of one whole cell as getCellTangents gives them for the
// cell's fine-unit rectangle (the float rounding of the gathers, not the
// cell table's double-precision ones).
struct CellTangents {
    Vec3<float> phi;
    Vec3<float> theta;
};

// A grid of thetaCount rows (row 0 at the axis) by phiCount columns (column 0
// at azimuth 0) over a cap of full opening angle coneAngle. Parameter u in
// [0, 1] runs from the axis to the rim, v in [0, 1] around the azimuth.
// Immutable once built; only the cache makes and deletes distributors.
class Distributor {
public:
    int32_t key = 0;
    int32_t type = 0;
    float coneAngle = 0;  // radians, clamped to [0, 2 pi]
    float solidAngle = 0; // 2 pi capHeight
    int32_t cellCount = 0;
    std::vector<DistributorCell> cells; // index row * phiCount + column
    int32_t thetaCount = 0;
    int32_t phiCount = 0;
    float capHeight = 0; // 1 - cos(coneAngle / 2)
    float duFine = 0;    // one fine unit of u: 1 / (thetaCount kFineCellSize)
    float dvFine = 0;    // one fine unit of v: 1 / (kFineCellSize phiCount)
    std::vector<CellTangents> wholeCellTangents; // per cell, index as cells

    Distributor(const Distributor&) = delete;
    Distributor& operator=(const Distributor&) = delete;
    virtual ~Distributor() = default;

    // Tangents of the parameter rectangle [uMin, uMax] x [vMin, vMax],
    // scaled by its extents; a whole cell gives the table's tangents.
    virtual void getCellTangents(float uMin, float vMin, float uMax, float vMax, Vec3<float>& phiTangent,
                                 Vec3<float>& thetaTangent) const = 0;
    // A random direction inside `cell` (two draws), not normalised.
    [[nodiscard]] virtual Vec3<float> sampleCell(MersenneTwister& random, int32_t cell) const = 0;
    // The cell a local direction falls in; only the equiareal kind knows.
    [[nodiscard]] virtual int32_t getCellIndex(const Vec3<float>& direction) const;
    // The direction at parameters (u, v), not normalised.
    [[nodiscard]] virtual Vec3<float> getDirection(float u, float v) const = 0;
    // getCellTangents of the square of `size` fine units whose lower corner
    // is at (row, column); a whole cell's are read from wholeCellTangents.
    void getFineTangents(int32_t row, int32_t column, int32_t size, Vec3<float>& phiTangent,
                         Vec3<float>& thetaTangent) const;
    [[nodiscard]] virtual int32_t getPhiCount() const { return phiCount; }
    [[nodiscard]] virtual int32_t getThetaCount() const { return thetaCount; }

protected:
    Distributor(int32_t type, float coneAngle, uint32_t resolution);
    // Fills wholeCellTangents; the last step of each kind's constructor.
    void tabulateCellTangents();

private:
    void computeFineTangents(int32_t row, int32_t column, int32_t size, Vec3<float>& phiTangent,
                             Vec3<float>& thetaTangent) const;
};

// Equal projected solid angle per cell (type 0).
class RectCosweightedDistributor final : public Distributor {
public:
    RectCosweightedDistributor(float coneAngle, uint32_t resolution);
    void getCellTangents(float uMin, float vMin, float uMax, float vMax, Vec3<float>& phiTangent,
                         Vec3<float>& thetaTangent) const override;
    [[nodiscard]] Vec3<float> sampleCell(MersenneTwister& random, int32_t cell) const override;
    [[nodiscard]] Vec3<float> getDirection(float u, float v) const override;
};

// Equal solid angle per cell (type 1).
class RectEquiarealDistributor final : public Distributor {
public:
    RectEquiarealDistributor(float coneAngle, uint32_t resolution);
    void getCellTangents(float uMin, float vMin, float uMax, float vMax, Vec3<float>& phiTangent,
                         Vec3<float>& thetaTangent) const override;
    [[nodiscard]] Vec3<float> sampleCell(MersenneTwister& random, int32_t cell) const override;
    [[nodiscard]] int32_t getCellIndex(const Vec3<float>& direction) const override;
    [[nodiscard]] Vec3<float> getDirection(float u, float v) const override;
};

// The cone angle as every distributor stores it: above 2 pi becomes 2 pi,
// not above 0 (or NaN) becomes 0.
[[nodiscard]] float clampConeAngle(float coneAngle);

// (type << 28) + ((whole degrees mod 360) << 19) + resolution in 32-bit
// unsigned arithmetic; the key text that distributors carry.
[[nodiscard]] int32_t makeDistributorKey(int32_t type, float coneAngle, uint32_t resolution);

// The shared distributor of type 0 or 1 for these parameters, built on first
// use and valid until the process ends; null (with an ERROR) for another
// type. Requests agreeing in type, whole degrees (0 to 360) and resolution
// share one object. Any thread.
[[nodiscard]] const Distributor* getDistributor(int32_t type, float coneAngle, uint32_t resolution);

} // namespace kx
