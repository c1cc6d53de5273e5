/*
 * Checks the point sample classes, the tables that describe their variables, and the factories
 * that build them in pools of 65536-byte blocks. A factory hands out base pointers, which the
 * tests cast to the class that factory makes. Samples live in their factory's pool, so each
 * factory stays in scope while its samples are used. Array factories also fix the length of the
 * arrays that their samples carry.
 */
#include "pointcloud/PointSampleFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using kx::Vec3;

TEST(PointSampleType, NamesOfEveryIdAndNoneOutside) {
    // The place in this list is the type id, the same one getTypeId() reports: entry 4,
    // photonPoint, belongs to the photon factory.
    const std::vector<std::string> names = {"point",           "motionVectorPoint", "irradiancePoint", "occlusionPoint",
                                            "photonPoint",     "sssPoint",          "doughPoint",      "floatArrayPoint",
                                            "rgbArrayPoint",   "pathTracerPoint",   "radiancePoint"};
    for (int id = 0; id < 11; ++id) EXPECT_EQ(kx::pointSampleTypeName(id), names[static_cast<size_t>(id)]) << id;
    // Ids just past either end give an empty name instead of reading outside the table.
    EXPECT_EQ(kx::pointSampleTypeName(11), "");
    EXPECT_EQ(kx::pointSampleTypeName(-1), "");
}

TEST(PointDataType, ElementSizesByCode) {
    // Indexed by data type code. These sizes, multiplied by the counts, make up the point sizes
    // checked further down; an unknown code counts as 0 bytes.
    const uint64_t sizes[] = {1, 1, 2, 4, 4, 4, 4, 4, 8};
    for (int code = 0; code < 9; ++code) EXPECT_EQ(kx::pointDataTypeSizeOf(code), sizes[code]) << code;
    EXPECT_EQ(kx::pointDataTypeSizeOf(9), 0u);
    EXPECT_EQ(kx::pointDataTypeSizeOf(-1), 0u);
}

// One expected variable: its name, the code of its element type and its number of elements.
struct VariableRow {
    const char* name;
    int32_t dataType;
    uint64_t count;
};

void expectVariables(const kx::PointSampleFactory& factory, int32_t typeId, const std::vector<VariableRow>& rows,
                     uint64_t pointSize) {
    // Rows leave out the position, which every factory must list first as three elements of code
    // 7. The point size is the sum of count times element size without padding, so it can differ
    // from sizeof the class.
    EXPECT_EQ(factory.getTypeId(), typeId);
    const std::vector<kx::PointVariable>& v = factory.getVariables();
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the caller still goes
    // on to the next factory.
    ASSERT_EQ(v.size(), rows.size() + 1) << typeId;
    EXPECT_EQ(v[0].name, "position");
    EXPECT_EQ(v[0].dataType, 7);
    EXPECT_EQ(v[0].count, 3u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(v[i + 1].name, rows[i].name) << typeId << " " << i;
        EXPECT_EQ(v[i + 1].dataType, rows[i].dataType) << rows[i].name;
        EXPECT_EQ(v[i + 1].count, rows[i].count) << rows[i].name;
    }
    EXPECT_EQ(factory.getPointSize(), pointSize) << typeId;
}

