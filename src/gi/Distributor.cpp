/*
 * Builds the cell grids that hemisphere gathers sample and hands them out from a shared registry.
 * The base constructor derives the cap and the grid size, the derived constructor then fills the
 * cell table, and tabulateCellTangents runs last because it needs both the finished sizes and the
 * derived mapping. The two kinds differ in how u maps to a ring: one spaces rings evenly in
 * projected area, the other in height along the axis. Lookup and construction happen under the
 * registry's mutex, while the finished grids are read without a lock.
 */
#include "gi/Distributor.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace kx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPiF = 6.2831855f;

// Unit (-y, x, 0) of a direction; unnormalised when it has no horizontal part.
Vec3<float> horizontalTangent(const Vec3<float>& d) {
    Vec3<float> t(-d.y, d.x, 0.0f);
    const float len2 = t.lengthSquared();
    // A direction along the axis has no azimuth; skipping the division leaves a zero tangent
    // instead of NaN, and the polar tangent crossed from it is zero too.
    if (len2 > 0.0f) t = t * reciprocalLength(len2);
    return t;
}

// Whole degrees of a clamped cone angle, before any wrap.
uint32_t wholeDegrees(float coneAngle) {
    const double a = clampConeAngle(coneAngle);
    // The small offset before truncation lifts an angle that rounding left just under a whole
    // degree: 89.995 gives 90, while 89.98 still gives 89.
    return static_cast<uint32_t>(a * (1.0 / kPi) * 180.0 + static_cast<double>(0.01f));
}

} // namespace

float clampConeAngle(float coneAngle) {
    if (coneAngle > kTwoPiF) return kTwoPiF;
    // Written as a negated comparison so that NaN, which fails both tests, also becomes 0.
    if (!(coneAngle > 0.0f)) return 0.0f;
    return coneAngle;
}

int32_t makeDistributorKey(int32_t type, float coneAngle, uint32_t resolution) {
    // Degrees stay below 360 and so fit the nine bits between resolution and type. Type 1 with a
    // cone of pi and resolution 256 gives 268435456 + 180 * 524288 + 256 = 362807552.
    const uint32_t key = (static_cast<uint32_t>(type) << 28) + ((wholeDegrees(coneAngle) % 360u) << 19) + resolution;
    return static_cast<int32_t>(key);
}

Distributor::Distributor(int32_t type, float coneAngle, uint32_t resolution)
    : key(makeDistributorKey(type, coneAngle, resolution)), type(type), coneAngle(clampConeAngle(coneAngle)) {
    // Uses the clamped member, not the parameter of the same name. A cone of pi gives height 1,
    // the hemisphere; 2 pi gives height 2, the whole sphere.
    capHeight = static_cast<float>(1.0 - std::cos(static_cast<double>(this->coneAngle) * 0.5));
    solidAngle = static_cast<float>(2.0 * kPi * static_cast<double>(capHeight));
    // With about pi times as many columns as rows, the product comes near the requested resolution
    // without matching it: 256 gives 9 rows and 28 columns, 252 cells. Size tables by cellCount,
    // not by the request. Even a resolution of 0 yields one row of 3 cells, so the divisions below
    // have no zero divisor.
    thetaCount = std::max(1, static_cast<int32_t>(std::sqrt(static_cast<double>(static_cast<float>(resolution)) *
                                                            (1.0 / kPi)) +
                                                  0.5));
    phiCount = std::max(1, static_cast<int32_t>(static_cast<double>(thetaCount) * kPi + 0.5));
    cellCount = thetaCount * phiCount;
    cells.resize(static_cast<size_t>(cellCount));
    duFine = 1.0f / static_cast<float>(thetaCount * kFineCellSize);
    dvFine = 1.0f / static_cast<float>(kFineCellSize * phiCount);
}

void Distributor::computeFineTangents(int32_t row, int32_t column, int32_t size, Vec3<float>& phiTangent,
                                      Vec3<float>& thetaTangent) const {
    const float uMin = static_cast<float>(row) * duFine;
    const float vMin = static_cast<float>(column) * dvFine;
    // The far edge is computed from the integer sum, not by adding to uMin, so squares that touch
    // get exactly the same edge value.
    const float uMax = static_cast<float>(row + size) * duFine;
    const float vMax = static_cast<float>(column + size) * dvFine;
    getCellTangents(uMin, vMin, uMax, vMax, phiTangent, thetaTangent);
}

