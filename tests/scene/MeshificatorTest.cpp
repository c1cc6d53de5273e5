/*
 * Feeds small hand-made triangles to a mesh builder and checks the vertices, normals, tangent
 * frames and triangle order of the shape it makes. A case usually fills the options, adds
 * triangles through a small wrapper that supplies default UVs, and then asks for the shape once.
 * Checks find a vertex by its position, because welding and reordering mean that an input corner's
 * number says nothing about its index in the result. Expected values are small enough to work out
 * by hand. The last test calls the tangent frame repair directly, without a builder.
 */
#include "scene/Meshificator.h"

#include "core/Log.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/Transform.h"
#include "shading/interfaces/MaterialInterface.h"

#include "DisplacementFake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;
using kx::Vec3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The options of one builder; defaults as the host translation passes them
// for a mesh with one UV set and no colours.
struct Options {
    bool hasColours = false;
    // Must be on for the face-vertex map check, which looks up the vertex of each id after the
    // shape is made.
    bool keepFaceVertexIds = true;
    bool oddUVFlipping = false;
    bool orthogonalize = true;
    bool normalize = true;
    uint32_t uvSets = 1;
    // Applies to positions and normals as lengths in their own units. UVs and colours are held to
    // tighter limits, as the welding cases below show.
    float weldTolerance = 1e-4f;
    const kx::Transform* transform = nullptr;
    // Borrowed, like the transform: whoever fills the options owns the object and keeps it alive
    // while the builder is in use.
    const kx::DisplacementShaderInterface* displacement = nullptr;
};

// One input triangle: corners, normals (default +z), UVs set-major,
// optional colours and ids.
struct Tri {
    Tri(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c) : p{a, b, c} {}

    Vec3<float> p[3];
    Vec3<float> n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // When filled, it needs three entries per UV set, set 0 first: with two sets, entry 4 is
    // corner 1 of set 1. The length is not checked before the data goes to the builder.
    std::vector<Vec2<float>> uvs; // empty: every UV is the corner's (x, y)
    std::vector<Color> colours;   // empty: none passed
    std::vector<int32_t> ids;     // empty: none passed
    kx::MaterialInterface* material = nullptr;
};

// Feeds the triangles to a builder with `o` and makes the shape.
class Builder {
public:
    // The options are kept as well as passed on, because add() needs the number of UV sets to
    // generate default UVs.
    explicit Builder(const Options& o = Options())
        : options(o), meshificator(o.hasColours, o.keepFaceVertexIds, o.oddUVFlipping, o.orthogonalize, o.normalize,
                                   o.uvSets, o.weldTolerance, o.transform, o.displacement) {}

    // Turns each empty list into a null pointer, which tells the builder that the triangle brings
    // no such data. The UVs are copied first, so the generated ones do not end up in the caller's
    // triangle. With zero UV sets the loop adds nothing and the UV pointer is null too.
    void add(const Tri& t) {
        std::vector<Vec2<float>> uvs = t.uvs;
        if (uvs.empty())
            for (uint32_t s = 0; s < options.uvSets; ++s)
                for (const Vec3<float>& p : t.p) uvs.emplace_back(p.x, p.y);
        meshificator.addTriangle(t.p, t.n, uvs.empty() ? nullptr : uvs.data(),
                                 t.colours.empty() ? nullptr : t.colours.data(), t.ids.empty() ? nullptr : t.ids.data(),
                                 t.material);
    }

    // Takes the names by value, so the caller does not see createShape emptying the list. Tests
    // that check the emptying call createShape themselves.
    std::unique_ptr<kx::Shape> shape(int32_t faceVertexCount = 0, std::vector<std::string> names = {"map1"}) {
        return meshificator.createShape("mesh", names, faceVertexCount);
    }

    Options options;
    kx::Meshificator meshificator;
};

// Runs `action` with DEBUG messages of the general channel shown and returns
// what it printed.
template <typename F>
std::string messagesOf(F&& action) {
    kx::MessageLog& log = kx::MessageLog::instance();
    // The log is shared by the whole process, so the old mask is read before DEBUG is switched on;
    // otherwise the setting would leak into later tests.
    const uint32_t saved = log.channelMask(kx::kChannelGeneral);
    log.setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, true);
    // Capturing starts before the action and ends right after it. GoogleTest allows one stdout
    // capture at a time, so the action must not start its own.
    testing::internal::CaptureStdout();
    action();
    std::string out = testing::internal::GetCapturedStdout();
    // Puts back the DEBUG bit alone, which is the one bit changed above.
    log.setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, (saved & kx::DEBUG) != 0);
    return out;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The index of the vertex at `p` (the first one), or -1.