TEST(PointSampleFactory, VariableTablesAndPointSizesOfEveryFactory) {
    expectVariables(kx::PointSampleFactory(), 0, {}, 12);
    // Position and five vectors take 6 * 12 = 72 bytes; radius 4, depth 1, occlusion 4 and groupid
    // 4 bring it to 85. The odd total shows that the one-byte depth is not padded.
    expectVariables(kx::IrradianceSampleFactory(), 2,
                    {{"normal", 7, 3}, {"facenormal", 7, 3}, {"irradiance", 7, 3}, {"rgrad", 7, 3}, {"tgrad", 7, 3},
                     {"radius", 7, 1}, {"depth", 1, 1}, {"occlusion", 7, 1}, {"groupid", 4, 1}},
                    85);
    expectVariables(kx::PhotonPointSampleFactory(), 4, {{"normal", 7, 3}, {"incident", 7, 3}, {"flux", 7, 3}}, 48);
    expectVariables(kx::DoughPointSampleFactory(), 6, {{"index", 4, 1}, {"normal", 7, 3}}, 28);
    // The length given to the factory becomes the count of the array variable: 12 + 4 + 12 + 4 + 5
    // * 4 = 52.
    expectVariables(kx::FloatArrayPointSampleFactory(5), 7,
                    {{"index", 4, 1}, {"normal", 7, 3}, {"size", 4, 1}, {"values", 7, 5}}, 52);
    // Each of the three channels has its own array of the given length: 32 bytes before them and 3
    // * 2 * 4 = 24 for them make 56.
    expectVariables(kx::RGBArrayPointSampleFactory(2), 8,
                    {{"index", 4, 1}, {"normal", 7, 3}, {"size", 4, 1}, {"rvalues", 7, 2}, {"gvalues", 7, 2},
                     {"bvalues", 7, 2}},
                    56);
    expectVariables(kx::PathTracerSampleFactory(), 9, {{"normal", 7, 3}, {"irradiance", 7, 3}, {"numSamples", 4, 1}},
                    40);
    // Position, four vectors and the radius take 64 bytes, the five arrays of nine floats 180, and
    // the last two variables 8: 252 in all.
    expectVariables(kx::RadianceSampleFactory(), 10,
                    {{"normal", 7, 3},
                     {"facenormal", 7, 3},
                     {"radius", 7, 1},
                     {"ugrad", 7, 3},
                     {"vgrad", 7, 3},
                     {"rvalues", 7, 9},
                     {"gvalues", 7, 9},
                     {"bvalues", 7, 9},
                     {"ugradvalues", 7, 9},
                     {"vgradvalues", 7, 9},
                     {"occlusion", 7, 1},
                     {"groupid", 4, 1}},
                    252);
}

TEST(PointSampleFactory, EachFactoryMakesItsOwnClass) {
    kx::PointSampleFactory plain;
    kx::IrradianceSampleFactory irradiance;
    kx::PhotonPointSampleFactory photon;
    kx::DoughPointSampleFactory dough;
    kx::PathTracerSampleFactory pathTracer;
    kx::RadianceSampleFactory radiance;
    kx::FloatArrayPointSampleFactory floats(3);
    kx::RGBArrayPointSampleFactory rgb(3);
    // Each sample is made first: the class test then reads a plain pointer.
    const std::pair<kx::PointSample*, const std::type_info*> made[] = {
        {plain.createSample(), &typeid(kx::PointSample)},
        {irradiance.createSample(), &typeid(kx::IrradianceSample)},
        {photon.createSample(), &typeid(kx::PhotonPointSample)},
        {dough.createSample(), &typeid(kx::DoughPointSample)},
        {pathTracer.createSample(), &typeid(kx::PathTracerSample)},
        {radiance.createSample(), &typeid(kx::RadianceSample)},
        {floats.createSample(), &typeid(kx::FloatArrayPointSample)},
        {rgb.createSample(), &typeid(kx::RGBArrayPointSample)},
    };
    for (const auto& [sample, expected] : made) {
        // Must precede the typeid below, which throws std::bad_typeid for a null pointer to a
        // polymorphic class.
        ASSERT_NE(sample, nullptr);
        // Dereferencing makes typeid report the class of the object itself; applied to the pointer
        // it would name the base pointer type for all of them.
        EXPECT_EQ(typeid(*sample), *expected) << expected->name();
    }
    // The fixed-size factories use their own pool, never the plain one.
    EXPECT_EQ(irradiance.getPool().getBlockCount(), 0u);
    // The single sample made above opened this block, so blocks are taken on demand.
    EXPECT_EQ(irradiance.getOwnPool().getBlockCount(), 1u);
}

