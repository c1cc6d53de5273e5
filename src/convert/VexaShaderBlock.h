// The shader block of one host dependency node: its attributes become the
// block's inputs (references for connected ones, implicit inputs for the
// renderer's own shading values, constants for the rest), each published
// again as an output, plus component outputs and "message". Every converter
// block of a host node derives from it.
#pragma once

#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"
#include "shading/interfaces/ShaderType.h"
#include "vexa/VNodes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>


namespace kx {

// The block code of host nodes without a converter of their own.
inline constexpr int kVexaShaderBlockCode = 75;

// The inputs every block gets unless an attribute already has the name, in
// the order they are added; "normalWorld" is the normal proxy, the others
// implicit inputs.
inline constexpr const char* kStandardImplicitInputs[] = {
    "filterSize",       "uvCoord",          "normalCamera",        "normalWorldIntersection",
    "normalWorld",      "pointWorld",       "pointCamera",         "ICcolor",
    "ICrayDepth",       "ICrayReflectionDepth", "ICrayRefractionDepth", "ICrayDiffuseDepth",
    "tangentUWorld",    "tangentVWorld",    "tangentUCamera",      "tangentVCamera",
    "uvFilterSize",     "pointObj",         "pixelCenter",         "flippedNormal",
    "matrixEyeToWorld", "matrixWorldToEye", "matrixWorldToObject", "pixelAngle",
    "rayDistance",      "rayDirection",     "rayDirectionWorld",   "rayOrigin",
    "screenSize"};

// Built on the host's main thread while the scene is translated; it keeps no
// host object and is read-only afterwards. Construction never fails as a
// whole: a problem leaves the attribute out, with a message on channel 3.
class VexaShaderBlock : public ShaderBlock {
public:
    // `gammaExponent` e: colour constants store c^(1/e) per channel.
    VexaShaderBlock(const VFnDependencyNode& node, float gammaExponent);

    [[nodiscard]] int getTypeCode() const override { return kVexaShaderBlockCode; }
    [[nodiscard]] float getGammaExponent() const { return gammaExponent; }

    // The shader value type of a plug (arrays by physical element 0,
    // compounds by their children in order, Void for kinds without one).
    [[nodiscard]] static ShaderType plugShaderType(const VPlug& plug);
    // The position of `child` among `parent`'s children by full plug name;
    // -1 with ERROR "Error finding index for child attribute %s".
    [[nodiscard]] static int childIndex(const VPlug& parent, const VPlug& child);

    // The channel the input `channelName` would have without its connection
    // (an implicit input, or a constant of the value the host now has for
    // the plug), unregistered; null when the host node or plug cannot be
    // found or the kind has no constant. Asks the host: main thread only.
    [[nodiscard]] std::unique_ptr<ShaderChannel> unconnectedChannel(const std::string& channelName);

protected:
    // Converts a plug and its children and registers what it makes; the
    // channel that now stands for the plug (owned by the block), or null.
    ShaderChannel* convertPlug(const VPlug& plug);
    ShaderChannel* convertArrayPlug(const VPlug& plug, const std::string& name);
    ShaderChannel* convertCompoundPlug(const VPlug& plug, const std::string& name);
    ShaderChannel* convertSinglePlug(const VPlug& plug, const std::string& name);
    // The unregistered channel of a connected plug, or null.
    [[nodiscard]] std::unique_ptr<ShaderChannel> createReferenceChannel(const VPlug& plug);
    // A constant with the plug's current value; null for kinds without one.
    [[nodiscard]] std::unique_ptr<ShaderChannel> createConstantChannel(const VPlug& plug, const std::string& name);

private:
    // Converts the members `member` gives (index -> plug, none past the end)
    // and hands each to `append`; false at the first that fails.
    bool convertMembers(const std::string& name, const std::function<std::optional<VPlug>(unsigned, VStatus&)>& member,
                        const std::function<void(ShaderChannel*)>& append);
    // Registers `channel`; null (the channel deleted) when the name is taken.
    ShaderChannel* registerChannel(std::unique_ptr<ShaderChannel> channel);
    void addStandardImplicitInputs();
    void addPassThroughOutputs();
    void addComponentOutputs(const VFnDependencyNode& node);

    float gammaExponent;
};

// The host's long partial name of a plug ("attr[2].child"), without node.
[[nodiscard]] std::string plugPartialName(const VPlug& plug);

} // namespace kx
