/*
 * Stores traced photons in a 1-based array, sorts them into a kd-tree and turns the photons around
 * a shading point into irradiance. storePhoton fills records under a lock and endLight scales
 * those of one light; precompute then has to run before any lookup, because locate and
 * locateFacing rely on the order balance gives the records. estimate and evaluateSH collect
 * photons through search and divide by the disc area of the final bound. With a precompute step
 * set, the map is replaced by fewer photons whose power field holds irradiance, and evaluate then
 * takes the nearest one facing the right way.
 */
#include "photon/PhotonKDTree.h"

#include "config/GISettings.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/Timer.h"
#include "gi/GlobalIlluminationHandler.h"
#include "photon/PhotonFiles.h"
#include "photon/TracedPhoton.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kx {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Fewer kept photons than this give no estimate.
constexpr int32_t kMinEstimatePhotons = 8;

Vec3<float> toVec(const float* v) { return Vec3<float>(v[0], v[1], v[2]); }

void setVec(float* out, const Vec3<float>& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

float sq(float x) { return x * x; }

} // namespace

// The kept photons of one search, 1-based; entry 0 of dist2 holds the bound.
struct PhotonKDTree::Search {
    Vec3<float> position;
    int32_t max = 0;
    int32_t found = 0;
    bool heap = false;
    // With 8-byte pointers the two arrays take about 60 kB, and every estimate puts one Search on
    // the calling thread's stack. Raising kMaxEstimatePhotons raises that cost on each render
    // thread.
    float dist2[kMaxEstimatePhotons + 1];
    const Photon* photon[kMaxEstimatePhotons + 1];
};

PhotonKDTree::PhotonKDTree(int type, int32_t capacity)
    : PhotonMap("PhotonKDTree"), type(type), capacity(std::max(0, capacity)),
      boxMin(3.4028235e38f, 3.4028235e38f, 3.4028235e38f), boxMax(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f) {}

// Defaulted here because the header only forward-declares KXMutex, and the unique_ptr needs the
// full type to delete it.
PhotonKDTree::~PhotonKDTree() = default;

// The box starts inverted, so the first photon with coordinates inside this range pulls both
// corners onto itself.
void PhotonKDTree::resetBox() {
    boxMin = Vec3<float>(1e8f, 1e8f, 1e8f);
    boxMax = Vec3<float>(-1e8f, -1e8f, -1e8f);
}

// Must run before photons are stored: it allocates the records, the lock and the tables that
// decodeDirection reads. The extra record is there because indices start at 1, which lets the
// children of i sit at 2i and 2i + 1.
bool PhotonKDTree::initMap(const Scene&, GlobalIlluminationHandler& handler) {
    photons.assign(static_cast<size_t>(capacity) + 1, Photon{});
    count = 0;
    lightMark = 0;
    resetBox();
    // Theta codes span half a turn and phi codes a full one, hence the doubled angle. Code 64
    // means 45 degrees as theta and 90 degrees as phi.
    for (int i = 0; i < 256; ++i) {
        const float angle = static_cast<float>(i / 256.0 * kPi);
        cosTheta[static_cast<size_t>(i)] = std::cos(angle);
        sinTheta[static_cast<size_t>(i)] = std::sin(angle);
        cosPhi[static_cast<size_t>(i)] = std::cos(2.0f * angle);
        sinPhi[static_cast<size_t>(i)] = std::sin(2.0f * angle);
    }
    precomputed = false;
    precomputeStep = 0;
    // The step stays 0 for caustics or when the setting is off, and precompute then stops after
    // balancing.
    if (type == PhotonGlobal && handler.globalPhotonMapPrecalcIrradiance.get()) {
        precomputeStep = handler.globalPhotonMapPrecalcStep.get();
        precomputeOptions = PhotonMapSamplingOptions(handler.globalPhotonMapRadius.get(),
                                                     handler.globalPhotonMapPhotons.get());
        precomputeOptions.spareFactor = 1.0f;
    }
    maxLuminance = 0.0f;
    storeLock.reset(KXMutex::create(true, true));
    return true;
}

