/*
 * Turns attribute rows into host attributes and registers them for a node type. A first pass
 * creates each row's attribute, applies limits and then flags, and stores the result in the handle
 * of the same index; a compound then picks up its children through those handles. A second pass
 * adds the attributes in row order and stops at the first failure. The row and handle spans must
 * therefore have equal length and matching order.
 */
#include "plugin/nodes/NodeAttributes.h"

#include "plugin/PluginVersion.h"

#include "core/Log.h"
#include "vexa/VAttributes.h"

#include <cmath>
#include <string>
#include <string_view>

namespace kx::nodes {

namespace {

// Makes the bare attribute with its default. A kind that matches no case gives a null object.
VObject create(const AttributeRow& row) {
    VFnNumericAttribute numeric;
    switch (row.kind) {
    case AttributeKind::Bool:
        return numeric.create(row.longName, row.shortName, VFnNumericData::kBoolean, row.value);
    case AttributeKind::Int:
        return numeric.create(row.longName, row.shortName, VFnNumericData::kInt, row.value);
    case AttributeKind::Float: {
        // For a Version row the default comes from the plug-in's version, so the row's own value
        // is ignored. Only Float rows are tested for this flag.
        const double value = row.flags == AttributeFlags::Version ? getVersionFloat() : row.value;
        return numeric.create(row.longName, row.shortName, VFnNumericData::kFloat, value);
    }
    case AttributeKind::Enum: {
        VFnEnumAttribute enums;
        VObject attribute = enums.create(row.longName, row.shortName, static_cast<short>(row.value));
        for (const EnumField& field : row.fields) enums.addField(field.label, field.value);
        return attribute;
    }
    case AttributeKind::String: {
        VFnStringData text;
        VFnTypedAttribute typed;
        return typed.create(row.longName, row.shortName, VFnData::kString, text.create(row.text));
    }
    case AttributeKind::Colour:
    case AttributeKind::Point: {
        VObject attribute = row.kind == AttributeKind::Colour ? numeric.createColor(row.longName, row.shortName)
                                                              : numeric.createPoint(row.longName, row.shortName);
        // With hostDefault set, the row's triple is ignored and the host's own default stays.
        if (!row.hostDefault) numeric.setDefault(row.triple[0], row.triple[1], row.triple[2]);
        return attribute;
    }
    case AttributeKind::Float3: {
        VObject attribute = numeric.create(row.longName, row.shortName, VFnNumericData::k3Float);
        numeric.setDefault(row.triple[0], row.triple[1], row.triple[2]);
        return attribute;
    }
    case AttributeKind::Message: {
        VFnMessageAttribute message;
        return message.create(row.longName, row.shortName);
    }
    case AttributeKind::Compound: {
        VFnCompoundAttribute compound;
        return compound.create(row.longName, row.shortName);
    }
    }
    return VObject::kNullObj;
}

// Runs after the row's flags, so that setReadable(false) overrides the true set for an Input or
// Output row.
void applyArray(const AttributeRow& row, VFnAttribute& fn) {
    switch (row.array) {
    case ArrayKind::None: break;
    case ArrayKind::Unordered:
        fn.setArray(true);
        fn.setReadable(false);
        fn.setIndexMatters(false);
        break;
    case ArrayKind::Indexed:
        fn.setReadable(false);
        fn.setArray(true);
        fn.setIndexMatters(true);
        break;
    }
}

// The children are rows before the compound; the array flags are set
// before they are attached.
void attachChildren(const AttributeRow& row, std::span<const AttributeRow> rows, std::span<VObject> handles,
                    const VObject& compound) {
    const std::string_view names(row.children);
    VFnCompoundAttribute fn(compound);
    // Splits the list at single spaces: for "ab cd", at goes 0, 3, 6 and the loop ends.
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(' ', at);
        if (end == std::string_view::npos) end = names.size();
        const size_t child = rowIndex(rows, names.substr(at, end - at));
        // A child must be an earlier row, because a later row's handle has not been filled yet. A
        // name without a row is skipped.
        if (child < rows.size()) fn.addChild(handles[child]);
        at = end + 1;
    }
}

void applyLimits(const AttributeRow& row, const VObject& attribute) {
    const Limits& l = row.limits;
    // NaN marks an absent limit and has to be tested with isnan, as it compares unequal even to
    // itself. Rows without limits, such as messages and strings, leave before a numeric function
    // set is attached to them.
    if (std::isnan(l.min) && std::isnan(l.max) && std::isnan(l.softMin) && std::isnan(l.softMax)) return;
    VFnNumericAttribute numeric(attribute);
    // The one limit is repeated for all three components; soft limits of such rows are not
    // applied.
    if (row.kind == AttributeKind::Colour || row.kind == AttributeKind::Point || row.kind == AttributeKind::Float3) {
        if (!std::isnan(l.min)) numeric.setMin(l.min, l.min, l.min);
        if (!std::isnan(l.max)) numeric.setMax(l.max, l.max, l.max);
        return;
    }
    if (!std::isnan(l.min)) numeric.setMin(l.min);
    if (!std::isnan(l.max)) numeric.setMax(l.max);
    if (!std::isnan(l.softMin)) numeric.setSoftMin(l.softMin);
    if (!std::isnan(l.softMax)) numeric.setSoftMax(l.softMax);
}

void applyFlags(const AttributeRow& row, const VObject& attribute) {
    VFnAttribute fn(attribute);
    switch (row.flags) {
    case AttributeFlags::None: break;
    case AttributeFlags::Version:
        fn.setConnectable(false);
        fn.setWritable(false);
        break;
    case AttributeFlags::Input:
    case AttributeFlags::Output: {
        const bool input = row.flags == AttributeFlags::Input;
        fn.setKeyable(input);
        fn.setStorable(input);
        fn.setReadable(true);
        fn.setWritable(input);
        break;
    }
    }
    // Comes after the switch and can only take connectability away, so a Version row stays
    // unconnectable either way.
    if (!row.connectable) fn.setConnectable(false);
    applyArray(row, fn);
}

} // namespace

VStatus initializeAttributes(std::span<const AttributeRow> rows, std::span<VObject> handles) {
    // Everything is created before anything is added, so each attribute is complete, children
    // included, when the host receives it.
    for (size_t i = 0; i < rows.size(); ++i) {
        handles[i] = create(rows[i]);
        applyLimits(rows[i], handles[i]);
        applyFlags(rows[i], handles[i]);
        if (rows[i].kind == AttributeKind::Compound) attachChildren(rows[i], rows, handles, handles[i]);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const VStatus status = VPxNode::addAttribute(handles[i]);
        // A VStatus converts to true on success.
        if (status) continue;
        if (rows[i].namedFailure)
            printMessage(ERROR, kChannelGeneral, "addAttribute(%s) failed", rows[i].longName);
        else
            printMessage(ERROR, kChannelGeneral, "addAttribute() failed");
        printMessage(ERROR, kChannelGeneral, "%s", status.errorString().c_str());
        return status;
    }
    return VStatus::kSuccess;
}

void existUnconnected(VPxNode& node) {
    node.setExistWithoutInConnections(true);
    node.setExistWithoutOutConnections(true);
}

} // namespace kx::nodes