// Reaches the pure virtual getCellTangents through computeFineTangents, so it can only be called
// once the derived constructor is running; the base constructor could not dispatch to it.
void Distributor::tabulateCellTangents() {
    wholeCellTangents.resize(static_cast<size_t>(cellCount));
    for (int32_t i = 0; i < thetaCount; ++i)
        for (int32_t j = 0; j < phiCount; ++j) {
            CellTangents& t = wholeCellTangents[static_cast<size_t>(i * phiCount + j)];
            computeFineTangents(kFineCellSize * i, kFineCellSize * j, kFineCellSize, t.phi, t.theta);
        }
}

void Distributor::getFineTangents(int32_t row, int32_t column, int32_t size, Vec3<float>& phiTangent,
                                  Vec3<float>& thetaTangent) const {
    if (size == kFineCellSize && row % kFineCellSize == 0 && column % kFineCellSize == 0) {
        const int32_t i = row / kFineCellSize;
        const int32_t j = column / kFineCellSize;
        // A negative multiple of the cell size also passes the remainder test, so the range is
        // checked before the table is indexed; squares outside the grid are computed instead.
        if (i >= 0 && i < thetaCount && j >= 0 && j < phiCount) {
            const CellTangents& t = wholeCellTangents[static_cast<size_t>(i * phiCount + j)];
            phiTangent = t.phi;
            thetaTangent = t.theta;
            return;
        }
    }
    computeFineTangents(row, column, size, phiTangent, thetaTangent);
}

int32_t Distributor::getCellIndex(const Vec3<float>&) const {
    printMessage(ERROR, kChannelGeneral, "getCellIndex() not implemented for chosen distributor");
    return 0;
}

// ---------------------------------------------------------------- cosine weighted

RectCosweightedDistributor::RectCosweightedDistributor(float coneAngle, uint32_t resolution)
    : Distributor(0, coneAngle, resolution) {
    const double s = capHeight;
    for (int32_t i = 0; i < thetaCount; ++i)
        for (int32_t j = 0; j < phiCount; ++j) {
            DistributorCell& cell = cells[static_cast<size_t>(i * phiCount + j)];
            const float phi = static_cast<float>((j + 0.5) * 2.0 * kPi / phiCount);
            // The square root gives every ring the same area on the projected disk. With 9 rows on
            // a hemisphere the first ring lies at radius 0.236 and the last at 0.972.
            const float r = static_cast<float>(std::sqrt((i + 0.5) / thetaCount) * s);
            // Cones wider than pi have a cap height above 1, so r can exceed 1; z is then held at
            // 0 and the normalisation below puts the direction on the horizon.
            const float z = std::sqrt(std::max(0.0f, 1.0f - r * r));
            Vec3<float> centre(std::cos(phi) * r, std::sin(phi) * r, z);
            cell.phiTangent = horizontalTangent(centre);
            const float len2 = centre.lengthSquared();
            if (len2 > 0.0f) centre = centre * reciprocalLength(len2);
            cell.direction = centre;
            // The square root differences add up to 1 over the rows, so the weights of all cells
            // sum to solidAngle. With 4 rows, the first takes 0.5 of it and the last 0.134.
            cell.weight = static_cast<float>((std::sqrt(double(i + 1) / thetaCount) - std::sqrt(double(i) / thetaCount)) *
                                             solidAngle / phiCount);
            // The cell spacing already carries the cosine, so the factor is just 1, or 0 for cells
            // pushed onto the horizon.
            cell.cosine = z > 0.0f ? 1.0f : 0.0f;
            // Crossed while phiTangent is still unit length; scaling that first would bring the
            // azimuth extent into the polar tangent.
            cell.thetaTangent = vec3Cross(cell.direction, cell.phiTangent);
            cell.phiTangent = cell.phiTangent * static_cast<float>((kPi / phiCount) * r);
            cell.thetaTangent = cell.thetaTangent * static_cast<float>(((kPi / 2) / thetaCount) * r);
        }
    tabulateCellTangents();
}

Vec3<float> RectCosweightedDistributor::getDirection(float u, float v) const {
    const float r = std::sqrt(u) * capHeight;
    const float phi = v * kTwoPiF;
    return Vec3<float>(std::cos(phi) * r, std::sin(phi) * r, std::sqrt(std::max(0.0f, 1.0f - r * r)));
}