void PhotonKDTree::encodeDirection(const Vec3<float>& d, uint8_t& theta, uint8_t& phi) {
    // Rounding can push z slightly past 1, where acos would give NaN. For d = (0, -1, 0), theta
    // becomes 128 and phi starts as -64, which the wrap below turns into 192.
    const double z = std::clamp(static_cast<double>(d.z), -1.0, 1.0);
    int t = static_cast<int>(std::acos(z) * 256.0 / kPi);
    int p = static_cast<int>(std::atan2(static_cast<double>(d.y), static_cast<double>(d.x)) * 256.0 / (2.0 * kPi));
    // A direction straight down gives exactly 256, one more than a byte can hold.
    t = std::min(t, 255);
    p = std::min(p, 255);
    if (p < 0) p += 256;
    theta = static_cast<uint8_t>(t);
    phi = static_cast<uint8_t>(p);
}

// Returns the direction at the lower edge of each code's step, since encoding truncates. The
// result can be off by up to about 0.7 degrees in theta and 1.4 in phi.
Vec3<float> PhotonKDTree::decodeDirection(uint8_t theta, uint8_t phi) const {
    return Vec3<float>(sinTheta[theta] * cosPhi[phi], sinTheta[theta] * sinPhi[phi], cosTheta[theta]);
}

void PhotonKDTree::storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                               const Vec3<float>& incident, const Vec3<float>&) {
    int32_t index = 0;
    {
        // Only the index and the shared box need the lock; the record itself is filled after it is
        // released. A full map drops the photon before the box can grow for it.
        KXMutexLock guard(storeLock.get());
        if (count >= capacity) return;
        index = ++count;
        for (int a = 0; a < 3; ++a) {
            boxMin[a] = std::min(boxMin[a], position[a]);
            boxMax[a] = std::max(boxMax[a], position[a]);
        }
    }
    // The slot is this caller's once its index is taken.
    Photon& p = photons[static_cast<size_t>(index)];
    setVec(p.position, position);
    setVec(p.power, power);
    encodeDirection(incident, p.incidentTheta, p.incidentPhi);
    encodeDirection(normal, p.normalTheta, p.normalPhi);
    p.axis = 0;
}

// Works on the records from lightMark to count, so each call needs its own beginLight; a second
// call without one would scale the same photons twice. If 100 photons are held at beginLight and
// 50 follow, records 101 to 150 are scaled. The lower limit of 1 skips the spare record while
// lightMark is still 0.
void PhotonKDTree::endLight(float scale) {
    // The brightest photon of every light so far, not only of this one: a
    // fresh map then gets the same default radius as the same map loaded.
    for (int32_t i = std::max(lightMark, 1); i <= count; ++i) {
        Photon& p = photons[static_cast<size_t>(i)];
        for (float& c : p.power) c *= scale;
        maxLuminance = std::max(maxLuminance, powerLuminance(toVec(p.power)));
    }
}

// ---- balancing

