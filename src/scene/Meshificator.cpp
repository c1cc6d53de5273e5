/*
 * Gathers loose triangles corner by corner, then welds matching corners into the vertices of one
 * indexed shape. Both ways of adding a triangle end in acceptTriangle, which appends to parallel
 * arrays indexed by arrival order; displaced sub-triangles take the same path. createShape then
 * runs buildShape, whose first step, weld, sorts `corners` in place while the other arrays keep
 * arrival order, so later lookups must go through uvIndex or cornerIndex. Tangent frames come from
 * the caller or from accumulateTangents. An allocation that fails while a triangle is added rolls
 * that triangle back and sets outOfMemory, after which further triangles are ignored and no shape
 * is made.
 */
#include "scene/Meshificator.h"

#include "core/Hilbert.h"
#include "core/Log.h"
#include "scene/PreTessellator.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace kx {

namespace {

constexpr const char* kOutOfMemory = "Out of memory: Too many triangles. Lower the tessellation settings!";

// -1, 0 or 1 as a is below, equal to or above b, with NaN above every number
// so that the corner order stays a strict weak order whatever the colours.
int compareFloats(float a, float b) {
    // Both comparisons are false for equal numbers and for any NaN, so the code after them only
    // has to tell those two cases apart. With a NaN and b = 1 the result is 1; with two NaNs it is
    // 0, and cornerLess moves on to its next criterion.
    if (a < b) return -1;
    if (b < a) return 1;
    const bool nanA = std::isnan(a);
    const bool nanB = std::isnan(b);
    return nanA == nanB ? 0 : (nanA ? 1 : -1);
}

// True when the colour components differ by more than the relative
// tolerance: 1e-5, scaled by the larger magnitude above 1.
bool coloursDiffer(const Color& a, const Color& b) {
    const float ca[4] = {a.r, a.g, a.b, a.a};
    const float cb[4] = {b.r, b.g, b.b, b.a};
    for (int c = 0; c < 4; ++c) {
        // The tolerance is absolute up to magnitude 1 and relative above it. 0.5 against 0.50002
        // differs, as 2e-5 exceeds 1e-5; 200 against 200.001 does not, as the tolerance there is
        // about 2e-3. Alpha counts like the other components.
        const float m = std::max(std::fabs(ca[c]), std::fabs(cb[c]));
        const float tolerance = m > 1.0f ? m * 1e-5f : 1e-5f;
        if (std::fabs(ca[c] - cb[c]) > tolerance) return true;
    }
    return false;
}

// The Hilbert key of p's cell on a 1024^3 grid over `box`.
int32_t hilbertKey(const Vec3<float>& p, const BBox& box) {
    unsigned cells[3];
    for (uint16_t axis = 0; axis < 3; ++axis) {
        // Maps the box's extent to 0..1024 and truncates to a cell. On an axis from 0 to 2, a
        // coordinate of 0.5 gives t = 256 and cell 256. The division needs a box with some
        // thickness on each axis, which the padding in weld provides.
        const float t = (p[axis] - box.min[axis]) / (box.max[axis] - box.min[axis]) * 1024.0f;
        // The padded box holds every corner; the clamp only keeps the
        // conversion defined.
        cells[axis] = t >= 1023.0f ? 1023u : (t > 0.0f ? static_cast<unsigned>(t) : 0u);
    }
    // Three axes of 10 bits make a 30-bit key, so the signed value is never negative and -1 stays
    // free to mean "not computed yet" in Corner::sortKey.
    return static_cast<int32_t>(hilbertIndex(3, 10, cells));
}

// The angle of a corner between two unit edge directions leaving it; 0 when
// not finite.
float cornerAngle(const Vec3<float>& e1, const Vec3<float>& e2) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos yields NaN. As
    // a weight, a NaN would spoil the whole sum of the vertex, so such a corner contributes
    // nothing instead.
    const float angle = std::acos(e1.dot(e2));
    return std::isfinite(angle) ? angle : 0.0f;
}

} // namespace

