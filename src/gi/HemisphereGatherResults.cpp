// What the integrators and the shader context read of a hemisphere gather:
// means, occlusion, distances, gradients and projections over its roots, and
// the sampler face the shader context drives.
#include "gi/HemisphereGather.h"

#include "core/FloatMatrix.h"
#include "gi/Distributor.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kx {

namespace {

// Kept in double so that angles built from it are narrowed to float only once they are complete.
constexpr double kPi = 3.14159265358979323846;

// Rec. 601 luma weights; they sum to 1, so a grey of 0.5 gives 0.5. irradianceGradients needs one
// scalar per root because it returns a single gradient for all three channels.
float luminance(const GatherNode& n) { return 0.299f * n.colour[0] + 0.587f * n.colour[1] + 0.114f * n.colour[2]; }

} // namespace

Vec3<float> HemisphereGather::getCellColour(int32_t cell) const {
    const GatherNode& n = getNode(cell);
    return Vec3<float>(n.colour[0], n.colour[1], n.colour[2]);
}

// There is no range check: the cell must lie between 0 and getCellCount() - 1, and a negative one
// would wrap to a huge index in the cast.
float HemisphereGather::getCellWeight(int32_t cell) const {
    return distributor.cells[static_cast<size_t>(cell)].weight;
}

float HemisphereGather::getCellCosine(int32_t cell) const {
    return distributor.cells[static_cast<size_t>(cell)].cosine;
}

float HemisphereGather::getSolidAngle() const { return distributor.solidAngle; }

// The weighted form sums colour times cell weight and divides by the distributor's solid angle;
// the plain form gives the roots equal shares, so reds of 1 and 3 average to 2. A total of zero
// gives black instead of a division by zero.
Vec3<float> HemisphereGather::averageRadiance(bool weighted) const {
    Vec3<float> sum(0, 0, 0);
    const int32_t cells = getCellCount();
    for (int32_t i = 0; i < cells; ++i) sum += getCellColour(i) * (weighted ? getCellWeight(i) : 1.0f);
    const float total = weighted ? getSolidAngle() : static_cast<float>(cells);
    return total > 0.0f ? sum * (1.0f / total) : Vec3<float>(0, 0, 0);
}

// The mean of the root values, cosine-weighted on request, is scaled, capped at 1 and shaped by
// x^exponent * (exponent + 1) / 2. For x = 0.5, exponent 1 gives 0.5 * 2 * 0.5 = 0.5 and exponent
// 3 gives 0.125 * 4 * 0.5 = 0.25.
float HemisphereGather::occlusion(float scale, float exponent, bool weighted) const {
    float sum = 0.0f;
    float total = 0.0f;
    for (int32_t i = 0; i < getCellCount(); ++i) {
        const float e = weighted ? getCellCosine(i) : 1.0f;
        sum += e * getNode(i).value;
        total += e;
    }
    const float x = std::min(1.0f, sum * scale / total);
    const float o = std::clamp(std::pow(x, exponent) * (exponent + 1.0f) * 0.5f, 0.0f, 1.0f);
    // std::clamp lets a NaN through, such as pow gives for a negative x with a fractional
    // exponent.
    return std::isnan(o) ? 0.0f : o;
}

// A root counts when it shares at least one bit with the mask. FLT_MAX comes back when none does,
// so callers must read that as nothing found.
float HemisphereGather::minDistance(uint32_t flagMask) const {
    float nearest = FLT_MAX;
    for (int32_t i = 0; i < getCellCount(); ++i) {
        const GatherNode& n = getNode(i);
        if ((n.flags & flagMask) != 0) nearest = std::min(nearest, n.distance);
    }
    return nearest;
}

// Dividing the count by the summed inverses lets near surfaces dominate: distances 1 and 3 give 2
// / (1 + 1/3) = 1.5, where the plain mean is 2.
float HemisphereGather::harmonicMeanDistance() const {
    float sum = 0.0f;
    for (int32_t i = 0; i < getCellCount(); ++i) sum += 1.0f / getNode(i).distance;
    return static_cast<float>(getCellCount()) / sum;
}