int64_t vertexAt(const kx::VertexList& list, const Vec3<float>& p) {
    // Compares positions exactly. This works because the tests look up small whole coordinates
    // that floats hold without rounding. Where several vertices share the position, the lowest
    // index wins.
    for (uint64_t i = 0; i < list.getVertexCount(); ++i)
        if (list.getPosition(i) == p) return static_cast<int64_t>(i);
    return -1;
}

// Two triangles of the unit square sharing the edge (1,0,0)-(0,1,0).
Tri lowerHalf() { return Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}); }
// Wound counter-clockwise seen from +z like the lower half, so both face normals agree with the
// default corner normals. Its corner 0 is the lower half's corner 1, and corner 2 is the same
// point in both.
Tri upperHalf() { return Tri({1, 0, 0}, {1, 1, 0}, {0, 1, 0}); }

// The two halves bring six corners. Welding merges the two pairs on the shared edge, leaving 4
// vertices; a tolerance of zero turns welding off even for identical corners, leaving 6.
TEST(Meshificator, WeldsSharedCornersOnlyWithAPositiveTolerance) {
    for (const auto& [tolerance, vertices] : {std::pair{1e-4f, 4u}, std::pair{0.0f, 6u}}) {
        Options o;
        o.weldTolerance = tolerance;
        Builder b(o);
        b.add(lowerHalf());
        b.add(upperHalf());
        const auto shape = b.shape();
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->vertexList->getVertexCount(), vertices) << "tolerance " << tolerance;
        ASSERT_EQ(shape->triangles.size(), 2u);
        // Every triangle still has its own corners.
        for (const kx::Triangle& t : shape->triangles) EXPECT_GT(t.getFaceNormal().z, 0.0f);
    }
}

// One shared corner of the two halves differs in the upper half by the
// given change; welded, the square has 4 vertices, else 5.
TEST(Meshificator, WeldsOnlyCornersThatAgreeInUVColourPositionAndNormal) {
    struct Case {
        const char* what;
        float du;           // added to the upper half's u at (1,0,0)
        Color colours[2];   // the shared corner's colour in the lower and upper half
        Vec3<float> shift;  // added to the upper half's position (1,0,0)
        Vec3<float> normal; // the upper half's normal at (1,0,0)
        uint64_t vertices;
    };
    // Used for every corner whose colour is not under test, so that those corners cannot be split
    // by colour.
    const Color grey(0.5f, 0.5f, 0.5f, 1.0f);
    const Vec3<float> up(0, 0, 1);
    // Each row changes one property, with a pair of values on either side of the limit where there
    // is one. The colour limit grows with the value: a difference of 0.005 still welds at 1000,
    // while 0.00002 already splits at 0.5. A UV difference of 1e-6 splits although it is far below
    // the weld tolerance of 1e-4.
    const Case cases[] = {
        {"equal", 0.0f, {grey, grey}, {}, up, 4},
        {"u off by 1e-6", 1e-6f, {grey, grey}, {}, up, 5},
        {"u off by 1e-8", 1e-8f, {grey, grey}, {}, up, 4},
        {"colour 0.5 vs 0.500004", 0.0f, {grey, Color(0.500004f, 0.5f, 0.5f, 1)}, {}, up, 4},
        {"colour 0.5 vs 0.50002", 0.0f, {grey, Color(0.50002f, 0.5f, 0.5f, 1)}, {}, up, 5},
        {"colour 1000 vs 1000.005", 0.0f, {Color(1000, 0, 0, 1), Color(1000.005f, 0, 0, 1)}, {}, up, 4},
        {"colour 1000 vs 1000.02", 0.0f, {Color(1000, 0, 0, 1), Color(1000.02f, 0, 0, 1)}, {}, up, 5},
        {"position within tolerance", 0.0f, {grey, grey}, {0, 5e-5f, 0}, up, 4},
        {"position beyond tolerance", 0.0f, {grey, grey}, {0, 2e-4f, 0}, up, 5},
        {"normal beyond tolerance", 0.0f, {grey, grey}, {}, vec3Normalized(Vec3<float>(0.01f, 0, 1)), 5},
    };
    for (const Case& c : cases) {
        Options o;
        o.hasColours = true;
        Builder b(o);
        // u is offset by 0.001 so that 1e-8 is representable next to it.
        Tri lower = lowerHalf();
        // The corner at (1,0,0) gets (0.001, 0.5) here and the same plus du in the upper half. The
        // corner at (0,1,0) gets (0.001, 1) in both, so it welds in every row and the count
        // depends on the other corner alone.
        lower.uvs = {{0.001f, 0}, {0.001f, 0.5f}, {0.001f, 1}};
        lower.colours = {grey, c.colours[0], grey};
        Tri upper = upperHalf();
        // The shifts lie on either side of the tolerance of 1e-4: 5e-5 still welds, 2e-4 does not.
        upper.p[0] += c.shift;
        // The tilted normal has unit length like the other one, so direction is what sets them
        // apart. They differ by about 0.01, a hundred times the tolerance.
        upper.n[0] = c.normal;
        upper.uvs = {{0.001f + c.du, 0.5f}, {0.002f, 0.5f}, {0.001f, 1}};
        upper.colours = {c.colours[1], grey, grey};
        b.add(lower);
        b.add(upper);
        const auto shape = b.shape();
        ASSERT_TRUE(shape) << c.what;
        EXPECT_EQ(shape->vertexList->getVertexCount(), c.vertices) << c.what;
    }
}