// The vertices made by welding, before they go into the vertex list.
struct Meshificator::Welded {
    // Entry j of positions, normals and colours belongs to vertex j and is copied from the corner
    // that opened the vertex; corners joining later are not averaged in. Colours stay empty when
    // the mesh has none.
    std::vector<Vec3<float>> positions;
    std::vector<Vec3<float>> normals;
    std::vector<Color> colours;
    // The outer index is the UV set, the inner one the vertex; tangents and bitangents are laid
    // out the same way.
    std::vector<std::vector<Vec2<float>>> uvs; // per UV set
    std::vector<std::vector<Vec3<float>>> tangents;
    std::vector<std::vector<Vec3<float>>> bitangents;
    // Indexed by arrival order, not by the sorted order, so entries 3t to 3t + 2 are the vertices
    // of accepted triangle t in their original winding.
    std::vector<uint32_t> cornerToVertex; // by corner index
    // From host face-vertex id to welded vertex; -1 where no stored corner carried that id.
    std::vector<int32_t> faceVertexMap;
    bool framesGiven = false;
};

// The displacement settings are read once here, so later changes to the shader's settings are not
// seen. The tolerance is kept squared because weld compares it with squared lengths. The bounds
// start empty and grow with each accepted corner.
Meshificator::Meshificator(bool hasColours, bool keepFaceVertexIds, bool oddUVFlipping, bool vertexOrthogonalization,
                           bool vertexNormalization, uint32_t uvSetCount, float weldTolerance,
                           const Transform* transform, const DisplacementShaderInterface* displacement)
    : uvSets(uvSetCount), transform(transform), displacement(displacement),
      displacementSettings(displacement ? displacementSettingsOf(*displacement) : DisplacementSettings()),
      weldToleranceSq(weldTolerance * weldTolerance), bounds(emptyBounds()), uvSetCount(uvSetCount),
      hasColours(hasColours), keepFaceVertexIds(keepFaceVertexIds), oddUVFlipping(oddUVFlipping),
      vertexOrthogonalization(vertexOrthogonalization), vertexNormalization(vertexNormalization) {}

Meshificator::~Meshificator() = default;

bool Meshificator::reserveTriangles(uint32_t count) {
    // Widened before multiplying: in 32 bits the product would wrap from 1431655766 triangles on
    // and reserve far too little.
    const size_t cornersWanted = 3 * static_cast<size_t>(count);
    try {
        corners.reserve(cornersWanted);
        for (std::vector<Vec2<float>>& set : uvSets) set.reserve(cornersWanted);
        if (hasColours) colours.reserve(cornersWanted);
        if (keepFaceVertexIds) faceVertexIds.reserve(cornersWanted);
        materials.reserve(count);
    } catch (const std::bad_alloc&) {
        printMessage(ERROR, kChannelGeometry, "%s", kOutOfMemory);
        // Only reports the failure: outOfMemory stays unset, so triangles can still be added and a
        // shape made if the caller goes on regardless.
        return false;
    } catch (const std::length_error&) {
        // A vector throws length_error rather than bad_alloc when asked for more than its
        // max_size, so both are caught to give the caller the same answer.
        printMessage(ERROR, kChannelGeometry, "%s", kOutOfMemory);
        return false;
    }
    return true;
}

void Meshificator::addTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                               const Color* cornerColours, const int32_t* ids, MaterialInterface* material) {
    if (outOfMemory) return;
    // Sizes and bounds are noted before anything is appended. A pre-tessellated triangle may add
    // many sub-triangles before memory runs out, and the rollback then removes all of them, not
    // just the last.
    const size_t cornerSize = corners.size();
    const size_t materialSize = materials.size();
    const BBox boundsBefore = bounds;
    try {
        if (displacement && displacementSettings.method == DisplacementSettings::kPreTessellation)
            addPreTessellated(positions, normals, uvs, cornerColours, ids, material);
        else
            acceptTriangle(positions, normals, uvs, cornerColours, ids, material);
    } catch (const std::bad_alloc&) {
        truncate(cornerSize, materialSize, givenTangents.size());
        bounds = boundsBefore;
        reportOutOfMemory();
    }
}

