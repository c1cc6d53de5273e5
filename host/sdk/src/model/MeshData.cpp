/*
 * Builds and queries the geometry behind shape nodes: polygon meshes, NURBS surfaces and
 * subdivision cages. For a mesh, points, counts and connects are filled first, and rebuild then
 * derives the offsets, edges and adjacency lists. Normals and Catmull-Clark refinement read those
 * derived tables, so rebuild has to run again after a change of topology. The NURBS tessellator,
 * the refiner and the primitive makers produce meshes through that same step. The last functions
 * connect geometry to scene nodes, their UV set plugs and the initial shading group.
 */
#include "model/MeshData.h"

#include "model/MeshSets.h"
#include "model/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace vexahost {

namespace {

constexpr double kPi = 3.14159265358979323846;


VVector normalised(const VVector& v) {
    double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector is returned as it is, which avoids dividing by zero: a polygon without area
    // gets a zero normal instead of NaN.
    return len > 0 ? VVector(v.x / len, v.y / len, v.z / len) : v;
}

std::string freeName(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
    if (!taken(wanted)) return wanted;
    // Numbering starts at 1 and takes the first gap: with "map" and "map1" taken, "map" becomes
    // "map2".
    for (int i = 1;; ++i) {
        std::string name = wanted + std::to_string(i);
        if (!taken(name)) return name;
    }
}

} // namespace

// Packs one list of ids per key into a single array, where list i runs from starts[i] up to
// starts[i + 1]. Each pair is (key, id), with the key below `count` and the id below `idCount`.
// With two keys, the pairs (0,5) (1,3) (0,5) (0,4) first give starts {0,3,4} and ids {5,5,4,3};
// dropping the repeat leaves starts {0,2,3} and ids {5,4,3}.
void Adjacency::build(size_t count, size_t idCount, const std::vector<std::pair<int, int>>& pairs) {
    starts.assign(count + 1, 0);
    for (const auto& p : pairs) ++starts[static_cast<size_t>(p.first) + 1];
    for (size_t i = 0; i < count; ++i) starts[i + 1] += starts[i];
    ids.resize(pairs.size());
    // A copy of the starts serves as write cursors, so the starts themselves survive for the next
    // pass. Ids keep the order of their pairs within a list.
    std::vector<int> fill(starts.begin(), starts.end() - 1);
    for (const auto& p : pairs) ids[static_cast<size_t>(fill[static_cast<size_t>(p.first)]++)] = p.second;
    // A repeated id (an edge met from both its faces, a polygon that names
    // a vertex twice) keeps its first place; `last` says which list an id
    // was last kept in.
    std::vector<size_t> last(idCount, ~size_t{0});
    int kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const int first = kept;
        for (int k = starts[i]; k < starts[i + 1]; ++k) {
            const int id = ids[static_cast<size_t>(k)];
            if (last[static_cast<size_t>(id)] == i) continue;
            last[static_cast<size_t>(id)] = i;
            // `kept` never runs ahead of k, so the lists can be squeezed together in the same
            // array without overwriting an id not yet read.
            ids[static_cast<size_t>(kept++)] = id;
        }
        // Overwriting is possible here because the loop above is done with starts[i], while
        // starts[i + 1] still holds the old bound that the next round begins from.
        starts[i] = first;
    }
    starts[count] = kept;
    ids.resize(static_cast<size_t>(kept));
}

