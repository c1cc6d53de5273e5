// The pattern every node type of the plug-in follows: its attributes held as
// rows in the attribute order, and one initialiser that makes them, sets
// their defaults, fields, limits and flags, adds them and reports the first
// failed addition.
#pragma once

#include "vexa/VPxNode.h"

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace kx::nodes {

// Float3: three floats that are neither a colour nor a point.
enum class AttributeKind : uint8_t { Bool, Int, Float, Enum, String, Colour, Point, Float3, Message, Compound };

// What the initialiser sets besides the kind's own values. Version: the
// product version as default, not connectable, not writable. Input: keyable,
// storable, readable, writable. Output: readable only.
enum class AttributeFlags : uint8_t { None, Version, Input, Output };

inline constexpr double kNoLimit = std::numeric_limits<double>::quiet_NaN();

struct Limits {
    double min = kNoLimit;
    double max = kNoLimit;
    double softMin = kNoLimit;
    double softMax = kNoLimit;
};

// Arrays are not readable. Unordered: elements are links whose index means
// nothing; Indexed: elements addressed by their index.
enum class ArrayKind : uint8_t { None, Unordered, Indexed };

// Command flags of the same long name (without a `tb`/`vb` prefix): the
// texture bake's, the vertex bake's.
enum BakeFlagMark : uint8_t { kNoBakeFlag = 0, kTextureBakeFlag = 1, kVertexBakeFlag = 2 };

struct EnumField {
    const char* label;
    short value;
};

struct AttributeRow {
    const char* longName;
    const char* shortName;
    AttributeKind kind;
    double value = 0;                // bool, int, float and enum default
    Limits limits{};
    std::span<const EnumField> fields{};
    const char* text = "";           // string default
    std::array<float, 3> triple{};   // colour and point default
    AttributeFlags flags = AttributeFlags::None;
    bool namedFailure = false;       // "addAttribute(<long>) failed"
    bool connectable = true;         // false: set after the flags
    bool hostDefault = false;        // colour and point: no default set
    ArrayKind array = ArrayKind::None;
    const char* children = "";       // compound: its children's long names, space-separated
    uint8_t bakeFlags = kNoBakeFlag; // BakeFlagMark bits
};

// Creates every row's attribute into `handles` (same length as `rows`),
// then adds them in row order. A compound takes children from earlier
// rows, which are added on their own before it. Limits of a colour or point hold for each
// of its three values. A failed addition prints its message and the
// status text as two ERROR lines on channel 6 and is returned; attributes
// added before it stay.
VStatus initializeAttributes(std::span<const AttributeRow> rows, std::span<VObject> handles);

// The postConstructor of a node that may exist without any connection.
void existUnconnected(VPxNode& node);

// The place of the row named `longName`, or rows.size().
constexpr size_t rowIndex(std::span<const AttributeRow> rows, std::string_view longName) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (longName == rows[i].longName) return i;
    return rows.size();
}

} // namespace kx::nodes