void Meshificator::addTriangleWithTangents(const Vec3<float> positions[3], const Vec3<float> normals[3],
                                           const Vec3<float> tangents[3], const Vec3<float> bitangents[3],
                                           const Vec2<float>* uvs, const Color* cornerColours, const int32_t* ids,
                                           MaterialInterface* material) {
    // The given frames are appended only after acceptTriangle succeeds, so a dropped degenerate
    // triangle leaves no stray tangents. If some triangles arrive through addTriangle instead, the
    // tangent arrays end up shorter than `corners`, and weld then computes all frames.
    if (outOfMemory) return;
    if (displacement && displacementSettings.method == DisplacementSettings::kPreTessellation) return;
    const size_t cornerSize = corners.size();
    const size_t materialSize = materials.size();
    const size_t tangentSize = givenTangents.size();
    const BBox boundsBefore = bounds;
    try {
        if (!acceptTriangle(positions, normals, uvs, cornerColours, ids, material)) return;
        // Done on the first framed triangle only, so that meshes without given frames pay nothing;
        // the capacity from reserveTriangles is taken over.
        if (givenTangents.empty()) {
            givenTangents.reserve(corners.capacity());
            givenBitangents.reserve(corners.capacity());
        }
        givenTangents.insert(givenTangents.end(), tangents, tangents + 3);
        givenBitangents.insert(givenBitangents.end(), bitangents, bitangents + 3);
    } catch (const std::bad_alloc&) {
        truncate(cornerSize, materialSize, tangentSize);
        bounds = boundsBefore;
        reportOutOfMemory();
    }
}

bool Meshificator::acceptTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                                  const Color* cornerColours, const int32_t* ids, MaterialInterface* material) {
    const Vec3<float> face = vec3Cross(positions[1] - positions[0], positions[2] - positions[0]);
    const float faceLength = face.length();
    // Written as a negated comparison so that a NaN length is rejected too. The test comes before
    // any append, which keeps a dropped triangle from leaving partial entries in the parallel
    // arrays.
    if (!(faceLength > 0.0f) || !std::isfinite(faceLength)) {
        printMessage(DEBUG, kChannelGeneral, "Degenerated triangle found, skipping it");
        return false;
    }
    const Vec3<float> unitFace = face / faceLength;

    for (int k = 0; k < 3; ++k) {
        // The limit is on the squared length: 0.01 corresponds to a normal of length 0.1.
        const float normalLengthSq = normals[k].lengthSquared();
        const bool shortNormal = normalLengthSq < 0.01f || !std::isfinite(normalLengthSq);
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            // UVs are laid out set by set, three per set: corner 2 of set 1 is at 3 * 1 + 2 = 5.
            Vec2<float> uv = uvs ? uvs[3 * s + static_cast<uint32_t>(k)] : Vec2<float>();
            for (uint16_t c = 0; c < 2; ++c) {
                // Non-finite values must not get past this point: a NaN UV distance in weld would
                // fail the >= test and merge corners that have nothing in common.
                if (std::isfinite(uv[c])) continue;
                uv[c] = 0.0f;
                printMessage(WARNING, kChannelShading, "Invalid UV added to meshificator, setting it to 0");
            }
            uvSets[s].push_back(uv);
        }
        // The UV index is the corner's own: it stays valid without UV sets.
        corners.push_back(Corner{positions[k], cornerCount, shortNormal ? unitFace : normals[k], cornerCount, -1});
        ++cornerCount;
        growBounds(bounds, positions[k]);
        // A corner without a colour or an id gets a placeholder, so that the
        // arrays stay indexed by corner.
        if (hasColours) colours.push_back(cornerColours ? cornerColours[k] : Color());
        if (keepFaceVertexIds) faceVertexIds.push_back(ids ? ids[k] : -1);
    }
    // One entry per accepted triangle, so the material of the triangle starting at corner i is
    // materials[i / 3]; buildShape relies on this.
    materials.push_back(material);
    return true;
}

void Meshificator::addPreTessellated(const Vec3<float> positions[3], const Vec3<float> normals[3],
                                     const Vec2<float>* uvs, const Color* cornerColours, const int32_t* ids,
                                     MaterialInterface* material) {
    PreTessTriangle triangle;
    for (int k = 0; k < 3; ++k) {
        triangle.positions[k] = positions[k];
        triangle.normals[k] = normals[k];
        // Without UV sets the shader sees UV (0, 0).
        triangle.uvs[k] = uvs && uvSetCount > 0 ? uvs[k] : Vec2<float>();
    }
    PreTessellator tessellator(*displacement);
    std::vector<PreTessellator::Node*> leaves;
    tessellator.run(triangle, leaves, 1, transform);

    // The tessellation carries the first UV set; the others are
    // interpolated at the leaf corners' places on the input triangle.
    scratchUVs.resize(3 * static_cast<size_t>(uvSetCount));
    // Each leaf goes through the same acceptance test as an ordinary triangle, so a sub-triangle
    // that displacement has collapsed is dropped alone and the rest are kept.
    for (const PreTessellator::Node* leaf : leaves) {
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            for (uint32_t k = 0; k < 3; ++k) {
                // Set 0 comes straight from the leaf. For a later set, barycentrics (0.5, 0.5, 0)
                // at a leaf corner give the midpoint of that set's first two UVs.
                scratchUVs[3 * s + k] = s == 0 || !uvs ? leaf->triangle.uvs[k]
                                                       : interpolateBarycentric(uvs[3 * s], uvs[3 * s + 1],
                                                                                uvs[3 * s + 2], leaf->barycentrics[k]);
            }
        }
        acceptTriangle(leaf->triangle.positions, leaf->triangle.normals, scratchUVs.data(), cornerColours, ids,
                       material);
    }
}