// Checks the input completely before it changes a derived table, so a failed call leaves the
// previous tables as they were.
bool MeshGeometry::rebuild(std::string& error) {
    size_t total = 0;
    for (int c : counts) {
        if (c < 3) {
            error = "a polygon needs at least 3 vertices";
            return false;
        }
        total += static_cast<size_t>(c);
    }
    if (total != connects.size()) {
        error = "the polygon counts need " + std::to_string(total) + " vertex ids, " +
                std::to_string(connects.size()) + " were given";
        return false;
    }
    for (int id : connects) {
        if (id < 0 || static_cast<size_t>(id) >= points.size()) {
            error = "vertex id " + std::to_string(id) + " is out of range";
            return false;
        }
    }
    offsets.assign(counts.size(), 0);
    edges.clear();
    cornerEdge.assign(connects.size(), -1);
    // Edges by their two vertices, in an open-addressed table sized for
    // every corner: no allocation per edge, however fine the mesh.
    size_t slots = 16;
    while (slots < 2 * connects.size()) slots *= 2;
    // No edge can have this key: vertex ids are non-negative ints, so neither half of a key is all
    // ones.
    constexpr uint64_t kFree = ~uint64_t{0};
    std::vector<std::pair<uint64_t, int>> table(slots, {kFree, 0});
    const auto edgeBetween = [&](int a, int b) -> int& {
        const auto lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
        // The smaller id goes in the upper half, so 3-7 and 7-3, as two neighbouring faces walk
        // the same edge, share one key.
        const uint64_t key = uint64_t{lo} << 32 | hi;
        uint64_t mixed = (key ^ (key >> 31)) * 0x7fb5d329728ea185ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x81dadef4bc2dd44dull;
        // The mask replaces a modulo because `slots` is a power of two. With at least twice as
        // many slots as corners the table stays at most half full, so probing always reaches the
        // key or a free slot.
        size_t at = static_cast<size_t>(mixed ^ (mixed >> 33)) & (slots - 1);
        while (table[at].first != key && table[at].first != kFree) at = (at + 1) & (slots - 1);
        // The -1 tells the caller that the edge is new and still needs a number.
        if (table[at].first == kFree) table[at] = {key, -1};
        return table[at].second;
    };
    std::vector<std::pair<int, int>> facesOfEdges, facesOfVertices, edgesOfVertices;
    facesOfEdges.reserve(connects.size());
    facesOfVertices.reserve(connects.size());
    edgesOfVertices.reserve(2 * connects.size());
    int at = 0;
    for (size_t f = 0; f < counts.size(); ++f) {
        offsets[f] = at;
        int n = counts[f];
        for (int k = 0; k < n; ++k) {
            int a = connects[static_cast<size_t>(at + k)], b = connects[static_cast<size_t>(at + (k + 1) % n)];
            // Has to be a reference: assigning `e` below stores the new edge number in the table,
            // where the neighbouring face finds it. The table never grows, so the reference stays
            // valid.
            int& e = edgeBetween(a, b);
            if (e < 0) {
                e = static_cast<int>(edges.size());
                // An edge keeps the direction in which the first face met it; later faces may run
                // along it the other way.
                edges.emplace_back(a, b);
            }
            cornerEdge[static_cast<size_t>(at + k)] = e;
            facesOfEdges.emplace_back(e, static_cast<int>(f));
            facesOfVertices.emplace_back(a, static_cast<int>(f));
            // Both ends are recorded at each corner, so a shared edge is listed again by the next
            // face. Adjacency::build drops those repeats.
            edgesOfVertices.emplace_back(a, e);
            edgesOfVertices.emplace_back(b, e);
        }
        at += n;
    }
    edgeFaces.build(edges.size(), counts.size(), facesOfEdges);
    vertexFaces.build(points.size(), counts.size(), facesOfVertices);
    vertexEdges.build(points.size(), edges.size(), edgesOfVertices);
    size_t fv = connects.size();
    // resize keeps what is already stored per corner and fills just the added corners, with unset
    // normals, UV id -1 and unassigned colours. After a topology change that keeps the corner
    // count, the old entries stay at the same corner numbers.
    userNormals.resize(fv);
    userNormalSet.resize(fv, 0);
    for (UVSet& s : uvSets) s.ids.resize(fv, -1);
    for (ColorSet& s : colorSets) {
        s.colors.resize(fv);
        s.assigned.resize(fv, 0);
    }
    return true;
}