TEST(SampleBlockPool, OpensTheSecondBlockOnlyWhenTheFirstIsFullAndAgainAfterClearing) {
    kx::PointSampleFactory plain;
    // The division rounds down: only whole slots count, and a remainder at the end of a block
    // stays unused.
    const uint64_t perBlock = 65536 / sizeof(kx::PointSample);
    EXPECT_EQ(plain.getPool().getSlotsPerBlock(), perBlock);
    std::vector<kx::PointSample*> made;
    // Fills the first block to its last slot. One block afterwards shows that the next one is not
    // opened early; the sample after that has to open it.
    for (uint64_t i = 0; i < perBlock; ++i) made.push_back(plain.createSample());
    EXPECT_EQ(plain.getPool().getBlockCount(), 1u);
    // Consecutive slots of one block.
    EXPECT_EQ(reinterpret_cast<char*>(made[1]) - reinterpret_cast<char*>(made[0]),
              static_cast<std::ptrdiff_t>(sizeof(kx::PointSample)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(made[0]) % 16, 0u);
    ASSERT_NE(plain.createSample(), nullptr);
    EXPECT_EQ(plain.getPool().getBlockCount(), 2u);

    kx::RadianceSampleFactory radiance;
    EXPECT_EQ(radiance.getOwnPool().getSlotsPerBlock(), 65536 / sizeof(kx::RadianceSample));
    // 300 samples need exactly two blocks only if a block holds between 150 and 299 of them.
    for (int i = 0; i < 300; ++i) ASSERT_NE(radiance.createSample(), nullptr);
    EXPECT_EQ(radiance.getOwnPool().getBlockCount(), 2u);
    // Clearing gives back all blocks, so pointers to earlier samples are dead from here on. The
    // next sample has to start again from an empty pool.
    radiance.clearSamples();
    EXPECT_EQ(radiance.getOwnPool().getBlockCount(), 0u);
    ASSERT_NE(radiance.createSample(), nullptr);
    EXPECT_EQ(radiance.getOwnPool().getBlockCount(), 1u);
}

TEST(PointSampleFactory, NewSamplesStartZeroedAndCopiesCarryEveryField) {
    kx::IrradianceSampleFactory factory;
    auto* s = static_cast<kx::IrradianceSample*>(factory.createSample());
    EXPECT_EQ(s->position, Vec3<float>());
    EXPECT_EQ(s->radius, 0.0f);
    EXPECT_EQ(s->groupid, 0);
    s->position = Vec3<float>(1, 2, 3);
    s->facenormal = Vec3<float>(0, 1, 0);
    // A negative value checks that the one-byte depth keeps its sign through the copy.
    s->depth = -3;
    s->groupid = 77;
    // The copy is a new sample from this factory's pool, so changing one leaves the other alone.
    auto* copy = static_cast<kx::IrradianceSample*>(factory.copySample(*s));
    ASSERT_NE(copy, s);
    EXPECT_EQ(copy->position, s->position);
    EXPECT_EQ(copy->facenormal, s->facenormal);
    EXPECT_EQ(copy->depth, -3);
    EXPECT_EQ(copy->groupid, 77);
    // A sample of another class is not copied as if it were this one.
    kx::PhotonPointSampleFactory photons;
    // Returning null here keeps a caller from casting a photon sample to the irradiance class.
    EXPECT_EQ(factory.copySample(*photons.createSample()), nullptr);
}

TEST(ArraySampleFactory, SamplesAndArraysShareThePoolAndCopiesAreNewMemory) {
    kx::FloatArrayPointSampleFactory factory(4);
    auto* s = static_cast<kx::FloatArrayPointSample*>(factory.createSample());
    ASSERT_NE(s, nullptr);
    // The size comes from the factory, not from the caller, and the array is ready for use as soon
    // as the sample exists.
    EXPECT_EQ(s->size, 4);
    // The record comes first, its array right after it in the same block.
    EXPECT_EQ(reinterpret_cast<char*>(s->values), reinterpret_cast<char*>(s) + sizeof(kx::FloatArrayPointSample));
    for (int i = 0; i < 4; ++i) s->values[i] = float(i) + 0.5f;
    s->index = 9;
    auto* copy = static_cast<kx::FloatArrayPointSample*>(factory.copySample(*s));
    ASSERT_NE(copy, nullptr);
    // Copying only the pointer would make both samples share one array, so that writing to one
    // changed the other.
    EXPECT_NE(copy->values, s->values);
    EXPECT_EQ(copy->index, 9);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copy->values[i], float(i) + 0.5f);

    // A shorter source is copied as far as it goes; the rest is zero.
    kx::FloatArrayPointSampleFactory shortFactory(2);
    auto* shortSample = static_cast<kx::FloatArrayPointSample*>(shortFactory.createSample());
    shortSample->values[0] = 7;
    shortSample->values[1] = 8;
    // The copy takes its length from the factory that makes it: the source 7, 8 becomes 7, 8, 0,
    // 0.
    auto* widened = static_cast<kx::FloatArrayPointSample*>(factory.copySample(*shortSample));
    EXPECT_EQ(widened->size, 4);
    EXPECT_EQ(widened->values[1], 8.0f);
    EXPECT_EQ(widened->values[3], 0.0f);

    kx::RGBArrayPointSampleFactory rgb(3);
    auto* c = static_cast<kx::RGBArrayPointSample*>(rgb.createSample());
    // Writing a different value to the last element of each channel reveals arrays that overlap or
    // are swapped in the copy.
    c->rvalues[2] = 1;
    c->gvalues[2] = 2;
    c->bvalues[2] = 3;
    auto* cc = static_cast<kx::RGBArrayPointSample*>(rgb.copySample(*c));
    EXPECT_EQ(cc->rvalues[2], 1.0f);
    EXPECT_EQ(cc->gvalues[2], 2.0f);
    EXPECT_EQ(cc->bvalues[2], 3.0f);
    EXPECT_NE(cc->bvalues, c->bvalues);
}