void PhotonKDTree::balanceSegment(std::vector<Photon*>& input, std::vector<Photon*>& output, int32_t index,
                                  int32_t start, int32_t end, Vec3<float>& lo, Vec3<float>& hi) const {
    // Picks the median so that the left subtree fills up first and the heap indices have no gaps.
    // For n = 10, m ends at 4 and 3m exceeds n, so the median is start + 6, with 6 photons left
    // and 3 right. For n = 6, m is 2 and the median is start + 3, leaving 3 and 2.
    const int32_t n = end - start + 1;
    int32_t m = 1;
    while (4 * m <= n) m += m;
    const int32_t median = 3 * m <= n ? start + 2 * m - 1 : end - m + 1;

    // Splitting across the longest side of the segment's box keeps the cells compact, which lets
    // searches skip more of them.
    const Vec3<float> extent = hi - lo;
    int axis = 2;
    if (extent.x > extent.y && extent.x > extent.z)
        axis = 0;
    else if (extent.y > extent.z)
        axis = 1;

    // Partial ordering: the element of the median's rank ends at the median.
    int32_t left = start;
    int32_t right = end;
    const auto coord = [&input, axis](int32_t k) { return input[static_cast<size_t>(k)]->position[axis]; };
    while (right > left) {
        // The rightmost element is the pivot. The upward scan needs no range check because it
        // stops at the pivot at the latest; the downward scan has nothing to stop it and so tests
        // against left.
        const float v = coord(right);
        int32_t i = left - 1;
        int32_t j = right;
        for (;;) {
            while (coord(++i) < v) {}
            while (coord(--j) > v && j > left) {}
            if (i >= j) break;
            std::swap(input[static_cast<size_t>(i)], input[static_cast<size_t>(j)]);
        }
        // The pivot lands on its final rank i. Only the side holding the median is worked on
        // further, and when i equals the median both limits move and the loop ends.
        std::swap(input[static_cast<size_t>(i)], input[static_cast<size_t>(right)]);
        if (i >= median) right = i - 1;
        if (i <= median) left = i + 1;
    }

    Photon* chosen = input[static_cast<size_t>(median)];
    output[static_cast<size_t>(index)] = chosen;
    chosen->axis = static_cast<uint8_t>(axis);
    const float split = chosen->position[axis];

    if (median > start) {
        if (start < median - 1) {
            // lo and hi are shared by the whole recursion, so the changed side must be put back
            // before the other half is handled.
            const float kept = hi[axis];
            hi[axis] = split;
            balanceSegment(input, output, 2 * index, start, median - 1, lo, hi);
            hi[axis] = kept;
        } else {
            // A single photon becomes a leaf without a split axis of its own; lookups read the
            // axis only of records that have children.
            output[static_cast<size_t>(2 * index)] = input[static_cast<size_t>(start)];
        }
    }
    if (median < end) {
        if (median + 1 < end) {
            const float kept = lo[axis];
            lo[axis] = split;
            balanceSegment(input, output, 2 * index + 1, median + 1, end, lo, hi);
            lo[axis] = kept;
        } else {
            output[static_cast<size_t>(2 * index + 1)] = input[static_cast<size_t>(end)];
        }
    }
}

void PhotonKDTree::balance() {
    if (count <= 1) return;
    std::vector<Photon*> input(static_cast<size_t>(count) + 1);
    std::vector<Photon*> output(static_cast<size_t>(count) + 1, nullptr);
    // The sort moves pointers, not records. They point into photons, so the ordered copy has to be
    // built in a second array before the swap.
    for (int32_t i = 0; i <= count; ++i) input[static_cast<size_t>(i)] = &photons[static_cast<size_t>(i)];
    Vec3<float> lo = boxMin;
    Vec3<float> hi = boxMax;
    balanceSegment(input, output, 1, 1, count, lo, hi);
    // Heap order: record i has its children at 2i and 2i + 1.
    std::vector<Photon> ordered(photons.size());
    ordered[0] = photons[0];
    for (int32_t i = 1; i <= count; ++i) ordered[static_cast<size_t>(i)] = *output[static_cast<size_t>(i)];
    // Unused records are carried over too, so the array keeps its size.
    for (size_t i = static_cast<size_t>(count) + 1; i < photons.size(); ++i) ordered[i] = photons[i];
    photons.swap(ordered);
}

// ---- search

