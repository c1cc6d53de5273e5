// Shorthands for writing attribute rows as the node tables read: one
// builder per kind, then modifiers for the flag sets, the connectable flag
// and the failure message.
#pragma once

#include "plugin/nodes/NodeAttributes.h"

namespace kx::nodes::rows {

constexpr double N = kNoLimit;

constexpr AttributeRow B(const char* l, const char* s, bool v) { return {l, s, AttributeKind::Bool, v ? 1.0 : 0.0}; }
constexpr AttributeRow I(const char* l, const char* s, int v, Limits lim = {}) {
    return {l, s, AttributeKind::Int, double(v), lim};
}
constexpr AttributeRow F(const char* l, const char* s, float v, Limits lim = {}) {
    return {l, s, AttributeKind::Float, double(v), lim};
}
constexpr AttributeRow E(const char* l, const char* s, short v, std::span<const EnumField> fields) {
    return {l, s, AttributeKind::Enum, double(v), {}, fields};
}
constexpr AttributeRow S(const char* l, const char* s, const char* text = "") {
    return {.longName = l, .shortName = s, .kind = AttributeKind::String, .text = text};
}
constexpr AttributeRow C(const char* l, const char* s, float r, float g, float b) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Colour, .triple = {r, g, b}};
}
constexpr AttributeRow P(const char* l, const char* s, float x, float y, float z) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Point, .triple = {x, y, z}};
}
constexpr AttributeRow F3(const char* l, const char* s, float x, float y, float z) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Float3, .triple = {x, y, z}};
}
// A colour or point that keeps the host's own default.
constexpr AttributeRow C(const char* l, const char* s) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Colour, .hostDefault = true};
}
constexpr AttributeRow P(const char* l, const char* s) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Point, .hostDefault = true};
}
constexpr AttributeRow M(const char* l, const char* s) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Message};
}
// A compound array of links over earlier rows, whose index means nothing.
constexpr AttributeRow linkArray(const char* l, const char* s, const char* children) {
    return {.longName = l, .shortName = s, .kind = AttributeKind::Compound, .array = ArrayKind::Unordered,
            .children = children};
}
constexpr AttributeRow indexedArray(AttributeRow row) {
    row.array = ArrayKind::Indexed;
    return row;
}
// Rows whose long name (without a `tb`/`vb` prefix) is a bake command flag.
constexpr AttributeRow T(AttributeRow row) {
    row.bakeFlags = uint8_t(row.bakeFlags | kTextureBakeFlag);
    return row;
}
constexpr AttributeRow V(AttributeRow row) {
    row.bakeFlags = uint8_t(row.bakeFlags | kVertexBakeFlag);
    return row;
}
constexpr AttributeRow TV(AttributeRow row) { return T(V(row)); }
// The version stamp every node type carries.
constexpr AttributeRow kVersion{
    .longName = "version", .shortName = "ver", .kind = AttributeKind::Float, .flags = AttributeFlags::Version};

constexpr AttributeRow in(AttributeRow row) {
    row.flags = AttributeFlags::Input;
    return row;
}
constexpr AttributeRow out(AttributeRow row) {
    row.flags = AttributeFlags::Output;
    return row;
}
constexpr AttributeRow unconnectable(AttributeRow row) {
    row.connectable = false;
    return row;
}
// A row whose failed addition names the attribute.
constexpr AttributeRow named(AttributeRow row) {
    row.namedFailure = true;
    return row;
}
constexpr AttributeRow limited(AttributeRow row, Limits limits) {
    row.limits = limits;
    return row;
}
// The rows of a type whose every failed addition names the attribute.
template <size_t Count>
constexpr std::array<AttributeRow, Count> allNamed(const AttributeRow (&rows)[Count]) {
    std::array<AttributeRow, Count> out{};
    for (size_t i = 0; i < Count; ++i) out[i] = named(rows[i]);
    return out;
}
// Limits written as the tables do: hard a..b, then soft a..b.
constexpr Limits hard(double lo, double hi) { return {lo, hi}; }
constexpr Limits both(double lo, double hi, double softLo, double softHi) { return {lo, hi, softLo, softHi}; }
constexpr Limits minOnly(double lo) { return {lo}; }
constexpr Limits soft(double lo, double hi) { return {N, N, lo, hi}; }

} // namespace kx::nodes::rows
