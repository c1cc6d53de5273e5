#include "convert/ownnodes/ScatterMap.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "raytrace/DisplacedTriangle.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/UVLookup.h"
#include "raytrace/UVTriangleWeights.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/UVTransform.h"
#include "scene/VertexList.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace kx {

namespace {

constexpr int kTableLast = 2000;
constexpr uint32_t kSampleCap = 10000000;
constexpr uint32_t kJitterSeed = 0xde34db33u;

// Total diffuse reflectance of the dipole for reduced albedo a, index 1.3.
double dipoleReflectance(double a) {
    constexpr double eta = 1.3;
    const double F = -1.440 / (eta * eta) + 0.710 / eta + 0.668 + 0.0636 * eta;
    const double A = (1.0 + F) / (1.0 - F);
    const double s = std::sqrt(3.0 * (1.0 - a));
    return 0.5 * a * (1.0 + std::exp(-(4.0 / 3.0) * A * s)) * std::exp(-s);
}

// The reflectance rises with the albedo. Each entry inverts it on a forward
// table of the reflectance at albedos 0, 0.01, ... 1, interpolating linearly
// between the two albedos around the wanted reflectance: the table the
// subsurface renders are tuned to. It keeps within 3.3e-4 of the exact
// inverse up to the albedo 0.99 and within 3.3e-3 in the last step, where
// the reflectance climbs steeply to 1. Entries stop at 0.999999: at an
// albedo of 1 the real source would sit on the surface and the profile
// would be singular there.
std::array<float, kTableLast + 1> makeAlbedoTable() {
    constexpr int kSteps = 100;
    constexpr double kLargest = 0.999999;
    std::array<double, kSteps + 1> forward{};
    for (int j = 0; j <= kSteps; ++j) forward[static_cast<size_t>(j)] = dipoleReflectance(static_cast<double>(j) / kSteps);
    std::array<float, kTableLast + 1> table{};
    int j = 0; // forward[j] <= target < forward[j + 1] once found
    for (int i = 1; i <= kTableLast; ++i) {
        const double target = static_cast<double>(i) / kTableLast;
        while (j + 1 < kSteps && forward[static_cast<size_t>(j + 1)] <= target) ++j;
        const double lo = forward[static_cast<size_t>(j)];
        const double hi = forward[static_cast<size_t>(j + 1)];
        const double albedo = (j + (target - lo) / (hi - lo)) / kSteps;
        table[static_cast<size_t>(i)] = static_cast<float>(std::min(albedo, kLargest));
    }
    return table;
}

const std::array<float, kTableLast + 1>& albedoTable() {
    static const std::array<float, kTableLast + 1> table = makeAlbedoTable();
    return table;
}

void growBox(BBox& box, const Vec3<float>& p) {
    box.min = Vec3<float>(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
    box.max = Vec3<float>(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
}

// World area of an object-space triangle placed by `instance`: its area
// times the change of a unit square in its plane under the direction
// transform. Degenerate and undefined areas are 0.
float worldArea(const Instance& instance, const Triangle& triangle) {
    const Vec3<float> n = triangle.getFaceNormal();
    const float length = n.length();
    if (!(length > 0.0f)) return 0.0f;
    const Vec3<float> unit = n * (1.0f / length);
    const Vec3<float> e1 = vec3Perpendicular(unit);
    const Vec3<float> e2 = vec3Cross(unit, e1);
    const float scale = vec3Cross(instance.transformVector(e1), instance.transformVector(e2)).length();
    const float area = 0.5f * length * scale;
    return area > 0.0f && std::isfinite(area) ? area : 0.0f;
}

void splitTriangle(const Vec2<float>& p, const Vec2<float>& q, const Vec2<float>& r, int levels,
                   std::vector<Vec2<float>>& out) {
    if (levels <= 0) {
        out.push_back((p + q + r) * (1.0f / 3.0f));
        return;
    }
    const Vec2<float> pq = (p + q) * 0.5f;
    const Vec2<float> qr = (q + r) * 0.5f;
    const Vec2<float> pr = (p + r) * 0.5f;
    splitTriangle(p, pq, pr, levels - 1, out);
    splitTriangle(pr, pq, qr, levels - 1, out);
    splitTriangle(qr, pq, q, levels - 1, out);
    splitTriangle(r, pr, qr, levels - 1, out);
}

// The split levels for a wanted count: j - 1 for the smallest j with
// 4^j >= count, at least 0.
int splitLevels(float count) {
    int j = 0;
    double capacity = 1.0;
    while (capacity < static_cast<double>(count) && j < 16) {
        capacity *= 4.0;
        ++j;
    }
    return std::max(j - 1, 0);
}

} // namespace

float reducedAlbedoEntry(int i) { return albedoTable()[static_cast<size_t>(std::clamp(i, 0, kTableLast))]; }

float reducedAlbedo(float reflectance) {
    // A user colour: outside [0, 1] the index is clamped, NaN reads entry 0.
    const float scaled = reflectance * static_cast<float>(kTableLast);
    int i = 0;
    if (scaled >= static_cast<float>(kTableLast)) i = kTableLast;
    else if (scaled > 0.0f) i = static_cast<int>(scaled);
    return albedoTable()[static_cast<size_t>(i)];
}

uint32_t scatterSampleBudget(double area, float minScatterLength, float albedo, float density) {
    const float X = minScatterLength * std::sqrt(3.0f * (1.0f - albedo));
    const double footprints = std::trunc(area / (3.14159265358979323846 * static_cast<double>(X) * X));
    const float wanted = static_cast<float>(footprints) * density;
    if (!(wanted >= 1.0f)) return 0;
    if (!(wanted < static_cast<float>(kSampleCap))) return kSampleCap;
    return static_cast<uint32_t>(wanted);
}

void triangleSamplePoints(float count, std::vector<Vec2<float>>& out) {
    splitTriangle(Vec2<float>(0, 0), Vec2<float>(1, 0), Vec2<float>(0, 1), splitLevels(count), out);
}

// Places and shades the samples of one map on the building thread.
class SimpleScatterMap::Builder {
public:
    Builder(SimpleScatterMap& map, const ScatterSourceInterface& source, RenderContext& context)
        : map(map), instance(map.instance), source(source), context(context) {}

    void run(const ScatterParameters& p) {
        const Shape* shape = instance.shape;
        if (!shape) return;
        areas.reserve(shape->triangles.size());
        for (const Triangle& t : shape->triangles) {
            areas.push_back(worldArea(instance, t));
            totalArea += areas.back();
        }
        float minLength = FLT_MAX;
        for (int c = 0; c < 3; ++c) minLength = std::min(minLength, map.scatterLength[c]);
        const float meanReflectance = (p.diffuseRefl.r + p.diffuseRefl.g + p.diffuseRefl.b) * 0.33333334f;
        const uint32_t budget =
            scatterSampleBudget(totalArea, minLength, reducedAlbedo(meanReflectance), p.sampleDensity);
        if (!(totalArea > 0.0) || budget == 0) return;
        if (p.triDist) {
            placeOnTriangles(budget);
        } else {
            placeInUVSpace(budget);
        }
    }

    BBox bounds{Vec3<float>(FLT_MAX, FLT_MAX, FLT_MAX), Vec3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX)};

private:
    void placeInUVSpace(uint32_t budget) {
        const Shape& shape = *instance.shape;
        if (shape.vertexList->getUVSetCount() == 0) {
            printMessage(WARNING, kChannelShading,
                         "Scatter map: %s has no UVs to place samples in; use the triangle distribution",
                         instance.getName().c_str());
            return;
        }
        const auto n = static_cast<int>(std::sqrt(static_cast<double>(budget)));
        if (n <= 1) return;
        const auto set = static_cast<int32_t>(shape.vertexList->getDefaultUVSet());
        const UVTransform identity;
        const UVLookup lookup({UVLookupInstance{&instance, set, set, &identity}}, 1, Vec4(0, 0, 1, 1),
                              Vec4(0, 0, 1, 1));
        UVLookupCache cache;
        MersenneTwister random(kJitterSeed);
        const float cell = 1.0f / static_cast<float>(n);
        for (int F = 1; F < n; ++F) {
            for (int G = 1; G < n; ++G) {
                const float r1 = random.nextFloatClamped();
                const float r2 = random.nextFloatClamped();
                const Vec2<float> uv(static_cast<float>(F) * cell + (r1 - 0.5f) * (0.5f * cell),
                                     static_cast<float>(G) * cell + (r2 - 0.5f) * (0.5f * cell));
                UVTriangleEntry entry;
                if (!lookup.findTriangle(uv, entry, cache)) continue;
                const Vec2<float> corners[3] = {entry.getUV(0), entry.getUV(1), entry.getUV(2)};
                float w[3];
                if (!uvTriangleWeights(corners, uv, 0.0f, 1.0f, w)) {
                    printMessage(ERROR, kChannelGeneral, "TexBakeSampleGenerator: Non-invertible matrix!");
                    continue;
                }
                // Unit area for now: the flux is scaled once the count is known.
                addSample(*entry.triangle, Vec2<float>(w[0], w[1]), entry.displacement, 1.0f);
            }
        }
        const float area = static_cast<float>(totalArea / static_cast<double>(std::max<size_t>(map.samples.size(), 1)));
        for (ScatterSample& s : map.samples) {
            s.area = area;
            s.flux = s.flux * area;
        }
        if (!map.samples.empty()) bounds.scaleAndPad(0.01f, 1.01f);
    }

    void placeOnTriangles(uint32_t budget) {
        const Shape& shape = *instance.shape;
        const float N = static_cast<float>(budget);
        const auto A = static_cast<float>(totalArea);
        std::vector<float> wanted(areas.size());
        size_t total = 0;
        for (size_t i = 0; i < areas.size(); ++i) {
            wanted[i] = std::ceil(N * areas[i] / A);
            const int levels = splitLevels(wanted[i]);
            total += size_t{1} << (2 * levels);
        }
        map.samples.reserve(total);
        std::vector<Vec2<float>> points;
        for (size_t i = 0; i < areas.size(); ++i) {
            points.clear();
            triangleSamplePoints(wanted[i], points);
            const Triangle& t = shape.triangles[i];
            const DisplacementShaderInterface* displacement = renderTimeDisplacement(instance, t);
            const float area = areas[i] / static_cast<float>(points.size());
            for (const Vec2<float>& b : points) addSample(t, b, displacement, area);
        }
    }

    // Position and normal at the weights `b` of corners 1 and 2, on the
    // displaced surface where the material displaces at render time, then
    // the sample's irradiance; its flux is the irradiance times `area`.
    void addSample(const Triangle& t, const Vec2<float>& b, const DisplacementShaderInterface* displacement,
                   float area) {
        Vec3<float> P = instance.transformPoint(t.interpolatePosition(b));
        Vec3<float> N = vec3Normalized(instance.transformNormal(t.interpolateNormal(b)));
        if (displacement) {
            Ray probe;
            probe.origin = P + N;
            probe.direction = -N;
            getMicroTrianglePointNormal(probe, displacement, instance, t, b, P, N);
            N = vec3Normalized(N);
        }
        ScatterSample s;
        s.position = P;
        s.flux = irradiance(t, b, P, N, displacement != nullptr) * area;
        s.area = area;
        map.samples.push_back(s);
        growBox(bounds, P);
    }

    // The light the material receives at (P, N), seen by a primary ray from
    // P + N along -N.
    Vec3<float> irradiance(const Triangle& t, const Vec2<float>& b, const Vec3<float>& P, const Vec3<float>& N,
                           bool displaced) {
        Ray ray;
        ray.type = RayPrimary;
        ray.origin = P + N;
        ray.direction = -N;
        RayHit hit;
        hit.primitive = &t;
        hit.instance = &instance;
        hit.distance = 1.0f;
        hit.u = b.x;
        hit.v = b.y;
        // On a displaced surface the flat triangle is not where the sample lies.
        hit.hasNormal = displaced ? 1 : 0;
        hit.normal = N;
        ObjectDataCache* objectData = context.objectDataCache;
        if (objectData) objectData->pushExtraDataMark();
        Intersection record;
        Color E(0, 0, 0, 0);
        if (IntersectionConverter(hit, ray, record, context.settings, objectData).convert()) {
            ShaderContext shading(&record, &ray, &context);
            E = source.sampleIrradiance(shading);
        }
        if (objectData) objectData->popExtraDataMark();
        return Vec3<float>(E.r, E.g, E.b);
    }

    SimpleScatterMap& map;
    const Instance& instance;
    const ScatterSourceInterface& source;
    RenderContext& context;
    std::vector<float> areas;
    double totalArea = 0.0;
};

SimpleScatterMap::SimpleScatterMap(const Instance& instance, const ScatterSourceInterface& source,
                                   RenderContext& context)
    : instance(instance) {
    printMessage(PROGRESS, kChannelShading, "Creating scatter map...");
    const ScatterParameters& p = source.getScatterParameters();
    const float scale = p.scatterLengthScale > 0.000001f ? p.scatterLengthScale : 1.0f;
    const float rd[3] = {p.diffuseRefl.r, p.diffuseRefl.g, p.diffuseRefl.b};
    const float sl[3] = {p.scatterLength.r, p.scatterLength.g, p.scatterLength.b};
    for (int c = 0; c < 3; ++c) {
        diffuseRefl[c] = rd[c];
        scatterLength[c] = sl[c] * scale;
    }
    accuracy = p.accuracy;
    Builder builder(*this, source, context);
    builder.run(p);
    octree = std::make_unique<SSSOctree>(builder.bounds);
    for (const ScatterSample& s : samples) octree->insert(&s);
    octree->finalize();
    printMessage(PROGRESS, kChannelShading, "Scatter map contains %d samples", static_cast<int>(samples.size()));
}

SimpleScatterMap::~SimpleScatterMap() = default;

void SimpleScatterMap::getSamples(const ScatterSample*& first, size_t& count) const {
    first = samples.empty() ? nullptr : samples.data();
    count = samples.size();
}

Vec3<float> SimpleScatterMap::radiantExitance(const Vec3<float>& x) const {
    // One list per thread, reused: a lookup runs at every shaded hit.
    thread_local std::vector<const ScatterSample*> records;
    records.clear();
    octree->collect(x, accuracy, records);
    float result[3] = {0, 0, 0};
    if (records.empty()) return Vec3<float>();
    for (int c = 0; c < 3; ++c) {
        const float sigma = 1.0f / scatterLength[c];
        // A zero or undefined scatter length scatters nothing.
        if (!(sigma > 0.0f) || !std::isfinite(sigma)) continue;
        const float alpha = reducedAlbedo(diffuseRefl[c]);
        const float zr = std::sqrt(3.0f * (1.0f - alpha)) / sigma;
        const float zv = 4.4694185f * zr;
        double sum = 0.0;
        for (const ScatterSample* s : records) {
            const float r2 = (s->position - x).lengthSquared();
            const float dr = std::sqrt(zr * zr + r2);
            const float dv = std::sqrt(zv * zv + r2);
            // Both sources lie below the surface, so neither distance is 0
            // while the albedo stays below 1.
            if (!(dr > 0.0f) || !(dv > 0.0f)) continue;
            const double R = (static_cast<double>(zr * (sigma + 1.0f / dr) * std::exp(-sigma * dr) / (dr * dr)) +
                              static_cast<double>(zv * (sigma + 1.0f / dv) * std::exp(-sigma * dv) / (dv * dv))) *
                             0.07957747154594767;
            sum += R * 0.5552373 * static_cast<double>(s->flux[static_cast<uint16_t>(c)]);
        }
        result[c] = static_cast<float>(sum) * 2.2483897f;
    }
    return Vec3<float>(result[0], result[1], result[2]);
}

void SimpleScatterMap::lookup(Color& out, const Ray&, const Intersection& hit) const {
    const Vec3<float> e = radiantExitance(hit.position);
    out = Color(e.x, e.y, e.z, 0.0f);
}

} // namespace kx
