// The bakes' output names: every token of the texture bake's template over
// one or several targets, and the vertex bake's four tokens.
#include "plugin/bake/BakeFileNames.h"

#include "config/TextureBakeSettings.h"
#include "core/Matrix.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Two instanced triangle shapes: "pCubeShape1" (UV sets "map1", current
// "lightmap"; its triangle's material "ns:skin|red") under "pCube1" with no
// material of its own, and "pSphereShape1" under "pSphere1" with "glass".
struct Targets {
    // The bare shape gets a default VertexList and no triangles, so it has no first triangle to
    // take a material from; its instance brings none either.
    Targets()
        : skin("ns:skin|red", nullptr, nullptr, nullptr), glass("glass", nullptr, nullptr, nullptr),
          cube(makeShape("pCubeShape1", &skin, 2)), sphere(makeShape("pSphereShape1", &skin, 1)),
          cubeInstance("pCube1", kx::Mtx4<float>(), cube.get(), nullptr, kx::RenderStats()),
          sphereInstance("pSphere1", kx::Mtx4<float>(), sphere.get(), &glass, kx::RenderStats()),
          bare("bare", std::make_unique<kx::VertexList>()),
          bareInstance("pBare1", kx::Mtx4<float>(), &bare, nullptr, kx::RenderStats()) {}

    // Builds a single triangle over three vertices, so one index triple and one material entry are
    // enough. With uvSets at 1 the shape has only "map1"; with 2 it gains "lightmap" as well.
    static std::unique_ptr<kx::Shape> makeShape(const std::string& name, kx::MaterialInterface* material,
                                                uint64_t uvSets) {
        auto list = std::make_unique<kx::VertexList>(3, uvSets, 0);
        list->setUVSetName(0, "map1");
        if (uvSets > 1) {
            list->setUVSetName(1, "lightmap");
            // Makes the second set current, so that a $u taken from the first set instead of the
            // current one would give "map1" and fail the "shape and current UV set" case.
            list->setDefaultUVSet(1);
        }
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {material};
        return kx::Shape::createTriangles(name, std::move(list), indices, materials);
    }

    // The declaration order matters: members are initialised in this order, whatever the
    // constructor's list says. The materials come before the shapes that point at them, and the
    // shapes before the instances that take cube.get() and sphere.get().
    kx::MaterialInterface skin, glass;
    std::unique_ptr<kx::Shape> cube, sphere;
    kx::Instance cubeInstance, sphereInstance;
    kx::Shape bare;
    kx::Instance bareInstance;
};

// One row of the table. Rows use designated initialisers, which must follow the order of these
// fields; a field left out keeps its default, so a row states only what its case is about.
struct NameCase {
    const char* name;
    std::string fileName;
    // Indices into the test's array of instances. The number of entries matters as much as their
    // values: two targets, or none, make a token give a fixed plural word instead of a name.
    std::vector<int> targets; // 0 cube, 1 sphere, 2 bare
    float frame = 1.0f;
    int format = 0;
    std::string uvSet = "";
    std::string expected;
};