// Treats the roots as M theta rows of N phi columns and sums both gradients in the local frame
// from root luminances. Local z stays 0, so the results lie in the plane of tangent and bitangent.
void HemisphereGather::irradianceGradients(float norm, Vec3<float>& translational, Vec3<float>& rotational) const {
    translational = Vec3<float>(0, 0, 0);
    rotational = Vec3<float>(0, 0, 0);
    // Both outputs are divided by norm further down; they are zeroed first so that this early
    // return leaves them defined.
    if (norm < 0.00001f) return;
    const int32_t M = thetaCount;
    const int32_t N = phiCount;
    const auto node = [&](int32_t j, int32_t k) -> const GatherNode& { return getNode(j * N + k); };

    Vec3<float> rot(0, 0, 0);
    Vec3<float> trans(0, 0, 0);
    for (int32_t k = 0; k < N; ++k) {
        float S = 0.0f;
        for (int32_t j = 0; j < M; ++j) {
            // The tangent of theta at the middle of the row, from sin^2 theta = (j + 0.5) / M.
            // With M = 4, row 0 gives 1 / sqrt(8 - 1) = 0.378 and row 3 gives 2.646. The half step
            // keeps row 0 from dividing by zero.
            const auto t = static_cast<float>(1.0 / std::sqrt(double(M) / (j + 0.5) - 1.0));
            S += luminance(node(j, k)) * t;
        }
        // The column's centre turned by a quarter circle, since the axis to tilt about is
        // perpendicular to the direction the light comes from.
        const auto psi = static_cast<float>((k + 0.5) * 2.0 * kPi / N + kPi / 2);
        rot.x += std::cos(psi) * S;
        rot.y += std::sin(psi) * S;

        float A = 0.0f;
        // Starts at 1 because a row is compared with the one before it. On their shared edge u is
        // sin^2 theta, so (1 - u) * sqrt(u) is cos^2 theta * sin theta. The larger inverse
        // distance lets the nearer surface set the parallax.
        for (int32_t j = 1; j < M; ++j) {
            const GatherNode& a = node(j, k);
            const GatherNode& b = node(j - 1, k);
            const float u = static_cast<float>(j) / static_cast<float>(M);
            A += (luminance(a) - luminance(b)) * (1.0f - u) * std::sqrt(u) *
                 std::max(1.0f / a.distance, 1.0f / b.distance);
        }
        A *= static_cast<float>(2.0 * kPi / N);
        float B = 0.0f;
        // The columns close into a ring, so column 0 is compared with column N - 1.
        const int32_t previous = k == 0 ? N - 1 : k - 1;
        for (int32_t j = 0; j < M; ++j) {
            const GatherNode& a = node(j, k);
            const GatherNode& b = node(j, previous);
            B += (luminance(a) - luminance(b)) *
                 (std::sqrt(float(j + 1) / float(M)) - std::sqrt(float(j) / float(M))) *
                 std::max(1.0f / a.distance, 1.0f / b.distance);
        }
        // No half step here, unlike psi: B's differences sit on the edge between this column and
        // the previous one. A acts outward along phi, B at right angles to it.
        const auto phi = static_cast<float>(k * 2.0 * kPi / N);
        trans.x += std::cos(phi) * A - std::sin(phi) * B;
        trans.y += std::sin(phi) * A + std::cos(phi) * B;
    }
    // Only the rotational sum needs pi over the root count; the translational terms took their
    // area factors inside the loops.
    rot = rot * (3.1415927f / static_cast<float>(getCellCount()));
    const float inverse = 1.0f / norm;
    rot = rot * inverse;
    trans = trans * inverse;
    const float len = rot.length();
    // Caps the rotational gradient at length 1 while keeping its direction.
    if (len > 1.0f) rot = rot * (1.0f / len);
    const auto world = [&](const Vec3<float>& d) { return (tangent * d.x + bitangent * d.y) + normal * d.z; };
    translational = world(trans);
    rotational = world(rot);
}

void HemisphereGather::projectSH(const FloatMatrix& basis, std::vector<float>& red, std::vector<float>& green,
                                 std::vector<float>& blue) const {
    projectSamplesOnBasis(red, basis, getCellValues(), 0);
    projectSamplesOnBasis(green, basis, getCellValues(), 1);
    projectSamplesOnBasis(blue, basis, getCellValues(), 2);
}