TEST(Meshificator, VerticesAtOnePositionAreConsecutive) {
    // A cube with flat normals and its own UVs per face: every corner
    // position carries three vertices, which normal smoothing needs side by
    // side.
    Builder b;
    // Each face lists its corners in such an order that the cross product of its first two edges
    // points out of the cube. The first face, for example, gives (0,1,0) x (1,1,0) = (0,0,-1).
    const int faces[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
    for (const auto& f : faces) {
        Vec3<float> q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = Vec3<float>(static_cast<float>(f[k][0]), static_cast<float>(f[k][1]), static_cast<float>(f[k][2]));
        const Vec3<float> n = vec3Normalized(vec3Cross(q[1] - q[0], q[2] - q[0]));
        // Splits the quad into a fan, corners 0,1,2 and then 0,2,3, so both triangles share the
        // diagonal from corner 0 to corner 2.
        for (const auto& [a, c] : {std::pair{1, 2}, std::pair{2, 3}}) {
            Tri t(q[0], q[a], q[c]);
            for (Vec3<float>& corner : t.n) corner = n;
            const Vec2<float> square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            // Picked with the same corner numbers as the positions, so the two triangles agree in
            // UV along the diagonal and weld there.
            t.uvs = {square[0], square[a], square[c]};
            b.add(t);
        }
    }
    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    const kx::VertexList& list = *shape->vertexList;
    // Every face welds its six triangle corners to four, and 6 x 4 = 24. Corners of different
    // faces stay apart because their normals differ.
    EXPECT_EQ(list.getVertexCount(), 24u);
    std::map<std::tuple<float, float, float>, std::vector<uint64_t>> byPosition;
    for (uint64_t i = 0; i < list.getVertexCount(); ++i) {
        const Vec3<float>& p = list.getPosition(i);
        // Indices are visited in rising order, so each list is sorted: its front is the lowest
        // index and its back the highest.
        byPosition[{p.x, p.y, p.z}].push_back(i);
    }
    EXPECT_EQ(byPosition.size(), 8u);
    for (const auto& [position, indices] : byPosition) {
        ASSERT_EQ(indices.size(), 3u);
        // Three different sorted indices whose ends lie 2 apart must be neighbours, such as 9, 10,
        // 11.
        EXPECT_EQ(indices.back() - indices.front(), 2u) << "not consecutive";
    }
}

TEST(Meshificator, OrdersTrianglesByTheirLowestVertexKeepingArrivalOrderOnTies) {
    // A 6 x 6 grid of quads fed in a scrambled order, one material per
    // triangle to tell them apart.
    constexpr int kSide = 6;
    // A deque keeps its elements in place while it grows at the end, so the material pointers
    // stored in the triangles stay valid. A vector could move them.
    std::deque<kx::MaterialInterface> materials;
    std::vector<Tri> arrivals;
    for (int i = 0; i < kSide * kSide; ++i) {
        // 7 and 36 share no factor, so the steps visit every cell exactly once: 0, 7, 14, 21, 28,
        // 35, then 42 % 36 = 6, and so on.
        const int cell = (i * 7) % (kSide * kSide);
        const auto x = static_cast<float>(cell % kSide);
        const auto y = static_cast<float>(cell / kSide);
        arrivals.push_back(Tri({x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}));
        arrivals.push_back(Tri({x + 1, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}));
    }
    Builder b;
    // Called before the first triangle is added, with the exact number that follows, 72.
    ASSERT_TRUE(b.meshificator.reserveTriangles(static_cast<uint32_t>(arrivals.size())));
    std::map<const kx::MaterialInterface*, size_t> arrivalOf;
    for (Tri& t : arrivals) {
        materials.emplace_back("m" + std::to_string(materials.size()), nullptr, nullptr, nullptr);
        t.material = &materials.back();
        // Since C++17 the right side of an assignment is evaluated first, so size() is read before
        // the new key goes in. The first material therefore gets 0, the second 1.
        arrivalOf[t.material] = arrivalOf.size();
        b.add(t);
    }
    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    ASSERT_EQ(shape->triangles.size(), arrivals.size());
    // All shared grid points weld, since the default UVs follow the position: 7 x 7 = 49 vertices
    // from 216 corners.
    EXPECT_EQ(shape->vertexList->getVertexCount(), static_cast<uint64_t>((kSide + 1) * (kSide + 1)));

    uint32_t previousKey = 0;
    size_t previousArrival = 0;
    for (size_t i = 0; i < shape->triangles.size(); ++i) {
        const kx::Triangle& t = shape->triangles[i];
        const size_t arrival = arrivalOf.at(t.getMaterial());
        // The material leads back to the input triangle. Its corners must come out in their
        // original order; sorting may move whole triangles but not rotate them.
        for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(t.getPosition(k), arrivals[arrival].p[k]) << "triangle " << i;
        // The lowest of the three vertex indices is the sort key. Neighbouring triangles often
        // share it, which makes the ties needed below.
        const uint32_t key = std::min({t.indices[0], t.indices[1], t.indices[2]});
        if (i > 0) {
            EXPECT_LE(previousKey, key) << "triangle " << i;
            // On equal keys the arrival number must rise strictly, which a sort that does not keep
            // the order of equals could break.
            if (previousKey == key) {
                EXPECT_LT(previousArrival, arrival) << "tie at triangle " << i;
            }
        }
        previousKey = key;
        previousArrival = arrival;
    }
}

TEST(Meshificator, DropsDegenerateTrianglesWithoutUsingACorner) {
    Options o;
    o.hasColours = true;
    Builder b(o);
    // The triangles are added inside the capture because each rejection is reported at DEBUG level
    // while addTriangle runs.
    const std::string out = messagesOf([&] {
        b.add(Tri({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));    // collinear
        b.add(Tri({0, 0, 0}, {kNaN, 0, 0}, {0, 1, 0})); // not a number
        b.add(Tri({0, 0, 0}, {0, 0, 0}, {0, 1, 0}));    // two corners equal
        Tri good = lowerHalf();
        good.colours = {Color(1, 0, 0, 1), Color(0, 1, 0, 1), Color(0, 0, 1, 1)};
        b.add(good);
    });
    // Exactly one message for each rejected triangle, so the valid fourth one must not be
    // reported.
    EXPECT_EQ(countOf(out, "[DEBUG]    Degenerated triangle found, skipping it"), 3u) << out;
    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    ASSERT_EQ(shape->triangles.size(), 1u);
    const kx::VertexList& list = *shape->vertexList;
    // The three vertices come from the valid triangle alone; the rejected ones leave nothing
    // behind, although they share the points (0,0,0) and (0,1,0) with it.
    ASSERT_EQ(list.getVertexCount(), 3u);
    // The colours still belong to their corners.
    EXPECT_EQ(list.getColor(static_cast<uint64_t>(vertexAt(list, Vec3<float>(1, 0, 0)))).g, 1.0f);
    EXPECT_EQ(list.getColor(static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 1, 0)))).b, 1.0f);
}

