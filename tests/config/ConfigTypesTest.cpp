/*
 * Tests the building blocks shared by the settings classes: typed values, enums with name tables,
 * lists, and complex types that keep a map of their members by name. Two small classes, one nested
 * in the other, supply a member of each kind. Members register themselves with their owner during
 * construction; cloning, copying and assignSetting then work through those names. Warnings go to
 * standard output, so several tests capture that stream and compare its text exactly.
 */
#include "config/KXCAssignVisitor.h"
#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"
#include "config/RenderSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class Sample { A, B };

} // namespace

namespace kx {
// The specialization has to be visible before KXCEnum<Sample> is first used, which is why it
// stands ahead of the test classes. The numbers in it are independent of the enumerators A and B.
template <>
struct EnumNames<Sample> {
    static constexpr const char* typeName = "Sample";
    // Added out of value order, with a duplicate that must keep the first value.
    static constexpr EnumEntry entries[] = {{"two", 2}, {"one", 1}, {"Zero", 0}, {"one", 9}, {"also", 1}};
};
} // namespace kx

namespace {

// A small settings class with one member of each kind, a nested object and lists.
class InnerBase : public kx::KXCComplexType {
public:
    InnerBase() : KXCComplexType("inner") {}
    // Passing this makes the member enter itself in the owner's map. The base class is constructed
    // before any member, so the map already exists at that point.
    kx::KXCType<int> count{"count", 3, this};
    kx::KXCTypedVector<std::string> names{"names", this};
};
using Inner = kx::KXCComplexTypeInstantiator<InnerBase>;

// Declares most members with this as owner, while the nested object takes no owner and is
// registered by hand. That happens in the constructor body, which runs after all members are
// built, so inner already has its name when it is entered. The help texts cover just i and f, plus
// one key that matches no member, to give the documentation check something to report.
class OuterBase : public kx::KXCComplexType {
public:
    OuterBase() : KXCComplexType("Outer") { registerMember(&inner, ""); }
    HelpMap helpTexts() const override { return {{"i", "an int"}, {"f", "a float"}, {"nothing", "x"}}; }