Vec3<float> RectCosweightedDistributor::sampleCell(MersenneTwister& random, int32_t cell) const {
    const int32_t j = cell % phiCount;
    const int32_t i = cell / phiCount;
    // The first draw moves the azimuth and the second the ring; swapping them would change the
    // directions a given random sequence produces.
    const float a = random.nextFloatClamped();
    const float b = random.nextFloatClamped();
    const float phi = static_cast<float>((j + static_cast<double>(a)) * 2.0 * kPi / phiCount);
    const float r = std::sqrt((static_cast<float>(i) + b) / static_cast<float>(thetaCount)) * capHeight;
    return Vec3<float>(std::cos(phi) * r, std::sin(phi) * r, std::sqrt(std::max(0.0f, 1.0f - r * r)));
}

void RectCosweightedDistributor::getCellTangents(float uMin, float vMin, float uMax, float vMax,
                                                 Vec3<float>& phiTangent, Vec3<float>& thetaTangent) const {
    // Evaluated at the middle of the rectangle in u and v. The scales below are half the azimuth
    // arc and the matching polar term, which for a whole cell equal the factors used in the
    // constructor.
    const float r = std::sqrt((uMin + uMax) * 0.5f) * capHeight;
    const float phi = (vMin + vMax) * kTwoPiF * 0.5f;
    Vec3<float> centre(std::cos(phi) * r, std::sin(phi) * r, std::sqrt(std::max(0.0f, 1.0f - r * r)));
    phiTangent = horizontalTangent(centre);
    const float len2 = centre.lengthSquared();
    if (len2 > 0.0f) centre = centre * reciprocalLength(len2);
    thetaTangent = vec3Cross(centre, phiTangent);
    phiTangent = phiTangent * static_cast<float>(double(vMax - vMin) * kPi * r);
    thetaTangent = thetaTangent * static_cast<float>(double(uMax - uMin) * 0.5 * kPi * r);
}

// ---------------------------------------------------------------- equiareal

RectEquiarealDistributor::RectEquiarealDistributor(float coneAngle, uint32_t resolution)
    : Distributor(1, coneAngle, resolution) {
    for (int32_t i = 0; i < thetaCount; ++i)
        for (int32_t j = 0; j < phiCount; ++j) {
            DistributorCell& cell = cells[static_cast<size_t>(i * phiCount + j)];
            const float phi = static_cast<float>((j + 0.5) * 2.0 * kPi / phiCount);
            // Equal steps in height cut equal areas from a sphere, so all cells can share one
            // weight. With 9 rows on a hemisphere, z runs from 0.944 down to 0.056.
            const float z = static_cast<float>(1.0 - ((i + 0.5) / thetaCount) * capHeight);
            const float st = std::sqrt(std::max(0.0f, 1.0f - z * z));
            cell.direction = Vec3<float>(std::cos(phi) * st, std::sin(phi) * st, z);
            cell.weight = solidAngle / static_cast<float>(cellCount);
            // Cells are not denser towards the axis here, so the cosine is stored explicitly;
            // cells below the horizon, found in cones wider than pi, get 0.
            cell.cosine = z >= 0.0f ? z : 0.0f;
            cell.phiTangent = horizontalTangent(cell.direction);
            cell.thetaTangent = vec3Cross(cell.direction, cell.phiTangent);
            cell.phiTangent = cell.phiTangent * static_cast<float>((kPi / phiCount) * st);
            cell.thetaTangent = cell.thetaTangent * static_cast<float>((kPi / 2) / thetaCount);
        }
    tabulateCellTangents();
}

Vec3<float> RectEquiarealDistributor::getDirection(float u, float v) const {
    const float z = 1.0f - u * capHeight;
    const float st = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = static_cast<float>(double(v) * 2.0 * kPi);
    return Vec3<float>(std::cos(phi) * st, std::sin(phi) * st, z);
}

Vec3<float> RectEquiarealDistributor::sampleCell(MersenneTwister& random, int32_t cell) const {
    // Undoes row * phiCount + column: with 28 columns, cell 30 is row 1, column 2.
    const int32_t j = cell % phiCount;
    const int32_t i = cell / phiCount;
    const float a = random.nextFloatClamped();
    const float b = random.nextFloatClamped();
    const float phi = static_cast<float>((j + static_cast<double>(a)) * 2.0 * kPi / phiCount);
    const float z = 1.0f - ((static_cast<float>(i) + b) / static_cast<float>(thetaCount)) * capHeight;
    const float st = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return Vec3<float>(std::cos(phi) * st, std::sin(phi) * st, z);
}