VVector MeshGeometry::faceNormalRaw(int face) const {
    // Newell's method: exact for planar polygons, stable for slightly bent ones.
    VVector n;
    int first = offsets[static_cast<size_t>(face)], count = counts[static_cast<size_t>(face)];
    for (int k = 0; k < count; ++k) {
        const VPoint& a = points[static_cast<size_t>(connects[static_cast<size_t>(first + k)])];
        const VPoint& b = points[static_cast<size_t>(connects[static_cast<size_t>(first + (k + 1) % count)])];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    // The length equals the polygon's area, which serves as the weight in smooth normals. For the
    // unit square in XY, counter-clockwise, the sums give n.z = 2 and the result is (0, 0, 1).
    return VVector(n.x * 0.5, n.y * 0.5, n.z * 0.5);
}

VVector MeshGeometry::faceNormal(int face) const { return normalised(faceNormalRaw(face)); }

VVector MeshGeometry::cornerNormal(int fv) const {
    if (userNormalSet[static_cast<size_t>(fv)]) return userNormals[static_cast<size_t>(fv)];
    // Finds the first face that starts after this corner and steps back one. With offsets {0, 4,
    // 8}, corner 5 finds index 2 and so belongs to face 1.
    auto face = static_cast<int>(std::upper_bound(offsets.begin(), offsets.end(), fv) - offsets.begin()) - 1;
    if (!smooth) return faceNormal(face);
    VVector sum;
    for (int f : vertexFaces[static_cast<size_t>(connects[static_cast<size_t>(fv)])]) {
        // The raw normals are added, not the unit ones, so larger faces pull the vertex normal
        // further their way.
        VVector n = faceNormalRaw(f);
        sum.x += n.x;
        sum.y += n.y;
        sum.z += n.z;
    }
    return normalised(sum);
}

// Gives the same normals as cornerNormal for each corner, but computes a face's normal once
// instead of once per corner that touches it. The two have to follow the same order of rules: user
// normal, then flat, then smooth.
std::vector<VVector> MeshGeometry::cornerNormals() const {
    std::vector<VVector> faces(counts.size());
    for (size_t f = 0; f < counts.size(); ++f) faces[f] = faceNormalRaw(static_cast<int>(f));
    std::vector<VVector> out(connects.size());
    for (size_t f = 0; f < counts.size(); ++f) {
        for (int k = 0; k < counts[f]; ++k) {
            const auto fv = static_cast<size_t>(offsets[f] + k);
            if (userNormalSet[fv]) {
                out[fv] = userNormals[fv];
                continue;
            }
            if (!smooth) {
                out[fv] = normalised(faces[f]);
                continue;
            }
            VVector sum;
            for (int g : vertexFaces[static_cast<size_t>(connects[fv])]) {
                const VVector& n = faces[static_cast<size_t>(g)];
                sum.x += n.x;
                sum.y += n.y;
                sum.z += n.z;
            }
            out[fv] = normalised(sum);
        }
    }
    return out;
}

MeshGeometry::UVSet* MeshGeometry::uvSet(const std::string& name) {
    for (UVSet& s : uvSets) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const MeshGeometry::UVSet* MeshGeometry::uvSet(const std::string& name) const {
    // The shared search just reads, so casting const away changes nothing, and the result is const
    // again for the caller.
    return const_cast<MeshGeometry*>(this)->uvSet(name);
}

MeshGeometry::ColorSet* MeshGeometry::colorSet(const std::string& name) {
    for (ColorSet& s : colorSets) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const MeshGeometry::ColorSet* MeshGeometry::colorSet(const std::string& name) const {
    return const_cast<MeshGeometry*>(this)->colorSet(name);
}

std::string MeshGeometry::freeUVSetName(const std::string& wanted) const {
    return freeName(wanted, [&](const std::string& n) { return uvSet(n) != nullptr; });
}

std::string MeshGeometry::freeColorSetName(const std::string& wanted) const {
    return freeName(wanted, [&](const std::string& n) { return colorSet(n) != nullptr; });
}

VBoundingBox MeshGeometry::bounds() const {
    VBoundingBox box;
    for (const VPoint& p : points) box.expand(p);
    return box;
}

// ---- NURBS

namespace {

// The full knot vector: the host form with one more knot at each end.
std::vector<double> fullKnots(const std::vector<double>& knots) {
    // Takes control vertices + degree - 1 knots to the control vertices + degree + 1 that `basis`
    // indexes. Degree 3 with four control vertices goes from {0,0,0,1,1,1} to eight knots. The
    // list must not be empty.
    std::vector<double> full;
    full.push_back(knots.front());
    full.insert(full.end(), knots.begin(), knots.end());
    full.push_back(knots.back());
    return full;
}

// The knot span holding t and the degree + 1 non-zero basis values there.
int basis(const std::vector<double>& U, int degree, int cvCount, double t, std::vector<double>& N) {
    int n = cvCount - 1;
    int span = n;
    // Spans are half-open, so the end of the range lies in none of them; a t at or past it uses
    // the last span. The bisection below expects t not to lie before U[degree], the start of the
    // range.
    if (t < U[static_cast<size_t>(n + 1)]) {
        int low = degree, high = n + 1;
        span = (low + high) / 2;
        while (t < U[static_cast<size_t>(span)] || t >= U[static_cast<size_t>(span + 1)]) {
            if (t < U[static_cast<size_t>(span)]) high = span;
            else low = span;
            span = (low + high) / 2;
        }
    }
    N.assign(static_cast<size_t>(degree + 1), 0.0);
    std::vector<double> left(static_cast<size_t>(degree + 1)), right(static_cast<size_t>(degree + 1));
    // Raises the degree in place: pass j turns the j values of degree j - 1 into j + 1 values of
    // degree j, with `saved` carrying the part that belongs to the next entry. For degree 1 with
    // knots {0,0,1,1} and t = 0.25, left is 0.25 and right is 0.75, which gives N = {0.75, 0.25}.
    N[0] = 1.0;
    for (int j = 1; j <= degree; ++j) {
        left[static_cast<size_t>(j)] = t - U[static_cast<size_t>(span + 1 - j)];
        right[static_cast<size_t>(j)] = U[static_cast<size_t>(span + j)] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            double denom = right[static_cast<size_t>(r + 1)] + left[static_cast<size_t>(j - r)];
            // Coinciding knots can make the denominator zero, and the term then counts as 0.
            double temp = denom != 0 ? N[static_cast<size_t>(r)] / denom : 0.0;
            N[static_cast<size_t>(r)] = saved + right[static_cast<size_t>(r + 1)] * temp;
            saved = left[static_cast<size_t>(j - r)] * temp;
        }
        N[static_cast<size_t>(j)] = saved;
    }
    return span;
}

} // namespace

// The order of the checks matters: `range` indexes the knot vectors by degree and control vertex
// count, so the sizes have to be proven first.
bool NurbsGeometry::valid(std::string& error) const {
    if (degreeU < 1 || degreeV < 1 || degreeU > 7 || degreeV > 7) {
        error = "the degrees must lie in 1..7";
        return false;
    }
    if (cvsU < degreeU + 1 || cvsV < degreeV + 1) {
        error = "too few control vertices for the degree";
        return false;
    }
    if (cvs.size() != static_cast<size_t>(cvsU) * static_cast<size_t>(cvsV)) {
        error = "the control vertices do not fill the grid";
        return false;
    }
    // Degree 3 with seven control vertices needs nine knots, two fewer than the textbook form that
    // fullKnots restores.
    if (knotsU.size() != static_cast<size_t>(cvsU + degreeU - 1) ||
        knotsV.size() != static_cast<size_t>(cvsV + degreeV - 1)) {
        error = "a knot vector needs control vertices + degree - 1 knots";
        return false;
    }
    for (const auto* k : {&knotsU, &knotsV}) {
        for (size_t i = 1; i < k->size(); ++i) {
            if ((*k)[i] < (*k)[i - 1]) {
                error = "the knots must not decrease";
                return false;
            }
        }
    }
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    range(u0, u1, v0, v1);
    // Written as a negated comparison so that a NaN bound is refused as well.
    if (!(u1 > u0) || !(v1 > v0)) {
        error = "the surface has an empty parameter range";
        return false;
    }
    return true;
}

void NurbsGeometry::range(double& u0, double& u1, double& v0, double& v1) const {
    // These are U[degree] and U[control vertices] of the full vector, moved down by one because
    // the host form lacks the first knot. For {0,0,0,1,1,1} with degree 3 and four control
    // vertices they are knots 2 and 3, so the range is 0 to 1.
    u0 = knotsU[static_cast<size_t>(degreeU - 1)];
    u1 = knotsU[static_cast<size_t>(cvsU - 1)];
    v0 = knotsV[static_cast<size_t>(degreeV - 1)];
    v1 = knotsV[static_cast<size_t>(cvsV - 1)];
}

VPoint NurbsGeometry::evaluate(double u, double v) const {
    std::vector<double> U = fullKnots(knotsU), V = fullKnots(knotsV), Nu, Nv;
    int su = basis(U, degreeU, cvsU, u, Nu);
    int sv = basis(V, degreeV, cvsV, v, Nv);
    VPoint p(0, 0, 0);
    double w = 0;
    for (int i = 0; i <= degreeU; ++i) {
        for (int j = 0; j <= degreeV; ++j) {
            // Control vertices are stored with V running fastest. The ones that count at this
            // point are the degree + 1 rows and columns ending at the two spans.
            const VPoint& c = cvs[static_cast<size_t>((su - degreeU + i) * cvsV + (sv - degreeV + j))];
            // Stored positions are not multiplied by their weight, so it is applied here and the
            // sum is divided by the total weight at the end.
            double b = Nu[static_cast<size_t>(i)] * Nv[static_cast<size_t>(j)] * c.w;
            p.x += b * c.x;
            p.y += b * c.y;
            p.z += b * c.z;
            w += b;
        }
    }
    if (w != 0) {
        p.x /= w;
        p.y /= w;
        p.z /= w;
    }
    return p;
}

VBoundingBox NurbsGeometry::bounds() const {
    // The hull of the control vertices holds the surface.
    VBoundingBox box;
    for (const VPoint& c : cvs) box.expand(VPoint(c.x, c.y, c.z));
    return box;
}

// Samples the surface at equal parameter steps and joins the samples with quads: 4 by 2 segments
// give 15 points and 8 faces. Both segment counts must be at least 1, since they are divisors, and
// the surface should have passed `valid`.
std::shared_ptr<MeshGeometry> tessellateNurbs(const NurbsGeometry& surface, int segmentsU, int segmentsV,
                                              const VMatrix& toWorld) {
    auto mesh = std::make_shared<MeshGeometry>();
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    surface.range(u0, u1, v0, v1);
    MeshGeometry::UVSet uv;
    uv.name = "map1";
    for (int i = 0; i <= segmentsU; ++i) {
        for (int j = 0; j <= segmentsV; ++j) {
            double s = static_cast<double>(i) / segmentsU, t = static_cast<double>(j) / segmentsV;
            VPoint p = surface.evaluate(u0 + s * (u1 - u0), v0 + t * (v1 - v0));
            const auto& m = toWorld.m;
            // Points are row vectors, so the translation sits in row 3 of the matrix. The fourth
            // column is not used.
            mesh->points.emplace_back(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                                      p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                                      p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]);
            uv.u.push_back(static_cast<float>(s));
            uv.v.push_back(static_cast<float>(t));
        }
    }
    // Matches the push order above, with j running fastest. UVs were pushed along with the points,
    // so one id serves for both.
    auto id = [&](int i, int j) { return i * (segmentsV + 1) + j; };
    for (int i = 0; i < segmentsU; ++i) {
        for (int j = 0; j < segmentsV; ++j) {
            mesh->counts.push_back(4);
            for (int c : {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}) {
                mesh->connects.push_back(c);
                uv.ids.push_back(c);
            }
        }
    }
    mesh->smooth = true;
    mesh->uvSets.push_back(uv);
    mesh->currentUVSet = "map1";
    std::string error;
    (void)mesh->rebuild(error);
    return mesh;
}

// ---- subdivision

std::shared_ptr<MeshGeometry> refineCatmullClark(const MeshGeometry& cage, int depth) {
    // Works on a copy, so the cage stays untouched. UV and colour sets are dropped because the
    // refined mesh has new corners that the cage's per-corner ids do not describe.
    auto level = cage.copy();
    level->uvSets.clear();
    level->colorSets.clear();
    level->currentColorSet.clear();
    std::string error;
    for (int d = 0; d < depth; ++d) {
        // Refers to the mesh that `level` holds, so it must not be used once `level` is replaced
        // at the end of the round.
        const MeshGeometry& m = *level;
        size_t nv = m.points.size(), ne = m.edges.size(), nf = m.counts.size();
        auto next = std::make_shared<MeshGeometry>();
        next->smooth = true;
        std::vector<VPoint> facePts(nf), edgePts(ne), vertPts(nv);
        for (size_t f = 0; f < nf; ++f) {
            VPoint c(0, 0, 0);
            int n = m.counts[f];
            for (int k = 0; k < n; ++k) {
                const VPoint& p = m.points[static_cast<size_t>(m.connects[static_cast<size_t>(m.offsets[f] + k)])];
                c.x += p.x / n;
                c.y += p.y / n;
                c.z += p.z / n;
            }
            facePts[f] = c;
        }
        for (size_t e = 0; e < ne; ++e) {
            const VPoint& a = m.points[static_cast<size_t>(m.edges[e].first)];
            const VPoint& b = m.points[static_cast<size_t>(m.edges[e].second)];
            const auto& faces = m.edgeFaces[e];
            if (faces.size() == 2) {
                const VPoint& f0 = facePts[static_cast<size_t>(faces[0])];
                const VPoint& f1 = facePts[static_cast<size_t>(faces[1])];
                edgePts[e] = VPoint((a.x + b.x + f0.x + f1.x) / 4, (a.y + b.y + f0.y + f1.y) / 4,
                                    (a.z + b.z + f0.z + f1.z) / 4);
            } else {
                // Open and non-manifold edges stay creases.
                edgePts[e] = VPoint((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2);
            }
        }
        for (size_t v = 0; v < nv; ++v) {
            const VPoint& s = m.points[v];
            const auto& faces = m.vertexFaces[v];
            const auto& vedges = m.vertexEdges[v];
            std::vector<int> border;
            for (int e : vedges) {
                // An edge without exactly two faces makes its ends border vertices, which follow a
                // different rule from inner ones.
                if (m.edgeFaces[static_cast<size_t>(e)].size() != 2) border.push_back(e);
            }
            // The smooth rule needs a closed ring, where a vertex has as many faces as edges. A
            // vertex without that match and without border edges falls through to the last case
            // and keeps its place.
            if (border.empty() && !faces.empty() && faces.size() == vedges.size()) {
                double n = static_cast<double>(faces.size());
                VPoint q(0, 0, 0), r(0, 0, 0);
                for (int f : faces) {
                    q.x += facePts[static_cast<size_t>(f)].x / n;
                    q.y += facePts[static_cast<size_t>(f)].y / n;
                    q.z += facePts[static_cast<size_t>(f)].z / n;
                }
                for (int e : vedges) {
                    const VPoint& a = m.points[static_cast<size_t>(m.edges[static_cast<size_t>(e)].first)];
                    const VPoint& b = m.points[static_cast<size_t>(m.edges[static_cast<size_t>(e)].second)];
                    r.x += (a.x + b.x) / 2 / n;
                    r.y += (a.y + b.y) / 2 / n;
                    r.z += (a.z + b.z) / 2 / n;
                }
                // q is the mean of the face points and r the mean of the edge midpoints. With four
                // faces around the vertex this is a quarter of q, half of r and a quarter of the
                // old position.
                vertPts[v] = VPoint((q.x + 2 * r.x + (n - 3) * s.x) / n, (q.y + 2 * r.y + (n - 3) * s.y) / n,
                                    (q.z + 2 * r.z + (n - 3) * s.z) / n);
            } else if (border.size() == 2) {
                VPoint sum(0, 0, 0);
                for (int e : border) {
                    const auto& ed = m.edges[static_cast<size_t>(e)];
                    const VPoint& o = m.points[static_cast<size_t>(ed.first == static_cast<int>(v) ? ed.second : ed.first)];
                    sum.x += o.x;
                    sum.y += o.y;
                    sum.z += o.z;
                }
                // Along a border just the two border neighbours count, so inner vertices do not
                // shift the outline. A vertex at x = 0 with neighbours at 4 and 8 moves to 0.125 *
                // 12 = 1.5.
                vertPts[v] = VPoint(0.75 * s.x + 0.125 * sum.x, 0.75 * s.y + 0.125 * sum.y, 0.75 * s.z + 0.125 * sum.z);
            } else {
                vertPts[v] = VPoint(s.x, s.y, s.z); // corners and unused vertices stay put
            }
        }
        // This order fixes the new ids: old vertices keep theirs, edge e becomes nv + e, and face
        // f becomes nv + ne + f. The connects below count on it.
        next->points = vertPts;
        next->points.insert(next->points.end(), edgePts.begin(), edgePts.end());
        next->points.insert(next->points.end(), facePts.begin(), facePts.end());
        for (size_t f = 0; f < nf; ++f) {
            int n = m.counts[f], first = m.offsets[f];
            for (int k = 0; k < n; ++k) {
                // Each corner yields one quad: the corner, the edge leaving it, the face point and
                // the edge arriving, which keeps the face's winding. Adding n - 1 before the
                // modulo steps back without going negative at k = 0. A cube becomes 26 points and
                // 24 quads.
                int corner = first + k, before = first + (k + n - 1) % n;
                next->counts.push_back(4);
                next->connects.push_back(m.connects[static_cast<size_t>(corner)]);
                next->connects.push_back(static_cast<int>(nv) + m.cornerEdge[static_cast<size_t>(corner)]);
                next->connects.push_back(static_cast<int>(nv + ne + f));
                next->connects.push_back(static_cast<int>(nv) + m.cornerEdge[static_cast<size_t>(before)]);
            }
        }
        // On failure the last level that was built is returned instead of an incomplete one.
        if (!next->rebuild(error)) break;
        level = next;
    }
    // At depth 0 the loop does not run, so this is what makes the plain copy smooth.
    level->smooth = true;
    (void)level->rebuild(error);
    return level;
}

// ---- primitives

namespace {

// The caller hands over one UV id per corner in the order of connects. Adding the set before the
// rebuild lets the per-corner sizes be settled there.
std::shared_ptr<MeshGeometry> finish(std::shared_ptr<MeshGeometry> mesh, MeshGeometry::UVSet uv) {
    uv.name = "map1";
    mesh->uvSets.push_back(std::move(uv));
    mesh->currentUVSet = "map1";
    std::string error;
    (void)mesh->rebuild(error);
    return mesh;
}

} // namespace

std::shared_ptr<MeshGeometry> makeCube(double w, double h, double d) {
    auto mesh = std::make_shared<MeshGeometry>();
    // Half sizes centre the box on the origin.
    double x = w / 2, y = h / 2, z = d / 2;
    mesh->points = {VPoint(-x, -y, z), VPoint(x, -y, z), VPoint(-x, y, z), VPoint(x, y, z),
                    VPoint(-x, y, -z), VPoint(x, y, -z), VPoint(-x, -y, -z), VPoint(x, -y, -z)};
    mesh->counts = {4, 4, 4, 4, 4, 4};
    // Front, top, back, bottom, right, left; counter-clockwise seen from outside.
    mesh->connects = {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6, 6, 7, 1, 0, 1, 7, 5, 3, 6, 0, 2, 4};
    // A cross of 14 UVs: a strip of four faces with the two sides as wings.
    MeshGeometry::UVSet uv;
    uv.u = {0.375f, 0.625f, 0.375f, 0.625f, 0.375f, 0.625f, 0.375f, 0.625f, 0.375f, 0.625f,
            0.875f, 0.875f, 0.125f, 0.125f};
    uv.v = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1, 0, 0.25f, 0, 0.25f};
    // Runs parallel to connects. In the bottom face, vertices 1 and 0 use UVs 9 and 8 instead of 1
    // and 0, because the unrolled strip meets its starting vertices again at v = 1.
    uv.ids = {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6, 6, 7, 9, 8, 1, 10, 11, 3, 12, 0, 2, 13};
    return finish(mesh, uv);
}

std::shared_ptr<MeshGeometry> makePyramid(double w, double h) {
    auto mesh = std::make_shared<MeshGeometry>();
    double x = w / 2, y = h / 2;
    mesh->points = {VPoint(-x, -y, x), VPoint(x, -y, x), VPoint(x, -y, -x), VPoint(-x, -y, -x), VPoint(0, y, 0)};
    // Four sides (front, right, back, left), then the base; counter-clockwise seen from outside.
    mesh->counts = {3, 3, 3, 3, 4};
    mesh->connects = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 3, 2, 1, 0};
    // The sides side by side along the bottom half, the base above them.
    MeshGeometry::UVSet uv;
    for (int k = 0; k < 4; ++k) {
        // Side k fills a quarter of the width with its apex in the middle: side 1 spans u from
        // 0.25 to 0.5 with the apex at 0.375.
        uv.u.insert(uv.u.end(), {k * 0.25f, (k + 1) * 0.25f, (k + 0.5f) * 0.25f});
        uv.v.insert(uv.v.end(), {0.0f, 0.0f, 0.5f});
    }
    uv.u.insert(uv.u.end(), {0.25f, 0.75f, 0.75f, 0.25f});
    uv.v.insert(uv.v.end(), {0.5f, 0.5f, 1.0f, 1.0f});
    // Four triangles and one quad have 16 corners, and each corner has a UV of its own, so the ids
    // simply count up.
    for (int id = 0; id < 16; ++id) uv.ids.push_back(id);
    return finish(mesh, uv);
}