TEST(ArraySampleFactory, LengthZeroMakesEmptySamplesAndLengthsBeyondABlockMakeNone) {
    kx::FloatArrayPointSampleFactory empty(0);
    // An empty array is still a valid sample, unlike a length that is too large, which yields
    // null.
    auto* s = static_cast<kx::FloatArrayPointSample*>(empty.createSample());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size, 0);

    kx::FloatArrayPointSampleFactory largest(kx::ArraySampleFactory::kMaxArrayLength);
    auto* full = static_cast<kx::FloatArrayPointSample*>(largest.createSample());
    ASSERT_NE(full, nullptr);
    // Writing the last element shows that the record and its longest array fit into one block
    // together.
    full->values[kx::ArraySampleFactory::kMaxArrayLength - 1] = 1; // within its block

    kx::FloatArrayPointSampleFactory tooLong(kx::ArraySampleFactory::kMaxArrayLength + 1);
    EXPECT_EQ(tooLong.createSample(), nullptr);
    // 100000 floats take 400000 bytes for one channel alone, far more than a block of 65536 holds.
    kx::RGBArrayPointSampleFactory tooLongRGB(100000);
    EXPECT_EQ(tooLongRGB.createSample(), nullptr);
}

TEST(ArraySampleFactory, AssignmentCopiesIntoTheExistingArraysNoFurtherThanTheyHold) {
    kx::FloatArrayPointSampleFactory four(4), two(2);
    auto* a = static_cast<kx::FloatArrayPointSample*>(four.createSample());
    auto* b = static_cast<kx::FloatArrayPointSample*>(two.createSample());
    for (int i = 0; i < 4; ++i) a->values[i] = float(i + 1);
    a->position = Vec3<float>(1, 1, 1);
    // Remembered because assignment must keep the target's own array, which belongs to the pool of
    // the second factory. Only min(4, 2) = 2 values are copied, so b ends with 1, 2 and size 2,
    // while plain fields such as the position are taken over whole.
    float* own = b->values;
    *b = *a;
    EXPECT_EQ(b->values, own) << "no new array";
    EXPECT_EQ(b->size, 2);
    EXPECT_EQ(b->values[1], 2.0f);
    EXPECT_EQ(b->position, Vec3<float>(1, 1, 1));
}

} // namespace