void Meshificator::truncate(size_t cornerSize, size_t materialSize, size_t tangentSize) {
    corners.resize(cornerSize);
    // The minimum makes each resize a shrink or a no-op. Without it, an array that is unused, such
    // as colours on an uncoloured mesh, would grow here and could allocate again while memory is
    // already short.
    for (std::vector<Vec2<float>>& set : uvSets) set.resize(std::min(set.size(), cornerSize));
    colours.resize(std::min(colours.size(), cornerSize));
    faceVertexIds.resize(std::min(faceVertexIds.size(), cornerSize));
    materials.resize(materialSize);
    givenTangents.resize(std::min(givenTangents.size(), tangentSize));
    givenBitangents.resize(std::min(givenBitangents.size(), tangentSize));
    // Must match corners.size() again, since the next accepted corner takes its uvIndex and
    // cornerIndex from this counter.
    cornerCount = static_cast<uint32_t>(cornerSize);
}

void Meshificator::reportOutOfMemory() {
    // A mesh that lost triangles would render with holes: it gives no shape.
    if (!outOfMemory) printMessage(ERROR, kChannelGeometry, "%s", kOutOfMemory);
    outOfMemory = true;
}

std::unique_ptr<Shape> Meshificator::createShape(const std::string& name, std::vector<std::string>& uvSetNames,
                                                 int32_t faceVertexCount) {
    std::unique_ptr<Shape> shape;
    // An empty builder returns null without a message; a failure inside buildShape is reported and
    // sets outOfMemory, so a later call returns null as well.
    if (!outOfMemory && !corners.empty()) {
        try {
            shape = buildShape(name, uvSetNames, faceVertexCount);
        } catch (const std::bad_alloc&) {
            shape.reset();
            reportOutOfMemory();
        }
    }
    uvSetNames.clear();
    return shape;
}

std::unique_ptr<Shape> Meshificator::buildShape(const std::string& name, std::vector<std::string>& uvSetNames,
                                                int32_t faceVertexCount) {
    Welded welded;
    // Has to run first: it fixes the vertex count that sizes the list and supplies the
    // corner-to-vertex map used for the indices.
    weld(welded, faceVertexCount);
    const size_t vertexCount = welded.positions.size();

    auto list = std::make_unique<VertexList>();
    list->init(vertexCount, uvSetCount, welded.faceVertexMap.size(), hasColours);
    for (size_t j = 0; j < vertexCount; ++j) {
        if (hasColours) list->setColor(j, welded.colours[j]);
        // A copy, because fixTangentFrame normalises the normal in place. setVertex follows the UV
        // loop so that it stores the normal as the frame repair left it. Frames given by the
        // caller are passed on unchanged.
        Vec3<float> normal = welded.normals[j];
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            Vec3<float> tangent = welded.tangents[s][j];
            Vec3<float> bitangent = welded.bitangents[s][j];
            if (!welded.framesGiven)
                fixTangentFrame(normal, tangent, bitangent, vertexOrthogonalization, vertexNormalization);
            list->setUVTangent(j, s, welded.uvs[s][j], tangent, bitangent);
        }
        list->setVertex(j, welded.positions[j], normal);
    }
    for (size_t i = 0; i < welded.faceVertexMap.size(); ++i) list->setSourceVertex(i, welded.faceVertexMap[i]);
    // Names beyond the number of UV sets are ignored, and sets beyond the number of names stay
    // unnamed.
    const size_t namedSets = std::min(uvSetNames.size(), static_cast<size_t>(uvSetCount));
    for (size_t s = 0; s < namedSets; ++s) list->setUVSetName(s, uvSetNames[s]);

    // Triangles sharing low-numbered vertices first, equal keys in arrival
    // order: neighbouring triangles end up near each other.
    const std::vector<uint32_t>& arrival = welded.cornerToVertex;
    const size_t triangleCount = arrival.size() / 3;
    std::vector<std::pair<uint32_t, uint32_t>> order(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t* v = &arrival[3 * t];
        // Pairs the lowest vertex with the triangle's first corner. Triangles (7, 2, 9) and (2, 0,
        // 5) give {2, 0} and {0, 3}; after sorting, the second comes first and its material is
        // found at 3 / 3 = 1. The corner offset is unique, so ties fall in arrival order even
        // though std::sort is not stable.
        order[t] = {std::min({v[0], v[1], v[2]}), static_cast<uint32_t>(3 * t)};
    }
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> indices(arrival.size());
    std::vector<MaterialInterface*> orderedMaterials(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t first = order[t].second;
        std::copy_n(&arrival[first], 3, &indices[3 * t]);
        orderedMaterials[t] = materials[first / 3];
    }
    return Shape::createTriangles(name, std::move(list), indices, orderedMaterials);
}