TEST(Meshificator, CornersPassedWithoutColoursGetTransparentBlack) {
    // Colours stay indexed by corner when a triangle brings none.
    Options o;
    // Colour storage belongs to the builder as a whole, so it must be filled even for the lower
    // half, which passes no colours.
    o.hasColours = true;
    Builder b(o);
    b.add(lowerHalf());
    Tri upper = upperHalf();
    upper.colours = {Color(1, 0, 0, 1), Color(0, 1, 0, 1), Color(0, 0, 1, 1)};
    b.add(upper);
    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    const kx::VertexList& list = *shape->vertexList;
    ASSERT_EQ(list.getVertexCount(), 6u) << "different colours keep the shared corners apart";
    // The colour of the vertex at p whose alpha is `alpha`.
    const auto colourAt = [&](const Vec3<float>& p, float alpha) {
        // Alpha tells the two vertices at a shared corner apart: 1 for the colours given by the
        // upper half, 0 for those filled in for the lower half.
        for (uint64_t i = 0; i < list.getVertexCount(); ++i)
            if (list.getPosition(i) == p && list.getColor(i).a == alpha) return list.getColor(i);
        // No colour in use has a component of -1, so a failed lookup makes the comparisons below
        // fail.
        return Color(-1, -1, -1, -1);
    };
    EXPECT_EQ(colourAt(Vec3<float>(1, 1, 0), 1).g, 1.0f);
    EXPECT_EQ(colourAt(Vec3<float>(0, 1, 0), 1).b, 1.0f);
    EXPECT_EQ(colourAt(Vec3<float>(0, 0, 0), 0).r, 0.0f);
}