std::shared_ptr<MeshGeometry> makePlane(double w, double h, int sx, int sy) {
    auto mesh = std::make_shared<MeshGeometry>();
    MeshGeometry::UVSet uv;
    // Lies in XZ facing +Y; v grows towards -Z.
    for (int j = 0; j <= sy; ++j) {
        for (int i = 0; i <= sx; ++i) {
            // Both segment counts divide here and must be at least 1. A width of 4 in two segments
            // places the columns at x = -2, 0 and 2.
            mesh->points.emplace_back(-w / 2 + w * i / sx, 0, h / 2 - h * j / sy);
            uv.u.push_back(static_cast<float>(i) / static_cast<float>(sx));
            uv.v.push_back(static_cast<float>(j) / static_cast<float>(sy));
        }
    }
    // A row has sx + 1 points, one more than its segments.
    auto id = [&](int i, int j) { return j * (sx + 1) + i; };
    for (int j = 0; j < sy; ++j) {
        for (int i = 0; i < sx; ++i) {
            mesh->counts.push_back(4);
            for (int c : {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}) {
                mesh->connects.push_back(c);
                uv.ids.push_back(c);
            }
        }
    }
    return finish(mesh, uv);
}

// Needs `sh` of at least 2, since both pole fans attach to a ring, and `sa` of at least 3 so that
// a pole triangle has three different vertices. With sa = 8 and sh = 4 there are three rings, 26
// points, 16 triangles and 16 quads.
std::shared_ptr<MeshGeometry> makeSphere(double r, int sa, int sh) {
    auto mesh = std::make_shared<MeshGeometry>();
    mesh->smooth = true;
    MeshGeometry::UVSet uv;
    // Rings 1..sh-1 from the top, then the two poles.
    for (int j = 1; j < sh; ++j) {
        double phi = kPi * j / sh;
        for (int i = 0; i < sa; ++i) {
            double theta = 2 * kPi * i / sa;
            mesh->points.emplace_back(r * std::sin(phi) * std::cos(theta), r * std::cos(phi),
                                      -r * std::sin(phi) * std::sin(theta));
        }
    }
    // The rings are complete at this point, so their vertex count is also the id of the top pole.
    // The poles have to be added after them, because `vid` counts ring vertices from 0.
    int top = static_cast<int>(mesh->points.size());
    mesh->points.emplace_back(0, r, 0);
    mesh->points.emplace_back(0, -r, 0);
    int bottom = top + 1;
    // UVs: a grid with a seam column, and one pole UV per pole triangle.
    for (int j = 1; j < sh; ++j) {
        for (int i = 0; i <= sa; ++i) {
            uv.u.push_back(static_cast<float>(i) / static_cast<float>(sa));
            uv.v.push_back(1.0f - static_cast<float>(j) / static_cast<float>(sh));
        }
    }
    // Vertices wrap round but UVs do not. With sa = 8, vid(8, 1) is vertex 0 again while uid(8, 1)
    // is UV 8 with u = 1, so the last column does not stretch back across the whole texture.
    auto vid = [&](int i, int j) { return (j - 1) * sa + i % sa; };
    auto uid = [&](int i, int j) { return (j - 1) * (sa + 1) + i; };
    // Takes pairs of vertex id and UV id, which keeps connects and the UV ids the same length.
    auto face = [&](std::initializer_list<std::pair<int, int>> corners) {
        mesh->counts.push_back(static_cast<int>(corners.size()));
        for (auto& c : corners) {
            mesh->connects.push_back(c.first);
            uv.ids.push_back(c.second);
        }
    };
    for (int i = 0; i < sa; ++i) {
        int pole = static_cast<int>(uv.u.size());
        // The pole's u lies in the middle of the triangle's column, so each triangle gets an
        // upright piece of the texture.
        uv.u.push_back((static_cast<float>(i) + 0.5f) / static_cast<float>(sa));
        uv.v.push_back(1.0f);
        face({{top, pole}, {vid(i, 1), uid(i, 1)}, {vid(i + 1, 1), uid(i + 1, 1)}});
    }
    // With sh = 2 this loop is empty and the two fans share the single ring.
    for (int j = 1; j + 1 < sh; ++j) {
        for (int i = 0; i < sa; ++i)
            face({{vid(i, j), uid(i, j)}, {vid(i, j + 1), uid(i, j + 1)}, {vid(i + 1, j + 1), uid(i + 1, j + 1)},
                  {vid(i + 1, j), uid(i + 1, j)}});
    }
    for (int i = 0; i < sa; ++i) {
        int pole = static_cast<int>(uv.u.size());
        uv.u.push_back((static_cast<float>(i) + 0.5f) / static_cast<float>(sa));
        uv.v.push_back(0.0f);
        // Goes from column i + 1 back to i, the reverse of the top fan, so that the bottom
        // triangles also face outwards.
        face({{bottom, pole}, {vid(i + 1, sh - 1), uid(i + 1, sh - 1)}, {vid(i, sh - 1), uid(i, sh - 1)}});
    }
    return finish(mesh, uv);
}