TEST(TextureBakeFileName, ExpandsEveryTokenForTheTargetsGiven) {
    Targets t;
    // The order here is what the indices in NameCase::targets refer to.
    const kx::Instance* all[] = {&t.cubeInstance, &t.sphereInstance, &t.bareInstance};
    // $r, $b and $p come from the fixed arguments "fg", "bake1" and "tpAlbedo". $f drops the
    // fraction towards zero rather than rounding down: 12.9 gives 12, -0.5 gives 0 without a sign,
    // and -3.7 gives -3, not -4. Text that is no token, such as "$x$", stays as written.
    const std::vector<NameCase> cases = {
        {.name = "transform, pass, EXR", .fileName = "$t_$p.$e", .targets = {0}, .format = 2,
         .expected = "maps/pCube1_tpAlbedo.exr"},
        {.name = "layers", .fileName = "$r-$b-$p", .targets = {0}, .expected = "maps/fg-bake1-tpAlbedo"},
        // The material of the shape's first triangle, sanitised.
        {.name = "shape's material", .fileName = "$m", .targets = {0}, .expected = "maps/ns_skin_red"},
        {.name = "instance's material", .fileName = "$m", .targets = {1}, .expected = "maps/glass"},
        {.name = "no primitive", .fileName = "$m_$s_$u", .targets = {2}, .expected = "maps/mtrls_bare_"},
        {.name = "shape and current UV set", .fileName = "$s.$u", .targets = {0},
         .expected = "maps/pCubeShape1.lightmap"},
        {.name = "two targets", .fileName = "$m_$s_$t_$u", .targets = {0, 1},
         .expected = "maps/mtrls_shapes_transforms_uvs"},
        {.name = "uvSet setting, two targets", .fileName = "$u", .targets = {0, 1}, .uvSet = "a:b",
         .expected = "maps/a_b"},
        {.name = "no targets", .fileName = "$t", .targets = {}, .expected = "maps/transforms"},
        {.name = "fraction", .fileName = "$f", .targets = {0}, .frame = 12.9f, .expected = "maps/12"},
        {.name = "small negative", .fileName = "$f", .targets = {0}, .frame = -0.5f, .expected = "maps/0"},
        {.name = "negative", .fileName = "$f", .targets = {0}, .frame = -3.7f, .expected = "maps/-3"},
        {.name = "tokens repeated", .fileName = "$t$t.$e$e", .targets = {0}, .format = 9,
         .expected = "maps/pCube1pCube1.pngpng"},
        {.name = "no tokens", .fileName = "plain.tga", .targets = {0}, .expected = "maps/plain.tga"},
        {.name = "a lone $", .fileName = "$x$", .targets = {0}, .expected = "maps/$x$"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings for each row, so no value set for one case reaches the next.
        kx::TextureBakeSettings settings;
        settings.directory.set("maps/");
        settings.fileName.set(c.fileName);
        settings.imageFormat.set(c.format);
        settings.uvSet.set(c.uvSet);
        std::vector<const kx::Instance*> targets;
        for (int i : c.targets) targets.push_back(all[i]);
        EXPECT_EQ(kx::textureBakeFileName("fg", "bake1", "tpAlbedo", c.frame, targets, settings), c.expected);
    }
}

TEST(TextureBakeFileName, InsertedTextIsNotExpandedAgainAndEmptyPartsGiveNoPath) {
    Targets t;
    kx::TextureBakeSettings settings;
    settings.directory.set("out/");
    // $r is replaced before $p. With "$p" as the layer, "$r_$p" first becomes "$p_$p", and the
    // later turn of $p then turns both into "a/b". With "$r$r" as the layer, the inserted text
    // stays, because the turn of $r has already moved behind it.
    settings.fileName.set("$r_$p");
    // A value holding its own token is not expanded again; tokens replace in
    // turn, so one holding a later token is. The pass is not sanitised.
    EXPECT_EQ(kx::textureBakeFileName("$r$r", "b", "a/b", 1.0f, {&t.cubeInstance}, settings), "out/$r$r_a/b");
    EXPECT_EQ(kx::textureBakeFileName("$p", "b", "a/b", 1.0f, {&t.cubeInstance}, settings), "out/a/b_a/b");

    settings.directory.set("");
    EXPECT_EQ(kx::textureBakeFileName("fg", "b", "beauty", 1.0f, {&t.cubeInstance}, settings), "");
    // The directory is restored so that the file name is the only empty part in the last check.
    settings.directory.set("out/");
    settings.fileName.set("");
    EXPECT_EQ(kx::textureBakeFileName("fg", "b", "beauty", 1.0f, {&t.cubeInstance}, settings), "");
}

// This template knows $r, $b, $p and $s only, so "$e" and "$m" come out untouched. Here the pass
// is sanitised too: "tp:Albedo" becomes "tp_Albedo", while the texture bake keeps the "/" of
// "a/b".
TEST(ExpandFileNameTemplate, FourTokensWithPassAndShapeSanitised) {
    EXPECT_EQ(kx::expandFileNameTemplate("$r/$b/$p/$s.$e$m", "fg", "vb1", "tp:Albedo", "ns|shape"),
              "fg/vb1/tp_Albedo/ns_shape.$e$m");
    EXPECT_EQ(kx::expandFileNameTemplate("$s$s", "", "", "", "$s"), "$s$s");
    EXPECT_EQ(kx::expandFileNameTemplate("none", "a", "b", "c", "d"), "none");
}

// Both functions replace from left to right and differ in where the search resumes. For "$s$s" and
// an empty value, the first removal leaves "$s" at position 0. Resuming behind the value means
// position 0, so the second token goes too; resuming behind the match means position 2, past the
// remaining "$s", which stays.
TEST(ReplaceToken, ResumesBehindTheValueOrNoEarlierThanBehindTheMatch) {
    struct Case {
        const char* text;
        const char* token;
        const char* value;
        // The expected result of replaceToken.
        const char* behindValue;
        // The expected result of replaceTokenPastMatch. It can differ from behindValue only when
        // the value is shorter than the token, as otherwise the end of the value is already the
        // later position.
        const char* pastMatch;
    };
    const Case cases[] = {
        // An empty value: a token within a token's length behind a removed
        // one is met again, or skipped.
        {"$s$s", "$s", "", "", "$s"},
        {"a$sb$s", "$s", "", "ab", "ab$s"},
        // A value holding the token is never expanded again.
        {"$i_$i", "$i", "x$iy", "x$iy_x$iy", "x$iy_x$iy"},
        {"$i$i", "$i", "$i$i", "$i$i$i$i", "$i$i$i$i"},
        {"|a|b", "|", "_", "_a_b", "_a_b"},
        {"none", "$s", "x", "none", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both functions edit their string in place, so each gets its own copy of the text.
        std::string a = c.text, b = c.text;
        kx::replaceToken(a, c.token, c.value);
        kx::replaceTokenPastMatch(b, c.token, c.value);
        EXPECT_EQ(a, c.behindValue);
        EXPECT_EQ(b, c.pastMatch);
    }
}

} // namespace