TEST(Meshificator, MakesNoShapeWithoutAValidTriangle) {
    Builder b;
    // The result is thrown away; the capture merely keeps the rejection message out of the test
    // output.
    messagesOf([&] { b.add(Tri({0, 0, 0}, {1, 0, 0}, {2, 0, 0})); });
    std::vector<std::string> names = {"map1"};
    EXPECT_EQ(b.meshificator.createShape("mesh", names, 3), nullptr);
    // The name list is emptied even when no shape comes back, so a caller that needs the names
    // again must keep a copy.
    EXPECT_TRUE(names.empty());
}

TEST(Meshificator, RepairsInvalidUVsWithOneWarningPerComponent) {
    Options o;
    o.uvSets = 2;
    Builder b(o);
    Tri t = lowerHalf();
    // Set 0: (NaN, 0.5) at corner 0; set 1: (inf, NaN) at corner 2.
    t.uvs = {{kNaN, 0.5f}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {kInf, kNaN}};
    testing::internal::CaptureStdout();
    b.add(t);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(out, "[WARNING]  Invalid UV added to meshificator, setting it to 0"), 3u) << out;

    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    const kx::VertexList& list = *shape->vertexList;
    // The bad u becomes 0 while the valid v of 0.5 beside it survives: repair works on components,
    // not on whole UVs.
    EXPECT_EQ(list.getUV(static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 0, 0))), 0), Vec2<float>(0, 0.5f));
    EXPECT_EQ(list.getUV(static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 1, 0))), 1), Vec2<float>(0, 0));
}

TEST(Meshificator, ReplacesShortNormalsAndNormalisesLongOnesOnlyWithUVSets) {
    struct Case {
        uint32_t uvSets;
        Vec3<float> given;
        Vec3<float> stored;
    };
    // A length of 0.05 counts as too short and 0.5 as long enough. Normalisation is on in every
    // row, yet a length of 5 is reduced to 1 only when a UV set exists, because the normal is
    // normalised along with a tangent frame.
    const Case cases[] = {
        {1, {0, 0, 0.05f}, {0, 0, 1}},     // too short: the face normal
        {0, {0, 0, 0.05f}, {0, 0, 1}},     //
        {1, {kNaN, 0, 1}, {0, 0, 1}},      // not finite: the face normal
        {0, {0, 0, 5}, {0, 0, 5}},         // kept with its length
        {1, {0, 0, 5}, {0, 0, 1}},         // normalised with the tangent frame
        {0, {0, -0.5f, 0}, {0, -0.5f, 0}}, // long enough, kept as given
    };
    for (const Case& c : cases) {
        Options o;
        o.uvSets = c.uvSets;
        Builder b(o);
        Tri t = lowerHalf();
        // Only corner 0 is changed, and it is the one looked up at (0,0,0) afterwards. The face
        // normal is +z, which is what a replaced normal must become.
        t.n[0] = c.given;
        b.add(t);
        const auto shape = b.shape();
        ASSERT_TRUE(shape);
        const kx::VertexList& list = *shape->vertexList;
        EXPECT_EQ(list.getNormal(static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 0, 0)))), c.stored)
            << c.uvSets << " sets, given " << vec3ToString(c.given);
    }
}