void PhotonKDTree::locate(Search& s, int32_t i) const {
    const Photon& p = photons[static_cast<size_t>(i)];
    if (2 * i <= count) {
        const float delta = s.position[p.axis] - p.position[p.axis];
        // The side containing the query point goes first, so that the bound may already have
        // shrunk when the other side is tested. That side is skipped when the splitting plane is
        // at least as far away as the bound. The last parent may have only a left child, hence the
        // checks against count.
        const int32_t first = delta > 0.0f ? 2 * i + 1 : 2 * i;
        const int32_t second = delta > 0.0f ? 2 * i : 2 * i + 1;
        if (first <= count) locate(s, first);
        if (delta * delta < s.dist2[0] && second <= count) locate(s, second);
    }
    const float d = sq(p.position[0] - s.position.x) + sq(p.position[1] - s.position.y) +
                    sq(p.position[2] - s.position.z);
    // Written as a negation so that a NaN distance is rejected as well.
    if (!(d < s.dist2[0])) return;
    // While there is room, photons are simply appended and the bound stays at the squared search
    // radius.
    if (s.found < s.max) {
        ++s.found;
        s.dist2[s.found] = d;
        s.photon[s.found] = &p;
        return;
    }
    // A search for 0 photons keeps nothing, and the heap code below would touch entry 1.
    if (s.max == 0) return;
    // Restores the max-heap below entry k: larger children move up until the saved entry fits, so
    // the largest distance ends at entry 1. Distances and photon pointers must move together.
    const auto siftDown = [&s](int32_t k, int32_t n) {
        const float kd = s.dist2[k];
        const Photon* kp = s.photon[k];
        while (2 * k <= n) {
            int32_t child = 2 * k;
            if (child < n && s.dist2[child] < s.dist2[child + 1]) ++child;
            if (!(kd < s.dist2[child])) break;
            s.dist2[k] = s.dist2[child];
            s.photon[k] = s.photon[child];
            k = child;
        }
        s.dist2[k] = kd;
        s.photon[k] = kp;
    };
    // The heap is built only once the list overflows, so a search that stays within its limit
    // never pays for it.
    if (!s.heap) {
        for (int32_t k = s.found / 2; k >= 1; --k) siftDown(k, s.found);
        s.heap = true;
    }
    s.dist2[1] = d;
    s.photon[1] = &p;
    siftDown(1, s.found);
    // From here on the bound is the largest kept distance, which narrows the rest of the search
    // and also sets the area the estimates divide by.
    s.dist2[0] = s.dist2[1];
}

void PhotonKDTree::search(Search& s, const Vec3<float>& position, int32_t maxPhotons, float radius) const {
    s.position = position;
    // A negative or too large request becomes the array limit, so locate cannot write past the end
    // of the Search arrays.
    s.max = maxPhotons < 0 || maxPhotons > kMaxEstimatePhotons ? kMaxEstimatePhotons : maxPhotons;
    s.found = 0;
    s.heap = false;
    s.dist2[0] = radius * radius;
    if (count > 0) locate(s, 1);
}

Vec3<float> PhotonKDTree::estimate(const Vec3<float>& position, const Vec3<float>& n,
                                   const PhotonMapSamplingOptions* options) const {
    Vec3<float> out(0, 0, 0);
    if (count == 0) return out;
    Search s;
    // Without options 0 photons are asked for, so nothing is found and the result is black.
    search(s, position, options ? options->photons : 0, estimateRadius(options, maxLuminance));
    if (s.found < kMinEstimatePhotons) return out;
    for (int32_t k = 1; k <= s.found; ++k) {
        const Photon& p = *s.photon[k];
        const Vec3<float> incident = decodeDirection(p.incidentTheta, p.incidentPhi);
        const float c = decodeDirection(p.normalTheta, p.normalPhi).dot(n);
        // A photon counts when it travelled against the shading normal and landed on a surface
        // facing the same way. Weighting by the cosine between the normals fades out photons from
        // surfaces turned away, for example round a corner.
        if (incident.dot(n) < 0.0f && c > 0.0f) out += toVec(p.power) * c;
    }
    // The bound is the squared radius when the photon limit was not exceeded, otherwise the
    // largest kept distance. With radius 0.5 the area is about 0.785, so a summed power of 2 gives
    // an irradiance of about 2.55.
    const double area = kPi * static_cast<double>(s.dist2[0]);
    return Vec3<float>(static_cast<float>(std::fabs(out.x) / area), static_cast<float>(std::fabs(out.y) / area),
                       static_cast<float>(std::fabs(out.z) / area));
}

void PhotonKDTree::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                            Vec3<float>& irradiance) {
    irradiance = Vec3<float>(0, 0, 0);
    if (count == 0 || !context.intersection) return;
    // The cast gives null for missing options and for options of another type; estimateRadius then
    // falls back to the default radius.
    const auto* photonOptions = dynamic_cast<const PhotonMapSamplingOptions*>(options);
    const Vec3<float>& position = context.intersection->position;
    const Vec3<float>& n = context.intersection->normal;
    if (!precomputed) {
        irradiance = estimate(position, n, photonOptions);
        return;
    }
    // The single nearest thinned photon facing the same way.
    const float radius = estimateRadius(photonOptions, maxLuminance);
    float bound = radius * radius;
    const Photon* best = nullptr;
    locateFacing(1, position, n, bound, best);
    // With no match in range the irradiance stays black.
    if (best) irradiance = toVec(best->power);
}

