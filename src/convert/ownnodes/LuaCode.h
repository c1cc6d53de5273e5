// The Lua shading node: a user's Lua 5.1 script, run once per shading
// sample with vector maths and access to the hit, its lights, traced rays
// and five colour inputs, whose global `output` becomes the node's colour.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "core/Color.h"
#include "shading/LuaInterface.h"
#include "shading/LuaStatePool.h"
#include "shading/ShaderNode.h"

#include <memory>
#include <string>

namespace kx {

class ShaderContext;

// A node's interpreters: the shared Lua state pool, one per output node.
using LuaScriptPool = LuaStatePool;

// The functions a node script calls, registered in each of the node's
// interpreters after the vec3 functions: getPoint, getNormal, getTangentU,
// getTangentV, getViewDir, getUV, getdTdX, getdTdY, getT, getInput,
// getLights, getLightDir, getLightDist, getLightCol, getLightColUnshadowed,
// getLightAmb, getLightInd, getLightName, getLightCastShadows, shootRay and
// shootOccRay. One set per interpreter, used by one thread at a time.
class LuaNodeFunctions final : public LuaFunctions {
public:
    static constexpr int kInputCount = 5;

    bool registerFunctions(LuaInterface& lua) override;
    // The set of the interpreter running a C function; null when it has none.
    [[nodiscard]] static LuaNodeFunctions* currentState(lua_State* L);

    ShaderContext* context = nullptr;               // the sample being run; null between runs
    const ShaderNode* inputs[kInputCount] = {};     // input1 to input5, not owned
};

// Built on the host's main thread from a kxrLuaNode; read by every render
// thread at once. Publishes "output1".
class LuaCode : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 103;
    LuaCode(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class LuaCodeNode;
};

// "output1". Linking resolves the script path and makes the pool; no
// interpreter exists and the script is not opened until the first sample.
// Every sample runs the whole script in an interpreter of its own and gives
// (x, y, z, 1) of the global `output`, magenta (1, 0, 1, 1) when that is no
// vec3. A script that fails to load or run fails the node: from then on
// every sample is magenta without running Lua. A context without a hit or
// ray is magenta without running the script.
class LuaCode::LuaCodeNode final : public ColorNode {
public:
    [[nodiscard]] static Color failureColor() { return Color(1, 0, 1, 1); }

    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }

    // Null until linked.
    [[nodiscard]] const LuaScriptPool* getPool() const { return pool.get(); }
    [[nodiscard]] const std::string& getScriptPath() const { return scriptPath; }

private:
    const ShaderNode* inputs[LuaNodeFunctions::kInputCount] = {};
    std::string scriptPath;
    std::unique_ptr<LuaScriptPool> pool;
};

} // namespace kx