    kx::KXCType<int> i{"i", -1, this};
    kx::KXCType<unsigned> u{"u", 4294967295u, this};
    kx::KXCType<bool> b{"b", true, this};
    kx::KXCType<float> f{"f", 0.5f, this};
    kx::KXCType<std::string> s{"s", "text", this};
    kx::KXCType<kx::Color> c{"c", kx::Color(1, 0.5f, 0, 1), this};
    kx::KXCType<kx::_RGB<float>> rgb{"rgb", kx::_RGB<float>(1, 0.5f, 0), this};
    kx::KXCType<kx::Vec2<int>> v2i{"v2i", kx::Vec2<int>(32, 32), this};
    kx::KXCType<kx::Vec2<float>> v2f{"v2f", kx::Vec2<float>(640, 480.5f), this};
    kx::KXCType<kx::Vec3<float>> v3{"v3", kx::Vec3<float>(0.1f, 0, 100), this};
    kx::KXCType<kx::Mtx4<float>> m{"m", kx::Mtx4<float>(), this};
    kx::KXCEnum<Sample> e{"e", 1, this};
    kx::KXCTypedComplexVector<Inner> items{"items", this};
    Inner inner;
};
using Outer = kx::KXCComplexTypeInstantiator<OuterBase>;

// Returns what body prints to standard output. GoogleTest allows one stdout capture at a time, so
// calls must not be nested.
std::string captureStdout(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

TEST(KXCType, TextForms) {
    Outer o;
    o.m.value = kx::Mtx4<float>();
    EXPECT_EQ(o.i.toString(), "-1");
    EXPECT_EQ(o.u.toString(), "4294967295");
    EXPECT_EQ(o.b.toString(), "1");
    o.b.value = false;
    EXPECT_EQ(o.b.toString(), "0");
    EXPECT_EQ(o.s.toString(), "text");
    // Colours print each channel with four fixed decimals, whereas the vectors below use the short
    // number form, as in 480.5 or 0.1.
    EXPECT_EQ(o.c.toString(), "(1.0000, 0.5000, 0.0000, 1.0000)");
    EXPECT_EQ(o.rgb.toString(), "(1.0000, 0.5000, 0.0000)");
    EXPECT_EQ(o.v2i.toString(), "(32, 32)");
    EXPECT_EQ(o.v2f.toString(), "(640, 480.5)");
    EXPECT_EQ(o.v3.toString(), "(0.1, 0, 100)");
    // A default-built matrix is the identity. Each row ends in a newline, including the last.
    EXPECT_EQ(o.m.toString(), "(1, 0, 0, 0)\n(0, 1, 0, 0)\n(0, 0, 1, 0)\n(0, 0, 0, 1)\n");
    // Floats print with up to six significant digits and no trailing zeros, so 24.0 becomes "24"
    // and 1234567 is rounded to "1.23457e+06".
    const std::pair<float, const char*> floats[] = {
        {0.5f, "0.5"}, {24.0f, "24"}, {0.001f, "0.001"}, {0.0001f, "0.0001"}, {1234567.0f, "1.23457e+06"}};
    for (const auto& [v, text] : floats) {
        o.f.value = v;
        EXPECT_EQ(o.f.toString(), text);
    }
    // Complex types have no text of their own; their members must be printed one by one.
    EXPECT_EQ(o.toString(), "");
    EXPECT_EQ(o.inner.toString(), "");
}

TEST(KXCType, CloneIsIndependentAndUnregistered) {
    Outer o;
    std::unique_ptr<kx::KXCTypeBase> clone(o.i.clone());
    auto* typed = dynamic_cast<kx::KXCType<int>*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getName(), "i");
    EXPECT_EQ(typed->value, -1);
    typed->value = 5;
    EXPECT_EQ(o.i.value, -1);
    // The clone keeps the name "i" but does not enter itself in o, so the lookup still finds the
    // original.
    EXPECT_EQ(o.findMember("i"), &o.i);
}

TEST(KXCComplexType, DuplicateNameWarnsAndKeepsTheFirstMember) {
    Outer o;
    std::string out = captureStdout([&] {
        // The rejected member stays usable as a plain value. It dies at the end of the lambda, so
        // a map that replaced its entry would be left with a dangling pointer.
        kx::KXCType<float> dup("f", 2.0f, &o);
        EXPECT_EQ(o.findMember("f"), &o.f);
        EXPECT_EQ(dup.value, 2.0f);
    });
    EXPECT_EQ(out, "[WARNING]  Error registring variable f in container Outer, it already exists\n");
}

TEST(KXCComplexType, MembersAreFoundByExactNameNestedUnderTypeName) {
    Outer o;
    // Thirteen members register themselves and inner is added by the constructor, which makes
    // fourteen.
    EXPECT_EQ(o.getMembers().size(), 14u);
    EXPECT_EQ(o.findMember("inner"), &o.inner);
    EXPECT_EQ(o.findMember("I"), nullptr);
    EXPECT_EQ(o.findMember("count"), nullptr); // nested members live in their own map
    EXPECT_EQ(o.inner.findMember("count"), &o.inner.count);
}

TEST(KXCComplexType, CheckDocumentationListsUndocumentedMembers) {
    Outer o;
    const std::string out = captureStdout([&] { o.checkDocumentation(); });
    // Key order; the help entry naming no member is ignored.
    std::string expected;
    // These are the fourteen keys without i and f, the two that have help texts. The order is that
    // of the sorted map, not of declaration.
    for (const char* n : {"b", "c", "e", "inner", "items", "m", "rgb", "s", "u", "v2f", "v2i", "v3"})
        expected += std::string("Attribute ") + n + " in type Outer is undocumented\n";
    EXPECT_EQ(out, expected);

    // A real settings class serves as the counterpart: with every member documented, nothing is
    // printed.
    kx::RenderSettings documented;
    EXPECT_EQ(captureStdout([&] { documented.checkDocumentation(); }), "");
}

TEST(KXCEnum, TableLookupsAreExactAndOrderIndependent) {
    const kx::KXCEnumTable* t = kx::KXCEnum<Sample>::nameTable();
    EXPECT_EQ(t->getTypeName(), "Sample");
    EXPECT_EQ(t->valueOf("one"), 1);
    EXPECT_EQ(t->valueOf("two"), 2);
    EXPECT_EQ(t->valueOf("One"), -1);
    // Both "one" and "also" carry the value 1, and "also" sorts first, so the reverse lookup
    // ignores the order of the entries.
    EXPECT_EQ(t->nameOf(1), "also"); // first name in name order
    EXPECT_EQ(t->nameOf(17), "");
    std::vector<std::string> names{"before"};
    t->names(names);
    // names appends to the vector instead of clearing it. Sorting is by character code, so "Zero"
    // comes before the lower-case names, and the repeated "one" appears once.
    EXPECT_EQ(names, (std::vector<std::string>{"before", "Zero", "also", "one", "two"}));

    Outer a, b;
    // The table belongs to the enum type, not to the object, so pointers to it can be compared
    // directly.
    EXPECT_EQ(a.e.getNameTable(), b.e.getNameTable());
    EXPECT_EQ(a.e.getNameTable(), t);
}

TEST(KXCEnum, SetByNameAndUnnamedValues) {
    Outer o;
    EXPECT_EQ(o.e.toString(), "also");
    EXPECT_FALSE(o.e.setByName("TWO"));
    EXPECT_EQ(o.e.get(), 1);
    EXPECT_TRUE(o.e.setByName("two"));
    EXPECT_EQ(o.e.get(), 2);
    // Setting by number accepts values that have no name. The number is kept as given, and only
    // the text form comes out empty.
    EXPECT_TRUE(o.e.set(17));
    EXPECT_EQ(o.e.get(), 17);
    EXPECT_EQ(o.e.toString(), "");
    *o.e.valuePtr() = 0;
    EXPECT_EQ(o.e.toString(), "Zero");
}

TEST(KXCTypeVector, StringListBasics) {
    Inner in;
    EXPECT_TRUE(in.names.empty());
    EXPECT_EQ(in.names.toString(), "");
    // The prototype is an element with the default value; it exists even while the list is empty.
    const auto* proto = dynamic_cast<const kx::KXCType<std::string>*>(in.names.getPrototype());
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->getName(), "element");
    EXPECT_EQ(proto->value, "");