TEST(Meshificator, GivesEveryUVSetAFrameAlongItsDirections) {
    struct Case {
        bool oddUVFlipping;
        float uScale; // u = uScale x
        Vec3<float> tangent;
        Vec3<float> bitangent;
    };
    // The tangent points where u grows and the bitangent where v grows. With u = -x that gives
    // (-1,0,0) and (0,1,0); negating both for mirrored UVs gives (1,0,0) and (0,-1,0).
    const Case cases[] = {
        {false, 1.0f, {1, 0, 0}, {0, 1, 0}}, {false, -1.0f, {-1, 0, 0}, {0, 1, 0}},
        {true, 1.0f, {1, 0, 0}, {0, 1, 0}},  {true, -1.0f, {1, 0, 0}, {0, -1, 0}}, // mirrored UVs: the frame is negated
        {true, 0.0f, {0, 0, 0}, {0, 0, 0}},                                        // no UV area: zero frames stay zero
    };
    for (const Case& c : cases) {
        Options o;
        o.oddUVFlipping = c.oddUVFlipping;
        Builder b(o);
        // Each triangle is copied, since the elements of a braced list are constant and the UVs
        // are still to be added.
        for (Tri t : {lowerHalf(), upperHalf()}) {
            for (int k = 0; k < 3; ++k) t.uvs.emplace_back(c.uScale * t.p[k].x, t.p[k].y);
            b.add(t);
        }
        const auto shape = b.shape();
        ASSERT_TRUE(shape);
        const kx::VertexList& list = *shape->vertexList;
        ASSERT_EQ(list.getVertexCount(), 4u);
        for (uint64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(list.getTangent(i, 0), c.tangent) << "flip " << c.oddUVFlipping << " scale " << c.uScale;
            EXPECT_EQ(list.getBitangent(i, 0), c.bitangent) << "flip " << c.oddUVFlipping << " scale " << c.uScale;
            // Negating tangent and bitangent together leaves the normal alone.
            EXPECT_EQ(list.getNormal(i), Vec3<float>(0, 0, 1));
        }
    }
}

TEST(Meshificator, WeighsEachTrianglesFrameByTheCornerAngle) {
    // At the origin triangle A has a right angle (weight 1/2) and its u runs
    // along x; triangle B has 45 degrees (weight 1/4) and u = 2x. At (0,1,0)
    // the angles swap. Without orthogonalisation and normalisation the
    // stored frames are the weighted sums.
    Options o;
    // Either step would hide the weights: normalising, for instance, would turn a tangent of
    // length 0.625 into length 1.
    o.orthogonalize = false;
    o.normalize = false;
    Builder b(o);
    Tri a({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    a.uvs = {{0, 0}, {1, 0}, {0, 1}};
    Tri bt({0, 0, 0}, {0, 1, 0}, {-1, 1, 0});
    // u = 2x and v = y, so one unit of u covers half a unit of x: the triangle contributes tangent
    // (0.5,0,0) and bitangent (0,1,0).
    bt.uvs = {{0, 0}, {0, 1}, {-2, 1}};
    b.add(a);
    b.add(bt);
    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    const kx::VertexList& list = *shape->vertexList;
    // The two shared corners weld although the triangles' tangents differ; the frames are added up
    // instead of keeping the corners apart.
    ASSERT_EQ(list.getVertexCount(), 4u);
    const auto origin = static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 0, 0)));
    const auto top = static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 1, 0)));
    // 1/2 x 1 + 1/4 x 0.5 = 0.625 for the tangent, and 1/2 + 1/4 = 0.75 for the bitangent. At the
    // top the weights swap: 1/4 x 1 + 1/2 x 0.5 = 0.5.
    EXPECT_EQ(list.getTangent(origin, 0), Vec3<float>(0.625f, 0, 0));
    EXPECT_EQ(list.getBitangent(origin, 0), Vec3<float>(0, 0.75f, 0));
    EXPECT_EQ(list.getTangent(top, 0), Vec3<float>(0.5f, 0, 0));
    EXPECT_EQ(list.getBitangent(top, 0), Vec3<float>(0, 0.75f, 0));
}

