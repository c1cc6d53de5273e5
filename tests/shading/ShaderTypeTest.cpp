/*
 * Pins down how shader types compare, print and copy. A ShaderType is built as a simple id, an
 * array around an element, or a compound of members, and the cases then ask it three things:
 * isCompatible for the looser rule, equals for the exact one, and toString, which also serves as a
 * compact way to compare whole nested structures. Void acts as a wildcard among simple types only.
 * Compounds grow through addMember, so several cases check that growing one object leaves others
 * unchanged.
 */
#include "shading/interfaces/ShaderType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using kx::ShaderType;

// Every id a simple type can hold with a name of its own.
constexpr int kIdCount = 12;

// Walks all 144 ordered pairs of simple ids and derives the expected answer from the two groups
// instead of listing it. Float against Bool, for example, is compatible because both are in
// numbers, yet equals must still say no.
TEST(ShaderType, SimpleCompatibilityMatrix) {
    // The ids each id accepts; anything not listed must be refused.
    const std::set<int> numbers = {kx::ShaderTypeFloat, kx::ShaderTypeInt, kx::ShaderTypeBool};
    const std::set<int> triples = {kx::ShaderTypeVec3, kx::ShaderTypeColor};
    for (int a = 0; a < kIdCount; ++a) {
        for (int b = 0; b < kIdCount; ++b) {
            bool expected = a == b || a == kx::ShaderTypeVoid || b == kx::ShaderTypeVoid;
            expected = expected || (numbers.count(a) && numbers.count(b)) || (triples.count(a) && triples.count(b));
            const ShaderType wanted(a), found(b);
            EXPECT_EQ(wanted.isCompatible(found), expected) << wanted.toString() << " <- " << found.toString();
            EXPECT_EQ(wanted.equals(found), a == b) << wanted.toString() << " == " << found.toString();
        }
    }
    // The pairs that trip up a rule written from memory.
    EXPECT_FALSE(ShaderType(kx::ShaderTypeFloat).isCompatible(ShaderType(kx::ShaderTypeColor)));
    EXPECT_FALSE(ShaderType(kx::ShaderTypeVec3).isCompatible(ShaderType(kx::ShaderTypeVec2)));
    EXPECT_FALSE(ShaderType(kx::ShaderTypeMatrix).isCompatible(ShaderType(kx::ShaderTypeFloat)));
    EXPECT_TRUE(ShaderType(kx::ShaderTypeMatrix).isCompatible(ShaderType(kx::ShaderTypeVoid)));
}

TEST(ShaderType, TextForms) {
    // The position in this table is the id, so inserting or reordering ids in the enum means
    // changing this list in step.
    const char* names[kIdCount] = {"Float", "Int",      "Vec3",     "Vec2",  "Color",
                                   "Void",  "Bool",     "String",   "ConstRay",
                                   "ConstIntersection", "Matrix", "Invalid"};
    for (int id = 0; id < kIdCount; ++id) EXPECT_EQ(ShaderType(id).toString(), names[id]);
    // Ids on both sides of the named range fall back to one text, so toString cannot be used to
    // tell them from a real Void.
    for (int id : {-1, 12, 99}) EXPECT_EQ(ShaderType(id).toString(), "Void") << id;

    EXPECT_EQ(ShaderType::makeArray(kx::ShaderTypeFloat).toString(), "[Float]");
    EXPECT_EQ(ShaderType::makeArrayOf(ShaderType::makeArray(kx::ShaderTypeInt)).toString(), "[[Int]]");
    EXPECT_EQ(ShaderType::makeCompound().toString(), "Compound()");

    ShaderType compound = ShaderType::makeCompound();
    compound.addMember(ShaderType(kx::ShaderTypeFloat));
    compound.addMember(ShaderType(kx::ShaderTypeColor));
    EXPECT_EQ(ShaderType::makeArrayOf(compound).toString(), "[Compound(Float, Color)]");
}