// ---- nodes

MeshGeometry* meshOf(const Node* node) {
    // Also null for a mesh node that has no geometry yet, so callers can pass any node, even null,
    // and test just the result.
    return node && node->type->apiType == VFn::kMesh && node->geometry ? node->geometry->asMeshGeometry() : nullptr;
}

NurbsGeometry* nurbsOf(const Node* node) {
    return node && node->type->apiType == VFn::kNurbsSurface ? dynamic_cast<NurbsGeometry*>(node->geometry.get())
                                                             : nullptr;
}

SubdGeometry* subdOf(const Node* node) {
    return node && node->type->apiType == VFn::kSubdiv ? dynamic_cast<SubdGeometry*>(node->geometry.get()) : nullptr;
}

bool geometryBounds(const Node* node, VBoundingBox& box) {
    // Unlike the helpers below, this needs a non-null node. Plug-in shapes come first because they
    // report their own box; one that is not bounded gives a default box and still returns true.
    if (const auto* shape = dynamic_cast<const VPxSurfaceShape*>(node->user.get())) {
        box = shape->isBounded() ? shape->boundingBox() : VBoundingBox();
        return true;
    }
    if (const MeshGeometry* m = meshOf(node)) {
        box = m->bounds();
        return true;
    }
    if (const NurbsGeometry* n = nurbsOf(node)) {
        box = n->bounds();
        return true;
    }
    if (const SubdGeometry* s = subdOf(node)) {
        box = s->cage ? s->cage->bounds() : VBoundingBox();
        return true;
    }
    // Here `box` is left as the caller passed it.
    return false;
}

