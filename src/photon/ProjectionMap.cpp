/*
 * Divides a light's emission plane or sphere of directions into cells and marks those covered by
 * instances that cast or receive GI, so that photons can be aimed there. Each constructor sets up
 * its frame, calls allocate and then build, which passes the instance bounds on to be marked
 * through markCell. Afterwards sample draws a listed cell and picks a random point inside it,
 * while isOccupied goes the other way, from a point or direction to its cell's flag.
 */
#include "photon/ProjectionMap.h"

#include "core/Geometry.h"
#include "core/MersenneTwister.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

constexpr uint8_t kOccupied = 1;
// Set in addition to kOccupied, so a cell covered by a specular instance holds 5.
constexpr uint8_t kInSpecularList = 4;
constexpr uint32_t kPhotonBits = RenderStats::kCastsGI | RenderStats::kReceivesGI;
constexpr double kPi = 3.14159265358979323846;

// trunc(x) as an int32, saturated; NaN gives 0.
int32_t truncSaturated(double x) {
    // Converting an out-of-range double to int32 is undefined, so both ends are caught first. NaN
    // fails the comparison and ends up here too.
    if (!(x > -2147483648.0)) return x != x ? 0 : INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

} // namespace

void ProjectionMap::allocate(int32_t columns, int32_t rows, float width, float height) {
    resX = columns;
    resY = rows;
    cellCount = columns * rows;
    cellWidth = width;
    cellHeight = height;
    flags.assign(static_cast<size_t>(cellCount), 0);
    occupied.clear();
    specularCells.clear();
}

// Keeps the flags and the two lists in step. Each cell enters a list at most once, so overlapping
// instances do not make it more likely to be drawn. A cell marked plain first and specular later
// goes from 0 to 1 to 5 and joins the specular list on the second call.
void ProjectionMap::markCell(int32_t column, int32_t row, bool specular) {
    if (column < 0 || column >= resX || row < 0 || row >= resY) return;
    const int32_t cell = column + row * resX;
    uint8_t& flag = flags[static_cast<size_t>(cell)];
    const uint8_t old = flag;
    if (flag == 0) {
        flag = kOccupied;
        occupied.push_back(cell);
    }
    if (specular && !(old & kInSpecularList)) {
        flag |= kInSpecularList;
        specularCells.push_back(cell);
    }
}

// Needs the grid and the frame to be ready, which is why the constructors call it last.
void ProjectionMap::build(const Scene& scene) {
    for (const std::unique_ptr<Instance>& instance : scene.getInstances()) {
        if ((instance->renderFlags.flags & kPhotonBits) == 0) continue;
        const bool specular = instance->shape && instance->shape->anyMaterialSpawnsSecondaryRays();
        markInstance(instance->worldBounds.min, instance->worldBounds.max, specular);
    }
    // drawCell needs a non-empty list, so cell 0 stands in when nothing was marked. Its flag is
    // left alone, and isOccupied does not report it on this account.
    if (occupied.empty()) occupied.push_back(0);
    if (specularCells.empty()) specularCells.push_back(0);
}

int32_t ProjectionMap::drawCell(MersenneTwister& random, bool specular) const {
    const std::vector<int32_t>& list = specular ? specularCells : occupied;
    const float u = random.nextFloat();
    const int32_t count = static_cast<int32_t>(list.size());
    // Taking off half before rounding acts as a floor: with 4 cells and u = 0.6, 2.4 becomes 1.9
    // and rounds to index 2. The clamp catches what rounding leaves at the ends.
    const int32_t index = roundToInt(static_cast<float>(count) * u * 0.9999994f - 0.5f + 3e-7f);
    return list[static_cast<size_t>(std::clamp(index, 0, count - 1))];
}

// ---- planar