bool Meshificator::cornerLess(const Corner& a, const Corner& b) const {
    // Key and position come first so that corners at one position end up together, whatever their
    // UVs, colours or normals. The comparisons are exact; tolerances belong in weld, since a
    // tolerant comparison would not be transitive and std::sort needs a strict weak order.
    if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
    for (uint16_t axis = 0; axis < 3; ++axis)
        if (const int c = compareFloats(a.position[axis], b.position[axis])) return c < 0;
    for (const std::vector<Vec2<float>>& set : uvSets) {
        const Vec2<float>& ua = set[a.uvIndex];
        const Vec2<float>& ub = set[b.uvIndex];
        if (const int c = compareFloats(ua.x, ub.x)) return c < 0;
        if (const int c = compareFloats(ua.y, ub.y)) return c < 0;
    }
    if (hasColours) {
        const Color& ca = colours[a.cornerIndex];
        const Color& cb = colours[b.cornerIndex];
        const float fa[4] = {ca.r, ca.g, ca.b, ca.a};
        const float fb[4] = {cb.r, cb.g, cb.b, cb.a};
        for (int k = 0; k < 4; ++k)
            if (const int c = compareFloats(fa[k], fb[k])) return c < 0;
    }
    for (uint16_t axis = 0; axis < 3; ++axis)
        if (const int c = compareFloats(a.normal[axis], b.normal[axis])) return c < 0;
    return false;
}