namespace {

// Averages a gradient into the root a direction falls in; value and distance
// fade towards 0 as samples collect.
void addGradient(HemisphereGatherScratch& work, int32_t cell, const float gradient[3]) {
    GatherNode& n = work.nodes[static_cast<size_t>(cell)];
    const auto count = static_cast<float>(n.sampleCount);
    const float next = count + 1.0f;
    // A running mean that needs no sample history: two samples averaging 0.3 and a new 0.6 give (2
    // * 0.3 + 0.6) / 3 = 0.4.
    for (int c = 0; c < 3; ++c) n.colour[c] = (count * n.colour[c] + gradient[c]) / next;
    n.value = count * n.value / next;
    n.distance = count * n.distance / next;
    ++n.sampleCount;
    // getCellValues hands out this copy, not the nodes, so a projection would miss the gradient if
    // it were not refreshed.
    work.rootColours[static_cast<size_t>(cell)] = _RGB<float>(n.colour[0], n.colour[1], n.colour[2]);
}

} // namespace

// Forms a colour gradient for the upper cells by differencing neighbouring roots, bins its x and y
// parts in two scratch gathers and projects each of those on the basis. Without a distributor the
// output vectors are left as they were.
void HemisphereGather::translationalGradientsSH(const FloatMatrix& basis, std::vector<float>& gradX,
                                                std::vector<float>& gradY) const {
    const int32_t C = getCellCount();
    const Distributor* sphereCells = kx::getDistributor(1, 6.2831855f, static_cast<uint32_t>(C));
    if (!sphereCells) return;
    // Two gathers because a root stores one colour: a takes the x parts and b the y parts, with
    // red, green and blue in the colour's channels.
    HemisphereGather a(*sphereCells, rng, pool);
    HemisphereGather b(*sphereCells, rng, pool);
    const int32_t M = thetaCount;
    const int32_t N = phiCount;
    const auto twoPi = static_cast<float>(2.0 * kPi);
    for (int32_t i = 0; i < C; ++i) {
        const Vec3<float> d = cellDirection(i, false);
        if (d.z < 0.0f) continue;
        const int32_t m = i / N;
        const int32_t u = i % N;
        Vec3<float> rho(d.x, d.y, 0.0f);
        Vec3<float> tau(-d.y, d.x, 0.0f);
        const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
        // Straight up there is no horizontal direction; rho and tau then stay zero and the cell
        // adds a zero gradient.
        if (horizontal > 0.0f) {
            rho = rho * (1.0f / horizontal);
            tau = tau * (1.0f / horizontal);
        }
        // The half step keeps alpha above 0 even in the last row, so the division by sin(alpha)
        // below stays finite: M = 4, m = 3 gives acos(0.875), with a sine of 0.484.
        const auto alpha = static_cast<float>(std::acos((m + 0.5) / M));
        const auto beta = static_cast<float>(std::acos(std::min(1.0, double(m + 1) / M)));
        const GatherNode& here = getNode(i);
        // Wraps within the row, so column 0 is differenced against the row's last column.
        const GatherNode& previous = getNode(u == 0 ? i + N - 1 : i - 1);
        float gA[3];
        float gB[3];
        for (int c = 0; c < 3; ++c) {
            const float d1 = (here.colour[c] - previous.colour[c]) /
                             (std::sin(alpha) * std::min(previous.distance, here.distance)) *
                             (static_cast<float>(N) / twoPi);
            float d2 = 0.0f;
            // Row 0 has no row before it in the index order, so its d2 stays 0.
            if (m > 0) {
                const GatherNode& below = getNode(i - N);
                d2 = (here.colour[c] - below.colour[c]) / std::min(below.distance, here.distance) *
                     (std::sin(beta) * std::cos(beta) * static_cast<float>(M));
            }
            gA[c] = d2 * rho.x + d1 * tau.x;
            gB[c] = d2 * rho.y + d1 * tau.y;
        }
        addGradient(a.work, sphereCells->getCellIndex(d), gA);
        addGradient(b.work, sphereCells->getCellIndex(d), gB);
    }
    projectSamplesOnBasis(gradX, basis, a.getCellValues(), -1);
    projectSamplesOnBasis(gradY, basis, b.getCellValues(), -1);
}