TEST(ShaderType, OutOfRangeIdsAreDistinctAndNotVoid) {
    // They print as "Void" but are neither Void nor each other.
    EXPECT_FALSE(ShaderType(12).equals(ShaderType(13)));
    EXPECT_FALSE(ShaderType(12).isCompatible(ShaderType(kx::ShaderTypeFloat)));
    EXPECT_TRUE(ShaderType(12).isCompatible(ShaderType(kx::ShaderTypeVoid)));
    EXPECT_EQ(ShaderType(12).simpleId(), 12);
}

TEST(ShaderType, ArraysMatchOnlyArraysByElement) {
    const ShaderType floats = ShaderType::makeArray(kx::ShaderTypeFloat);
    // The loop includes Void: its wildcard does not cross from simple types to arrays, in either
    // direction.
    for (int id = 0; id < kIdCount; ++id) {
        EXPECT_FALSE(floats.isCompatible(ShaderType(id))) << id;
        EXPECT_FALSE(ShaderType(id).isCompatible(floats)) << id;
        EXPECT_FALSE(floats.equals(ShaderType(id))) << id;
    }
    // Elements are compared by the same rule as simple types, so [Float] accepts [Int] and [Void],
    // while equals needs the same element.
    EXPECT_TRUE(floats.isCompatible(ShaderType::makeArray(kx::ShaderTypeInt)));
    EXPECT_TRUE(floats.isCompatible(ShaderType::makeArray(kx::ShaderTypeVoid)));
    EXPECT_FALSE(floats.isCompatible(ShaderType::makeArray(kx::ShaderTypeColor)));
    EXPECT_FALSE(floats.equals(ShaderType::makeArray(kx::ShaderTypeInt)));
    EXPECT_TRUE(floats.equals(ShaderType::makeArray(kx::ShaderTypeFloat)));
    // An array of arrays is not an array of its innermost element.
    EXPECT_FALSE(floats.isCompatible(ShaderType::makeArrayOf(floats)));
    EXPECT_FALSE(floats.isCompatible(ShaderType::makeCompound()));
}

TEST(ShaderType, CompoundsMatchMemberByMember) {
    // Builds a compound of simple members in the order of the list; order is part of the type, so
    // {Float, Color} and {Color, Float} give different types.
    auto compoundOf = [](std::initializer_list<int> ids) {
        ShaderType t = ShaderType::makeCompound();
        for (int id : ids) t.addMember(ShaderType(id));
        return t;
    };
    const ShaderType floatColor = compoundOf({kx::ShaderTypeFloat, kx::ShaderTypeColor});
    EXPECT_TRUE(ShaderType::makeCompound().equals(ShaderType::makeCompound()));
    EXPECT_TRUE(floatColor.equals(compoundOf({kx::ShaderTypeFloat, kx::ShaderTypeColor})));
    EXPECT_FALSE(floatColor.equals(compoundOf({kx::ShaderTypeColor, kx::ShaderTypeFloat})));
    EXPECT_FALSE(floatColor.equals(compoundOf({kx::ShaderTypeFloat})));
    EXPECT_FALSE(floatColor.equals(ShaderType::makeArray(kx::ShaderTypeFloat)));

    // Checked pair by pair: Float takes Bool and Color takes Vec3. Swapping the members fails at
    // the first pair, and a third member fails although the first two match.
    EXPECT_TRUE(floatColor.isCompatible(compoundOf({kx::ShaderTypeBool, kx::ShaderTypeVec3})));
    EXPECT_FALSE(floatColor.isCompatible(compoundOf({kx::ShaderTypeColor, kx::ShaderTypeFloat})));
    EXPECT_FALSE(floatColor.isCompatible(compoundOf({kx::ShaderTypeFloat, kx::ShaderTypeColor, kx::ShaderTypeInt})));
    EXPECT_FALSE(floatColor.isCompatible(ShaderType(kx::ShaderTypeVoid)));
}