void PhotonKDTree::locateFacing(int32_t i, const Vec3<float>& q, const Vec3<float>& n, float& bound,
                                const Photon*& best) const {
    const Photon& p = photons[static_cast<size_t>(i)];
    if (2 * i <= count) {
        const float delta = q[p.axis] - p.position[p.axis];
        const int32_t first = delta > 0.0f ? 2 * i + 1 : 2 * i;
        const int32_t second = delta > 0.0f ? 2 * i : 2 * i + 1;
        if (first <= count) locateFacing(first, q, n, bound, best);
        if (delta * delta < bound && second <= count) locateFacing(second, q, n, bound, best);
    }
    const float d = sq(p.position[0] - q.x) + sq(p.position[1] - q.y) + sq(p.position[2] - q.z);
    // Only an accepted photon shrinks the bound, so a closer one on a differently facing surface
    // cannot hide a usable one behind it.
    if (d < bound && decodeDirection(p.normalTheta, p.normalPhi).dot(n) > 0.707f) {
        bound = d;
        best = &p;
    }
}

void PhotonKDTree::evaluateSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
                              float* green, float* blue, int bands) {
    // Results are added to the three arrays, so the caller must have set them up, with room for
    // every basis coefficient.
    if (count == 0 || !context.intersection || bands <= 0) return;
    const auto* photonOptions = dynamic_cast<const PhotonMapSamplingOptions*>(options);
    const Vec3<float>& n = context.intersection->normal;
    Search s;
    search(s, context.intersection->position, photonOptions ? photonOptions->photons : 0,
           estimateRadius(photonOptions, maxLuminance));
    if (s.found < kMinEstimatePhotons) return;
    const double w = 1.0 / (kPi * static_cast<double>(s.dist2[0]));
    std::vector<float> basis;
    for (int32_t k = 1; k <= s.found; ++k) {
        const Photon& p = *s.photon[k];
        const Vec3<float> d = decodeDirection(p.incidentTheta, p.incidentPhi);
        if (!(d.dot(n) < 0.0f)) continue;
        // The incident direction is the way of travel; negated, it points back to where the light
        // came from.
        if (!evalSHBasisDirection(basis, -d, bands, true)) return;
        for (size_t j = 0; j < basis.size(); ++j) {
            red[j] += static_cast<float>(w * p.power[0] * basis[j]);
            green[j] += static_cast<float>(w * p.power[1] * basis[j]);
            blue[j] += static_cast<float>(w * p.power[2] * basis[j]);
        }
    }
}

// ---- precompute

void PhotonKDTree::precompute() {
    printMessage(PROGRESS, kChannelGI, "Sorting photons...");
    // Balancing comes first because the irradiance pass below already searches the tree.
    balance();
    if (precomputeStep <= 0) return;
    printMessage(PROGRESS, kChannelGI, "Precomputing photon irradiance...");
    Timer timer;
    timer.start(true);
    precomputeIrradiance();
    static_cast<void>(timer.stop());
    printMessage(BENCH, kChannelGI, "Time for precomputing photon irradiance : %s", timer.toString().c_str());
}