void HemisphereGather::addSampleByDirection(const Vec3<float>& dir, const Vec3<float>& colour, float value,
                                            float distance, uint8_t flags) {
    const int32_t cell = distributor.getCellIndex(dir);
    // A direction that maps to no root is dropped without a trace.
    if (cell < 0 || cell >= getCellCount()) return;
    GatherNode& n = work.nodes[static_cast<size_t>(cell)];
    const auto count = static_cast<float>(n.sampleCount);
    const float next = count + 1.0f;
    n.colour[0] = (count * n.colour[0] + colour.x) / next;
    n.colour[1] = (count * n.colour[1] + colour.y) / next;
    n.colour[2] = (count * n.colour[2] + colour.z) / next;
    n.value = (count * n.value + value) / next;
    n.distance = (count * n.distance + distance) / next;
    // Flags accumulate over the samples instead of being averaged, so minDistance finds a root
    // once one of its samples carried the bit.
    n.flags |= flags;
    ++n.sampleCount;
    syncRootColour(cell);
}

// ---------------------------------------------------------------- sampler face

void HemisphereGather::setFrame(const Vec3<float>& u, const Vec3<float>& v, const Vec3<float>& w) {
    // Stored as given, without normalising. Gradients and differentials are mapped through these
    // three vectors, so they keep their length only if the frame is orthonormal.
    tangent = u;
    bitangent = v;
    normal = w;
}

void HemisphereGather::getFrame(Vec3<float>& u, Vec3<float>& v, Vec3<float>& w) const {
    u = tangent;
    v = bitangent;
    w = normal;
}

Vec3<float> HemisphereGather::nextDirection() {
    lastDirection = sampleCellDirection(true);
    return lastDirection;
}

void HemisphereGather::currentDifferential(Vec3<float>& dDdx, Vec3<float>& dDdy) const {
    const int32_t index = getCurrentCellIndex();
    // A negative index means there is no current cell, and the differentials are zero.
    if (index < 0) {
        dDdx = dDdy = Vec3<float>(0, 0, 0);
        return;
    }
    const GatherNode& n = getNode(index);
    Vec3<float> phi;
    Vec3<float> theta;
    distributor.getFineTangents(n.row, n.column, n.size, phi, theta);
    const auto world = [&](const Vec3<float>& d) { return (tangent * d.x + bitangent * d.y) + normal * d.z; };
    dDdx = world(phi);
    dDdy = world(theta);
}

// Only the low eight flag bits survive the cast: 0x102 is stored as 0x02.
void HemisphereGather::addSample(const Vec3<float>& value, float weight, float distance, uint32_t flags) {
    storeSample(value, weight, distance, static_cast<uint8_t>(flags));
}

// Returns the cell count of the distributor obtained, not the requested number; that count is the
// index range sphereSample accepts. It is 0 when there is no distributor.
uint32_t HemisphereGather::beginSphere(uint32_t sampleCount) {
    sphere = kx::getDistributor(1, 6.2831855f, sampleCount);
    return sphere ? static_cast<uint32_t>(sphere->cellCount) : 0u;
}

// Gives directions and tangents as the distributor holds them, without applying the frame. Before
// beginSphere has set a distributor, or past its end, the answer is +z with zero differentials.
void HemisphereGather::sphereSample(uint32_t index, Vec3<float>& direction, Vec3<float>& dDdx, Vec3<float>& dDdy) {
    if (!sphere || index >= static_cast<uint32_t>(sphere->cellCount)) {
        direction = Vec3<float>(0, 0, 1);
        dDdx = dDdy = Vec3<float>(0, 0, 0);
        return;
    }
    const DistributorCell& cell = sphere->cells[index];
    direction = cell.direction;
    dDdx = cell.phiTangent;
    dDdy = cell.thetaTangent;
}

// A view, not a copy: it shows later changes to the root colours and must not outlive this gather.
std::span<const _RGB<float>> HemisphereGather::getCellValues() const { return work.rootColours; }

} // namespace kx