TEST(ShaderType, KindsAndQueries) {
    // One expected answer per query and kind. simpleId is Invalid for a type that is not simple,
    // and element is the text of elementType, which is an Invalid simple type where there is no
    // element.
    struct Row {
        ShaderType type;
        bool simple, array, compound;
        int simpleId;
        std::string element;
    };
    const Row rows[] = {
        {ShaderType(kx::ShaderTypeColor), true, false, false, kx::ShaderTypeColor, "Invalid"},
        {ShaderType::invalid(), true, false, false, kx::ShaderTypeInvalid, "Invalid"},
        {ShaderType::makeArray(kx::ShaderTypeVec2), false, true, false, kx::ShaderTypeInvalid, "Vec2"},
        {ShaderType::makeCompound(), false, false, true, kx::ShaderTypeInvalid, "Invalid"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type.toString());
        EXPECT_EQ(r.type.isSimple(), r.simple);
        EXPECT_EQ(r.type.isArray(), r.array);
        EXPECT_EQ(r.type.isCompound(), r.compound);
        EXPECT_EQ(r.type.simpleId(), r.simpleId);
        const ShaderType element = r.type.elementType();
        EXPECT_EQ(element.toString(), r.element);
        EXPECT_TRUE(element.isSimple());
    }
    // The element of an array of compounds is the compound itself, copied.
    ShaderType compound = ShaderType::makeCompound();
    compound.addMember(ShaderType(kx::ShaderTypeInt));
    EXPECT_TRUE(ShaderType::makeArrayOf(compound).elementType().equals(compound));

    EXPECT_EQ(kx::SimpleType(3).getKind(), kx::ShaderKindSimple);
    EXPECT_EQ(kx::ArrayType(std::make_unique<kx::SimpleType>(0)).getKind(), kx::ShaderKindArray);
    EXPECT_EQ(kx::CompoundType().getKind(), kx::ShaderKindCompound);
}

TEST(ShaderType, ComponentTypeIds) {
    // Runs from -1 to 12 inclusive, so the first id outside the range on each side is covered.
    for (int id = -1; id <= kIdCount; ++id) {
        const bool multi = id == kx::ShaderTypeVec3 || id == kx::ShaderTypeVec2 || id == kx::ShaderTypeColor ||
                           id == kx::ShaderTypeMatrix;
        // Scalars have no component type, not even Float itself, so they give Invalid just like
        // unknown ids.
        EXPECT_EQ(ShaderType::componentTypeId(id), multi ? kx::ShaderTypeFloat : kx::ShaderTypeInvalid) << id;
    }
}

TEST(ShaderType, AddMemberOnlyGrowsCompounds) {
    ShaderType simple(kx::ShaderTypeFloat);
    // Adding to a type that is not a compound must be a no-op rather than turn it into one.
    simple.addMember(ShaderType(kx::ShaderTypeInt));
    EXPECT_TRUE(simple.equals(ShaderType(kx::ShaderTypeFloat)));
    ShaderType array = ShaderType::makeArray(kx::ShaderTypeFloat);
    array.addMember(ShaderType(kx::ShaderTypeInt));
    EXPECT_EQ(array.toString(), "[Float]");

    // A member is copied: growing the added compound later changes nothing.
    ShaderType inner = ShaderType::makeCompound();
    ShaderType outer = ShaderType::makeCompound();
    outer.addMember(inner);
    // inner grows only after it was added, so outer would print Compound(Compound(Bool)) if it
    // held a reference instead of a copy.
    inner.addMember(ShaderType(kx::ShaderTypeBool));
    EXPECT_EQ(outer.toString(), "Compound(Compound())");
}

TEST(ShaderType, CopiesNeverShareTheirType) {
    ShaderType first = ShaderType::makeCompound();
    first.addMember(ShaderType(kx::ShaderTypeFloat));

    ShaderType copy(first);
    copy.addMember(ShaderType(kx::ShaderTypeColor));
    EXPECT_EQ(first.toString(), "Compound(Float)");
    EXPECT_EQ(copy.toString(), "Compound(Float, Color)");

    ShaderType assigned(kx::ShaderTypeInt);
    assigned = first;
    assigned.addMember(ShaderType(kx::ShaderTypeVec3));
    EXPECT_EQ(first.toString(), "Compound(Float)");
    EXPECT_EQ(assigned.toString(), "Compound(Float, Vec3)");

    ShaderType& self = assigned;
    // Self-assignment: an operator that dropped its old type before cloning the source would lose
    // both members here.
    assigned = self;
    EXPECT_EQ(assigned.toString(), "Compound(Float, Vec3)");
}

} // namespace