// Copies from the mesh to the plugs, so it has to be called after the sets or the current set
// change on the geometry. A plug that does not resolve is skipped and the others are still
// written.
void syncUVSetAttributes(Node* node) {
    MeshGeometry* mesh = meshOf(node);
    if (!mesh) return;
    Scene& scene = *node->scene;
    std::string error;
    PlugAddr plug;
    if (scene.resolvePlug(node, "currentUVSet", plug, error)) (void)scene.setString(plug, mesh->currentUVSet, true);
    for (size_t i = 0; i < mesh->uvSets.size(); ++i) {
        if (scene.resolvePlug(node, "uvSet[" + std::to_string(i) + "].uvSetName", plug, error)) {
            (void)scene.setString(plug, mesh->uvSets[i].name, true);
            scene.markElement(plug);
        }
    }
}

Node* createMeshNode(Scene& scene, std::shared_ptr<MeshGeometry> mesh, Node* parent, const std::string& transformName,
                     const std::string& shapeName, VStatus& status) {
    bool madeParent = false;
    if (!parent) {
        parent = scene.createNode("transform", transformName, nullptr, status);
        if (!parent) return nullptr;
        madeParent = true;
    }
    Node* shape = scene.createNode("mesh", shapeName, parent, status);
    if (!shape) {
        // Removes the transform just when it was made here; a parent passed in by the caller
        // stays.
        if (madeParent) (void)scene.deleteNode(parent);
        return nullptr;
    }
    // Must come before the sync, which finds the mesh through the node and returns without doing
    // anything while the geometry is missing.
    shape->geometry = std::move(mesh);
    syncUVSetAttributes(shape);
    return shape;
}

void addToInitialShadingGroup(Scene& scene, Node* shape) {
    Node* sg = scene.findNode("initialShadingGroup");
    // Does nothing when the scene has no such group or the shape is null, so the result of a
    // failed createMeshNode can be passed straight in.
    if (sg && shape) (void)addSetMember(scene, sg, shape, -1, false);
}

} // namespace vexahost