TEST(Meshificator, CarriesGivenFramesWhenEveryCornerHasOne) {
    Builder b;
    const Vec3<float> tangents[3] = {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}};
    // Parallel to the normals on purpose, and not of unit length: orthogonalising or normalising
    // would visibly change such a frame, and both options are on by default.
    const Vec3<float> bitangents[3] = {{0, 0, 3}, {0, 0, 3}, {0, 0, 3}};
    Tri t = lowerHalf();
    t.n[0] = Vec3<float>(0, 0, 4);
    const Vec2<float> uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    b.meshificator.addTriangleWithTangents(t.p, t.n, tangents, bitangents, uvs, nullptr, nullptr, nullptr);
    const auto shape = b.shape();
    ASSERT_TRUE(shape);
    const kx::VertexList& list = *shape->vertexList;
    const auto origin = static_cast<uint64_t>(vertexAt(list, Vec3<float>(0, 0, 0)));
    // Stored as given: neither repaired nor normalised.
    EXPECT_EQ(list.getTangent(origin, 0), Vec3<float>(2, 0, 0));
    EXPECT_EQ(list.getBitangent(origin, 0), Vec3<float>(0, 0, 3));
    EXPECT_EQ(list.getNormal(origin), Vec3<float>(0, 0, 4));
}

TEST(Meshificator, MapsFaceVertexIdsAndNamesTheUVSets) {
    Options o;
    o.uvSets = 2;
    Builder b(o);
    Tri lower = lowerHalf();
    lower.ids = {0, 1, 2};
    Tri upper = upperHalf();
    upper.ids = {3, 7, 4}; // 7 lies outside a map of 6
    // Passes no ids and lies far from the square, so its vertices must not turn up in the map. It
    // is added between the numbered triangles to show that ids follow the triangle, not the
    // running corner count.
    Tri unnumbered({5, 5, 0}, {6, 5, 0}, {5, 6, 0});
    b.add(lower);
    b.add(unnumbered);
    b.add(upper);
    // One name more than there are UV sets; the surplus is dropped, and the list still ends up
    // empty.
    std::vector<std::string> names = {"map1", "map2", "map3"};
    const auto shape = b.meshificator.createShape("mesh", names, 6);
    ASSERT_TRUE(shape);
    EXPECT_TRUE(names.empty());
    const kx::VertexList& list = *shape->vertexList;
    EXPECT_EQ(list.getUVSetNames(), (std::vector<std::string>{"map1", "map2"}));
    ASSERT_EQ(list.getSourceMapLength(), 6u);
    // The expected position for ids 0 to 4. Ids 1 and 3 name the same welded vertex, as do 2 and
    // 4.
    const Vec3<float> at[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    for (uint64_t id = 0; id < 5; ++id)
        EXPECT_EQ(list.getSourceVertex(id), vertexAt(list, at[id])) << "face-vertex " << id;
    // No corner carries id 5, so its entry stays -1. Id 7 does not fit the map of 6 and is left
    // out.
    EXPECT_EQ(list.getSourceVertex(5), -1);
}

TEST(Meshificator, BuildsMeshesWithoutUVSets) {
    Options o;
    o.uvSets = 0;
    Builder b(o);
    b.add(lowerHalf());
    b.add(upperHalf());
    std::vector<std::string> names = {"map1"};
    const auto shape = b.meshificator.createShape("mesh", names, 0);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->vertexList->getUVSetCount(), 0u);
    // Without UVs to compare, the shared corners still weld by position and normal.
    EXPECT_EQ(shape->vertexList->getVertexCount(), 4u);
    EXPECT_EQ(shape->triangles.size(), 2u);
}