void Meshificator::weld(Welded& w, int32_t faceVertexCount) {
    // 1. The key grid: the corners' box, a little larger, and no thinner than
    //    0.02 on any axis, so that flat meshes still get distinct keys.
    BBox box = bounds;
    box.scaleAndPad(0.01f, 1.002f);
    for (Corner& c : corners)
        if (c.sortKey < 0) c.sortKey = hilbertKey(c.position, box);

    // 2. Equal corners become adjacent: they agree on the key and on every
    //    later criterion.
    std::sort(corners.begin(), corners.end(), [this](const Corner& a, const Corner& b) { return cornerLess(a, b); });

    // 3. Frames are carried only when every corner brought one.
    w.framesGiven = givenTangents.size() == corners.size() && givenBitangents.size() == corners.size();
    // Without a positive count the map stays empty, and the range check further down then ignores
    // every id.
    if (faceVertexCount > 0) w.faceVertexMap.assign(static_cast<size_t>(faceVertexCount), -1);
    w.cornerToVertex.assign(corners.size(), 0);
    w.uvs.resize(uvSetCount);
    w.tangents.resize(uvSetCount);
    w.bitangents.resize(uvSetCount);

    // 4. and 5. One pass against the representative of the current vertex.
    const Corner* representative = nullptr;
    // Each corner is compared with the one that opened the current vertex, not with its
    // predecessor, so small steps cannot add up. With tolerance 0.1 and corners at x = 0, 0.06 and
    // 0.12, the second joins the first, but the third is 0.12 away and opens a new vertex. Only
    // corners consecutive in the sorted order can join.
    for (const Corner& c : corners) {
        bool opens = representative == nullptr;
        if (!opens) {
            for (const std::vector<Vec2<float>>& set : uvSets) {
                // A squared distance of 1e-14 means UVs 1e-7 or more apart open a new vertex,
                // independently of the weld tolerance.
                if ((set[c.uvIndex] - set[representative->uvIndex]).lengthSquared() >= 1e-14f) {
                    opens = true;
                    break;
                }
            }
        }
        if (!opens && hasColours) opens = coloursDiffer(colours[c.cornerIndex], colours[representative->cornerIndex]);
        if (!opens)
            opens = (c.position - representative->position).lengthSquared() >= weldToleranceSq ||
                    (c.normal - representative->normal).lengthSquared() >= weldToleranceSq;
        if (opens) {
            w.positions.push_back(c.position);
            w.normals.push_back(c.normal);
            if (hasColours) w.colours.push_back(colours[c.cornerIndex]);
            for (uint32_t s = 0; s < uvSetCount; ++s) {
                w.uvs[s].push_back(uvSets[s][c.uvIndex]);
                if (w.framesGiven) {
                    // A corner has one given frame, so each UV set receives the same one.
                    w.tangents[s].push_back(givenTangents[c.cornerIndex]);
                    w.bitangents[s].push_back(givenBitangents[c.cornerIndex]);
                }
            }
            representative = &c;
        }
        const auto vertex = static_cast<uint32_t>(w.positions.size() - 1);
        // Writing through cornerIndex undoes the sort, which restores the triangles' corner
        // triples.
        w.cornerToVertex[c.cornerIndex] = vertex;
        if (keepFaceVertexIds) {
            const int32_t id = faceVertexIds[c.cornerIndex];
            // Skips the -1 placeholder and ids past the host's count. When several corners share
            // an id, the last in sorted order decides the vertex.
            if (id >= 0 && static_cast<size_t>(id) < w.faceVertexMap.size())
                w.faceVertexMap[static_cast<size_t>(id)] = static_cast<int32_t>(vertex);
        }
    }

    // 6. Computed frames.
    if (!w.framesGiven && uvSetCount > 0) {
        // The sums can only be sized now, when the number of vertices is final.
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            w.tangents[s].assign(w.positions.size(), Vec3<float>());
            w.bitangents[s].assign(w.positions.size(), Vec3<float>());
        }
        accumulateTangents(w);
    }
}

void Meshificator::accumulateTangents(Welded& w) const {
    const size_t triangleCount = w.cornerToVertex.size() / 3;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t* v = &w.cornerToVertex[3 * t];
        const Vec3<float>& p0 = w.positions[v[0]];
        const Vec3<float>& p1 = w.positions[v[1]];
        const Vec3<float>& p2 = w.positions[v[2]];
        // Each corner weighs its triangle by its angle, so that a vertex's
        // frame does not depend on how its fan was split into triangles.
        const Vec3<float> a = vec3Normalized(p2 - p1);
        const Vec3<float> b = vec3Normalized(p0 - p2);
        const Vec3<float> c = vec3Normalized(p1 - p0);
        // The edges run round the triangle, so at each corner one is negated to make both point
        // away from it. Divided by pi, the three angles of a triangle sum to 1: a right isosceles
        // triangle weighs 0.5, 0.25 and 0.25.
        const float weights[3] = {cornerAngle(c, -b) / std::numbers::pi_v<float>,
                                  cornerAngle(-c, a) / std::numbers::pi_v<float>,
                                  cornerAngle(b, -a) / std::numbers::pi_v<float>};
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            const std::vector<Vec2<float>>& uv = w.uvs[s];
            Vec3<float> tangent;
            Vec3<float> bitangent;
            computeTriangleTangents(p0, p1, p2, uv[v[0]], uv[v[1]], uv[v[2]], tangent, bitangent, oddUVFlipping);
            // Skips the triangle for this UV set only; its other sets still count. A single
            // non-finite term would otherwise ruin the sums of three vertices and all triangles
            // sharing them.
            if (!tangent.isFinite() || !bitangent.isFinite()) continue;
            for (int k = 0; k < 3; ++k) {
                // The sums are left unnormalised; buildShape passes them to fixTangentFrame, which
                // orthogonalises and normalises them as the builder's flags ask.
                w.tangents[s][v[k]] += tangent * weights[k];
                w.bitangents[s][v[k]] += bitangent * weights[k];
            }
        }
    }
}

} // namespace kx