void PhotonKDTree::precomputeIrradiance() {
    // The default radius is fixed once, before the loop, so every precomputed photon is estimated
    // with the same one.
    if (!(precomputeOptions.radius > 0.0f))
        precomputeOptions.radius = static_cast<float>(defaultPhotonRadius(precomputeOptions.photons, maxLuminance));
    // Every precomputeStep-th photon is kept, starting with record 1. With 10 photons and a step
    // of 4, 2.5 rounds up to 3, and records 1, 5 and 9 survive.
    const float thinned = static_cast<float>(count) / static_cast<float>(precomputeStep);
    const auto kept = static_cast<int32_t>(std::ceil(thinned));
    std::vector<Photon> next(static_cast<size_t>(kept) + 1, Photon{});
    int32_t k = 1;
    for (int32_t index = 1; index <= count && k <= kept; index += precomputeStep, ++k) {
        Photon p = photons[static_cast<size_t>(index)];
        // Estimates read the full map while results go to a separate array; writing in place would
        // mix irradiance into the powers that later estimates sum.
        const Vec3<float> irradiance = estimate(toVec(p.position), decodeDirection(p.normalTheta, p.normalPhi),
                                                &precomputeOptions);
        setVec(p.power, irradiance);
        next[static_cast<size_t>(k)] = p;
    }
    photons.swap(next);
    count = kept;
    // Thinning breaks the heap order, so the tree is built again. A step of 1 keeps each record at
    // its index, and the order still holds.
    if (precomputeStep > 1) balance();
    precomputed = true;
}

// ---- files

bool PhotonKDTree::save(const std::string& fileName) {
    if (fileName.empty()) return false;
    printMessage(PROGRESS, kChannelGI, "Saving photon map to file %s", fileName.c_str());
    PhotonPointCloud cloud;
    for (int32_t i = 1; i <= count; ++i) {
        // Records are written as they stand, so once irradiance has been precomputed the flux
        // written is that irradiance and not photon power.
        const Photon& p = photons[static_cast<size_t>(i)];
        auto* sample = static_cast<PhotonPointSample*>(cloud.getSampleFactory().createSample());
        if (!sample) return false;
        sample->position = toVec(p.position);
        sample->normal = decodeDirection(p.normalTheta, p.normalPhi);
        sample->incident = decodeDirection(p.incidentTheta, p.incidentPhi);
        sample->flux = toVec(p.power);
        cloud.insert(sample);
    }
    return writePointCloudFile(fileName, cloud);
}

bool PhotonKDTree::load(const std::string& fileName) {
    if (fileName.empty()) return false;
    printMessage(PROGRESS, kChannelGI, "Loading photon map from file %s", fileName.c_str());
    PhotonPointCloud cloud;
    if (!readPointCloudFile(fileName, cloud)) return false;
    const std::vector<PointSample*>& samples = cloud.getSamples();
    // Sized for every sample in the file; dropped ones leave unused records at the end, beyond
    // count.
    photons.assign(samples.size() + 1, Photon{});
    count = 0;
    constexpr float kFar = std::numeric_limits<float>::max();
    boxMin = Vec3<float>(kFar, kFar, kFar);
    boxMax = Vec3<float>(-kFar, -kFar, -kFar);
    maxLuminance = 0.0f;
    size_t dropped = 0;
    for (const PointSample* stored : samples) {
        const auto& sample = static_cast<const PhotonPointSample&>(*stored);
        // A non-finite value would poison the tree's splits, the direction
        // codes and every estimate near the photon.
        if (!sample.position.isFinite() || !sample.normal.isFinite() || !sample.incident.isFinite() ||
            !sample.flux.isFinite()) {
            ++dropped;
            continue;
        }
        Photon& p = photons[static_cast<size_t>(++count)];
        setVec(p.position, sample.position);
        setVec(p.power, sample.flux);
        encodeDirection(sample.normal, p.normalTheta, p.normalPhi);
        encodeDirection(sample.incident, p.incidentTheta, p.incidentPhi);
        p.axis = 0;
        for (int a = 0; a < 3; ++a) {
            boxMin[a] = std::min(boxMin[a], sample.position[a]);
            boxMax[a] = std::max(boxMax[a], sample.position[a]);
        }
        maxLuminance = std::max(maxLuminance, powerLuminance(sample.flux));
    }
    // The loaded map counts as full, so a later storePhoton is ignored.
    capacity = count;
    if (dropped > 0)
        printMessage(WARNING, kChannelGI, "Dropped %zu photons with non-finite values from photon map file %s",
                     dropped, fileName.c_str());
    // Done here because a map that holds photons gets no emission command. It must follow the
    // loop, which settles the box and maxLuminance it depends on.
    precompute();
    return count > 0;
}

} // namespace kx