void RectEquiarealDistributor::getCellTangents(float uMin, float vMin, float uMax, float vMax,
                                               Vec3<float>& phiTangent, Vec3<float>& thetaTangent) const {
    const float z = 1.0f - (uMin + uMax) * 0.5f * capHeight;
    const float st = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float phi = (vMin + vMax) * kTwoPiF * 0.5f;
    const Vec3<float> centre(std::cos(phi) * st, std::sin(phi) * st, z);
    phiTangent = horizontalTangent(centre);
    thetaTangent = vec3Cross(centre, phiTangent);
    phiTangent = phiTangent * static_cast<float>(double(vMax - vMin) * kPi * st);
    thetaTangent = thetaTangent * static_cast<float>(double(uMax - uMin) * 0.5 * kPi);
}

// Inverts the height and azimuth mapping of getDirection. On a hemisphere of 9 x 28 cells, (0,
// -0.8, 0.6) gives row 3 from 3.6 and column 21 from three quarters of a turn, so index 105.
int32_t RectEquiarealDistributor::getCellIndex(const Vec3<float>& d) const {
    const float rowF = capHeight > 0.0f ? (1.0f - d.z) / capHeight * static_cast<float>(thetaCount) : 0.0f;
    // Compared before the conversion: a direction that is not unit (one
    // read from a damaged photon file) can put the row out of int range.
    auto row = static_cast<uint32_t>(thetaCount - 1);
    // A direction exactly on the rim gives thetaCount, one past the end, and keeps the last row
    // set above; NaN does the same.
    if (rowF >= 0.0f && rowF < static_cast<float>(thetaCount)) row = static_cast<uint32_t>(rowF);
    float f = 0.0f;
    const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
    if (horizontal > 0.0f) {
        f = static_cast<float>(std::acos(std::clamp(d.x / horizontal, -1.0f, 1.0f)) * 0.15915494309189535);
        // acos covers only half a turn, so the sign of y selects the other half.
        if (d.y < 0.0f) f = 1.0f - f;
        if (!(f >= 0.0f)) f = 0.0f; // infinite x and y give no angle
    }
    auto index = row * static_cast<uint32_t>(phiCount) + static_cast<uint32_t>(static_cast<float>(phiCount) * f);
    // A tiny negative y can round f to exactly 1, which in the last row gives an index equal to
    // cellCount; the cap brings it back to the last cell.
    if (index >= static_cast<uint32_t>(cellCount - 1)) index = static_cast<uint32_t>(cellCount - 1);
    return static_cast<int32_t>(index);
}

// ---------------------------------------------------------------- cache

namespace {

// The process-wide cache. Entries match on the full parameters, not on the
// key alone: the key wraps 360 degrees to 0 and lets a large resolution
// spill into the angle bits.
struct DistributorEntry {
    int32_t type;
    uint32_t degrees;
    uint32_t resolution;
    // Held by pointer so that growth of the vector moves only the pointer and the addresses
    // already handed out stay valid.
    std::unique_ptr<Distributor> distributor;
};

struct DistributorRegistry {
    std::mutex mutex;
    std::vector<DistributorEntry> entries;
};

DistributorRegistry& registry() {
    static DistributorRegistry instance;
    return instance;
}

} // namespace

const Distributor* getDistributor(int32_t type, float coneAngle, uint32_t resolution) {
    DistributorRegistry& cache = registry();
    // Held during construction too, so two threads asking for the same grid cannot both build it;
    // other requests wait meanwhile.
    const std::lock_guard<std::mutex> lock(cache.mutex);
    const uint32_t degrees = wholeDegrees(coneAngle);
    // Angles match by whole degree, so the first request fixes the exact cone: after 60.2 degrees,
    // a request for 60.7 gets the 60.2 grid.
    for (const DistributorEntry& e : cache.entries)
        if (e.type == type && e.degrees == degrees && e.resolution == resolution) return e.distributor.get();
    std::unique_ptr<Distributor> made;
    if (type == 0)
        made = std::make_unique<RectCosweightedDistributor>(coneAngle, resolution);
    else if (type == 1)
        made = std::make_unique<RectEquiarealDistributor>(coneAngle, resolution);
    else {
        printMessage(ERROR, kChannelGeneral, "getDistributor(): Distributor type not found");
        // Returns before the insertion, so the registry holds no null entries.
        return nullptr;
    }
    cache.entries.push_back({type, degrees, resolution, std::move(made)});
    return cache.entries.back().distributor.get();
}

} // namespace kx