    kx::KXCType<std::string> item("element", "a");
    in.names.addClone(item);
    item.value = "b";
    in.names.addClone(item);
    // The last change comes after the final addClone, so "c" must not show up in the list.
    item.value = "c";
    EXPECT_EQ(in.names.toString(), "a\nb\n");
    EXPECT_EQ(in.names.stringAt(1), "b");
    EXPECT_THROW((void)in.names.at(-1), std::out_of_range);
    EXPECT_THROW((void)in.names.at(2), std::out_of_range);
    try {
        (void)in.names.elementAt(2);
    } catch (const std::out_of_range& e) {
        // The message text is part of the tested behaviour, so it is compared in full.
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
}

TEST(KXCTypeVector, ComplexListsCloneDeeply) {
    Outer o;
    Inner item;
    kx::KXCType<std::string> name("element", "n");
    item.names.addClone(name);
    for (int k = 0; k < 3; ++k) {
        item.count.value = k;
        o.items.addClone(item);
    }
    // Each element prints as an empty string followed by a newline, which gives three newlines for
    // three elements.
    EXPECT_EQ(o.items.toString(), "\n\n\n");

    std::unique_ptr<Outer> copy(static_cast<Outer*>(o.clone()));
    ASSERT_EQ(copy->items.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NE(&copy->items.typedAt(k), &o.items.typedAt(k));
        EXPECT_EQ(copy->items.typedAt(k).count.value, k);
        ASSERT_EQ(copy->items.typedAt(k).names.size(), 1);
        // Lists inside the elements must be duplicated too; sharing at this second level would not
        // show in the count check.
        EXPECT_NE(copy->items.typedAt(k).names.at(0), o.items.typedAt(k).names.at(0));
    }
    copy->items.typedAt(0).count.value = 99;
    EXPECT_EQ(o.items.typedAt(0).count.value, 0);
    // The copy's map must point to its own members, not to those of o.
    EXPECT_EQ(copy->findMember("i"), &copy->i);
}

TEST(KXCAssignVisitor, CopiesEveryKindByName) {
    Outer src;
    src.i.value = 7;
    src.u.value = 8;
    src.b.value = false;
    src.f.value = 2.5f;
    src.s.value = "other";
    src.c.value = kx::Color(0.1f, 0.2f, 0.3f, 0.4f);
    src.v3.value = kx::Vec3<float>(1, 2, 3);
    src.e.value = 17;
    src.inner.count.value = 42;
    kx::KXCType<std::string> n("element", "x");
    src.inner.names.addClone(n);

    // Copy construction registers fresh members first and then takes over the values by name, down
    // into the nested object and its list.
    Outer dst(src);
    EXPECT_EQ(dst.i.value, 7);
    EXPECT_EQ(dst.u.value, 8u);
    EXPECT_FALSE(dst.b.value);
    EXPECT_EQ(dst.f.value, 2.5f);
    EXPECT_EQ(dst.s.value, "other");
    EXPECT_EQ(dst.c.toString(), src.c.toString());
    EXPECT_EQ(dst.v3.toString(), "(1, 2, 3)");
    EXPECT_EQ(dst.e.get(), 17); // copied even without a name
    EXPECT_EQ(dst.inner.count.value, 42);
    EXPECT_EQ(dst.inner.names.size(), 1);
}

TEST(KXCAssignVisitor, ListsAppendAndSelfAssignmentTerminates) {
    Inner a;
    kx::KXCType<std::string> n("element", "x");
    a.names.addClone(n);
    n.value = "y";
    a.names.addClone(n);

    Inner b;
    n.value = "front";
    b.names.addClone(n);
    kx::assignSetting(b, a);
    // Assigning a list appends to the target: one element plus two makes three, and the second
    // call below brings it to five.
    EXPECT_EQ(b.names.toString(), "front\nx\ny\n");
    kx::assignSetting(b, a);
    EXPECT_EQ(b.names.size(), 5);

    // Source and target are the same list here, so it grows while it is being read. The copy has
    // to stop after the original two elements, which leaves four.
    kx::assignSetting(a, a);
    EXPECT_EQ(a.names.toString(), "x\ny\nx\ny\n");
}

TEST(KXCAssignVisitor, MismatchesWarnOrAreSkippedSilently) {
    Outer o;
    // The name matches o.i but the kind is float instead of int, so the value is refused with a
    // warning and i stays at -1.
    kx::KXCType<float> wrongKind("i", 1.5f);
    EXPECT_EQ(captureStdout([&] { kx::assignSetting(o.i, wrongKind); }),
              "[WARNING]  Type error when assigning variable i\n");
    EXPECT_EQ(o.i.value, -1);

    // Enums: other name or other kind is silent.
    kx::KXCEnum<Sample> other("notE", 2, &o);
    EXPECT_EQ(captureStdout([&] {
                  kx::assignSetting(o.e, other);
                  kx::assignSetting(o.e, wrongKind);
                  kx::assignSetting(o, wrongKind); // non-complex into complex
                  kx::assignSetting(o.items, wrongKind);
              }),
              "");
    EXPECT_EQ(o.e.get(), 1);
    EXPECT_EQ(o.i.value, -1);
}

TEST(KXCAssignVisitor, UnknownKeysAreReportedAndOthersAssigned) {
    Outer src;
    src.i.value = 3;
    src.inner.count.value = 11;
    kx::KXCType<float> extra("extra", 1.0f, &src.inner); // the nested object gains a key
    const std::string out = captureStdout([&] {
        // The cast selects the constructor that accepts any complex type. The source holds a key
        // the target lacks, which is reported while count is still assigned.
        Inner target(static_cast<const kx::KXCComplexType&>(src.inner));
        EXPECT_EQ(target.count.value, 11);
    });
    EXPECT_EQ(out, "[WARNING]  Unknown target for assignment extra in complex type inner\n");

    // Copy from another class: matching keys are assigned, the rest reported.
    const std::string out2 = captureStdout([&] {
        Inner fromOuter(static_cast<const kx::KXCComplexType&>(src));
        // Only top-level keys are matched. The 11 sits in src.inner under the key "inner", so
        // count keeps its default of 3.
        EXPECT_EQ(fromOuter.count.value, 3); // no "count" in the source: default kept
    });
    EXPECT_NE(out2.find("Unknown target for assignment i in complex type inner"), std::string::npos);
    EXPECT_NE(out2.find("Unknown target for assignment v3 in complex type inner"), std::string::npos);
}

} // namespace