PlanarProjectionMap::PlanarProjectionMap(const Vec3<float>& direction, int32_t resolution, const Scene& scene)
    : direction(direction) {
    BBox bounds(Vec3<float>(3.4028235e38f, 3.4028235e38f, 3.4028235e38f),
                Vec3<float>(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    scene.getBounds(kPhotonBits, bounds);
    // Without photon-taking instances the bounds are empty; a unit box keeps
    // the plane finite (nothing can be stored then anyway).
    if (!(bounds.min.x <= bounds.max.x && bounds.min.y <= bounds.max.y && bounds.min.z <= bounds.max.z))
        bounds = BBox(Vec3<float>(-0.5f, -0.5f, -0.5f), Vec3<float>(0.5f, 0.5f, 0.5f));
    // The radius is half the box diagonal plus a small margin, so a square of side 2 * radius
    // covers the box from any direction. For the unit box it is about 0.867. Moving the origin
    // back by that much along the unit direction puts the whole box in front of the plane.
    const Vec3<float> half = (bounds.max - bounds.min) * 0.5f;
    radius = half.length() + 0.001f;
    origin = (bounds.min + half) - direction * radius;
    vec3OrthonormalBasis(direction, tangent1, tangent2);
    allocate(resolution, resolution, 2.0f * radius / static_cast<float>(resolution),
             2.0f * radius / static_cast<float>(resolution));
    build(scene);
}

// The first two components are plane coordinates, between -radius and radius for points in the
// scene bounds; the third is the depth along the direction.
Vec3<float> PlanarProjectionMap::toPlane(const Vec3<float>& point) const {
    const Vec3<float> d = point - origin;
    return Vec3<float>(tangent1.dot(d), tangent2.dot(d), direction.dot(d));
}

// Marks the full rectangle around the eight projected corners, so some marked cells may lie
// outside the box's true outline.
void PlanarProjectionMap::markBox(const Vec3<float>& boxMin, const Vec3<float>& boxMax, bool specular) {
    float lo[2] = {3.4028235e38f, 3.4028235e38f};
    float hi[2] = {-3.4028235e38f, -3.4028235e38f};
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3<float> c((corner & 1) ? boxMax.x : boxMin.x, (corner & 2) ? boxMax.y : boxMin.y,
                            (corner & 4) ? boxMax.z : boxMin.z);
        const Vec3<float> p = toPlane(c);
        lo[0] = std::min(lo[0], p.x);
        lo[1] = std::min(lo[1], p.y);
        hi[0] = std::max(hi[0], p.x);
        hi[1] = std::max(hi[1], p.y);
    }
    // Adding radius shifts plane coordinates to start at 0. With radius 1 and cells 0.2 wide, a
    // span from -0.3 to 0.1 covers columns 3 to 5.
    const int32_t c0 = std::max(0, truncSaturated((lo[0] + radius) / cellWidth));
    const int32_t c1 = std::min(resX - 1, truncSaturated((hi[0] + radius) / cellWidth));
    const int32_t r0 = std::max(0, truncSaturated((lo[1] + radius) / cellHeight));
    const int32_t r1 = std::min(resY - 1, truncSaturated((hi[1] + radius) / cellHeight));
    for (int32_t row = r0; row <= r1; ++row)
        for (int32_t column = c0; column <= c1; ++column) markCell(column, row, specular);
}

Vec3<float> PlanarProjectionMap::sample(MersenneTwister& random, bool specular) const {
    const int32_t cell = drawCell(random, specular);
    // Undoes column + row * resX: with 10 columns, cell 23 is row 2, column 3.
    const int32_t row = cell / resX;
    const int32_t column = cell % resX;
    const float a = random.nextFloatClamped();
    const float b = random.nextFloatClamped();
    return origin + tangent1 * (static_cast<float>(column) * cellWidth + cellWidth * a - radius) +
           tangent2 * (static_cast<float>(row) * cellHeight + cellHeight * b - radius);
}

bool PlanarProjectionMap::isOccupied(const Vec3<float>& point) const {
    const Vec3<float> p = toPlane(point);
    const float fx = (radius + p.x) / cellWidth;
    const float fy = (radius + p.y) / cellHeight;
    // Has to come before truncation, which would turn -0.5 into 0 and accept a point just outside
    // the grid. NaN is refused as well.
    if (!(fx >= 0.0f && fy >= 0.0f)) return false;
    const int32_t column = truncSaturated(fx);
    const int32_t row = truncSaturated(fy);
    if (column >= resX || row >= resY) return false;
    return flags[static_cast<size_t>(column + row * resX)] != 0;
}

// ---- spherical

namespace {

// Map coordinates of a unit direction: u by azimuth, v by height.
void sphericalCoordinates(const Vec3<float>& d, double& u, double& v) {
    // The seam, where u jumps from 1 to 0, lies along the negative x axis; the positive x axis
    // maps to u = 0.5. Because v is linear in z, all cells cover the same solid angle.
    u = (std::atan2(static_cast<double>(d.y), static_cast<double>(d.x)) / kPi + 1.0) * 0.5;
    v = (static_cast<double>(d.z) + 1.0) * 0.5;
}

} // namespace

SphericalProjectionMap::SphericalProjectionMap(const Vec3<float>& position, int32_t resolution, const Scene& scene)
    : position(position) {
    allocate(2 * resolution, resolution, 1.0f / static_cast<float>(2 * resolution),
             1.0f / static_cast<float>(resolution));
    build(scene);
}

void SphericalProjectionMap::markInstance(const Vec3<float>& boxMin, const Vec3<float>& boxMax, bool specular) {
    const BBox box(boxMin, boxMax);
    // The box is replaced by the sphere through its corners, which covers at least as much.
    markSphere(box.getCenter(), box.getHalfExtent().length(), specular);
}

void SphericalProjectionMap::markSphere(const Vec3<float>& c, float rho, bool specular) {
    Vec3<float> d = c - position;
    const float rxy = std::sqrt(d.x * d.x + d.y * d.y);
    const float rxz = std::sqrt(d.x * d.x + d.z * d.z);
    vec3Normalize(d);
    double uc = 0.0;
    double vc = 0.0;
    sphericalCoordinates(d, uc, vc);

    double uStart = 0.0;
    double uEnd = 1.0;
    // Seen from the light, the sphere spans asin(rho / rxy) to each side in azimuth; the factor is
    // 1 / (2 pi). If the sphere reaches the vertical axis through the light, every azimuth is
    // covered and the full range stays.
    if (rho < rxy) {
        const double w = std::asin(static_cast<double>(rho) / rxy) * 0.15915494309189535;
        // Ends past the seam wrap round, leaving uStart above uEnd. With uc = 0.95 and w = 0.083
        // the range runs from 0.867 to 0.033, which the last loop handles in two parts.
        uEnd = uc + w;
        if (uEnd > 1.0) uEnd -= 1.0;
        uStart = uc - w;
        if (uStart < 0.0) uStart += 1.0;
    }
    const double wz = rho < rxz ? std::asin(static_cast<double>(rho) / rxz) : 0.0;
    // Turns the height back into an elevation angle. The factor just under 2 keeps the argument
    // below 1 at the top, where asin would otherwise be at risk of NaN.
    const double thetaC = std::asin(vc * 1.99999 - 1.0);
    const double hi = thetaC + wz;
    const double lo = thetaC - wz;
    double vStart = 0.0;
    double vEnd = 1.0;
    if (rho < rxz) {
        vEnd = (std::sin(hi) + 1.0) * 0.5;
        vStart = (std::sin(lo) + 1.0) * 0.5;
    }
    const int32_t c0 = std::max(0, truncSaturated(uStart / cellWidth));
    const int32_t c1 = std::min(resX - 1, truncSaturated(uEnd / cellWidth));
    const int32_t r0 = std::max(0, truncSaturated(vStart / cellHeight));
    const int32_t r1 = std::min(resY - 1, truncSaturated(vEnd / cellHeight));

    // The range reaches over the upper pole, where all azimuths meet, so whole rows are marked
    // from the top down. For hi at 100 degrees and 200 rows, 1.52 rounds up to 2 rows.
    if (hi > kPi / 2) {
        const int32_t n = std::min(resY, truncSaturated(std::ceil((1.0 - std::sin(hi)) * 0.5 / cellHeight)));
        for (int32_t row = resY - 1; row >= resY - n; --row)
            for (int32_t column = 0; column < resX; ++column) markCell(column, row, specular);
    }
    // The same for the lower pole, from row 0 upwards.
    if (lo < -kPi / 2) {
        const int32_t n = std::min(resY, truncSaturated(std::ceil((std::sin(lo) + 1.0) * 0.5 / cellHeight)));
        for (int32_t row = 0; row < n; ++row)
            for (int32_t column = 0; column < resX; ++column) markCell(column, row, specular);
    }
    for (int32_t row = r0; row <= r1; ++row) {
        if (c0 <= c1) {
            for (int32_t column = c0; column <= c1; ++column) markCell(column, row, specular);
        } else {
            // The range wraps across azimuth 0.
            for (int32_t column = c0; column < resX; ++column) markCell(column, row, specular);
            for (int32_t column = 0; column <= c1; ++column) markCell(column, row, specular);
        }
    }
}

Vec3<float> SphericalProjectionMap::sample(MersenneTwister& random, bool specular) const {
    const int32_t cell = drawCell(random, specular);
    const int32_t row = cell / resX;
    const int32_t column = cell % resX;
    const float a = random.nextFloatClamped();
    const float b = random.nextFloatClamped();
    const float u = static_cast<float>(column) * cellWidth + cellWidth * a;
    const float v = static_cast<float>(row) * cellHeight + cellHeight * b;
    // Inverts sphericalCoordinates. A uniform v gives a uniform z, so points are spread evenly
    // over the cell's part of the sphere.
    const auto phi = static_cast<float>((2.0 * u - 1.0) * kPi);
    const float z = 2.0f * v - 1.0f;
    // The max keeps rounding near the poles from passing a negative value to sqrt.
    const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return Vec3<float>(std::cos(phi) * s, std::sin(phi) * s, z);
}

bool SphericalProjectionMap::isOccupied(const Vec3<float>& direction) const {
    double u = 0.0;
    double v = 0.0;
    sphericalCoordinates(direction, u, v);
    const int32_t column = truncSaturated(u / cellWidth);
    const int32_t row = truncSaturated(v / cellHeight);
    if (column < 0 || row < 0 || column >= resX || row >= resY) return false;
    return flags[static_cast<size_t>(column + row * resX)] != 0;
}

} // namespace kx