TEST(Meshificator, PreTessellatesOnlyForThePreTessellationMethod) {
    struct Case {
        int32_t method;
        size_t triangles;
    };
    // One round of tessellation turns the single triangle into 4. The other method leaves it as it
    // is.
    for (const Case& c :
         {Case{kx::DisplacementSettings::kPreTessellation, 4u}, Case{kx::DisplacementSettings::kRenderTime, 1u}}) {
        kx::DisplacementSettings settings = fakes::preTessellation(1, 0.001f, 0.0f);
        settings.method = c.method;
        // The same height of 0.5 everywhere lifts the flat triangle along its +z normals, so every
        // tessellated vertex must end at z = 0.5.
        fakes::Displacement shader(settings, [](const Vec2<float>&, const Vec3<float>&) { return 0.5f; });
        Options o;
        o.uvSets = 2;
        o.displacement = &shader;
        Builder b(o);
        kx::MaterialInterface material("m", nullptr, nullptr, nullptr);
        Tri t = lowerHalf();
        // Set 1 is set 0 mirrored.
        t.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 0}};
        t.material = &material;
        b.add(t);
        // Given frames are not taken from pre-tessellated meshes.
        const Vec3<float> frame[3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
        b.meshificator.addTriangleWithTangents(t.p, t.n, frame, frame, t.uvs.data(), nullptr, nullptr, &material);
        const auto shape = b.shape();
        ASSERT_TRUE(shape);
        const bool tessellated = c.method == kx::DisplacementSettings::kPreTessellation;
        // The triangle with given frames is dropped in the pre-tessellated mesh, leaving 4, but
        // kept in the other, giving 1 + 1 = 2.
        ASSERT_EQ(shape->triangles.size(), tessellated ? c.triangles : c.triangles + 1) << "method " << c.method;
        if (!tessellated) continue;
        const kx::VertexList& list = *shape->vertexList;
        for (uint64_t i = 0; i < list.getVertexCount(); ++i) {
            const Vec3<float>& p = list.getPosition(i);
            EXPECT_FLOAT_EQ(p.z, 0.5f);
            EXPECT_EQ(list.getUV(i, 0), Vec2<float>(p.x, p.y));
            // The sums reduce to 1 - x and 1 - y, the mirrored UVs. New vertices must have both
            // sets interpolated, not just the first.
            EXPECT_EQ(list.getUV(i, 1), Vec2<float>(1 - p.x - p.y + p.y, 1 - p.x - p.y + p.x));
        }
        for (const kx::Triangle& tri : shape->triangles) EXPECT_EQ(tri.getMaterial(), &material);
    }
}

TEST(FixTangentFrame, RebuildsNonFiniteFramesAndOrthogonalises) {
    struct Case {
        const char* what;
        Vec3<float> n, t, b;
        bool orthogonalize, normalize;
        Vec3<float> expectedN, expectedT, expectedB;
    };
    // One bad component is enough for the whole vector to count as not finite.
    const Vec3<float> nan(kNaN, 0, 0);
    // A missing tangent is bitangent x normal, here (0,1,0) x (0,0,2) = (2,0,0), so it takes on
    // the normal's length. A missing bitangent is normal x tangent, such as (0,0,1) x (3,0,0) =
    // (0,3,0). The normal comes back with unit length even when both flags are off. Zero vectors
    // must not be normalised, as dividing by their length would give NaN.
    const Case cases[] = {
        {"tangent from bitangent", {0, 0, 2}, nan, {0, 1, 0}, false, false, {0, 0, 1}, {2, 0, 0}, {0, 1, 0}},
        {"both from the normal (x larger)", {1, 0, 0}, nan, nan, false, false, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {"both from the normal (y larger)", {0, 0, 1}, nan, nan, false, false, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"bitangent from tangent", {0, 0, 1}, {3, 0, 0}, nan, false, false, {0, 0, 1}, {3, 0, 0}, {0, 3, 0}},
        {"orthogonalised", {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, true, false, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"orthogonalised and normalised", {0, 0, 3}, {2, 0, 2}, {0, 5, 1}, true, true, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"zero stays zero", {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, true, true, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Copies, because the function rewrites all three vectors in place and the table is
        // constant.
        Vec3<float> n = c.n, t = c.t, b = c.b;
        fixTangentFrame(n, t, b, c.orthogonalize, c.normalize);
        EXPECT_EQ(n, c.expectedN) << c.what;
        EXPECT_EQ(t, c.expectedT) << c.what;
        EXPECT_EQ(b, c.expectedB) << c.what;
    }
}

} // namespace
