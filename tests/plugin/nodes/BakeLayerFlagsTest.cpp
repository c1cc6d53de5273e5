// A bake layer's values go to the texture-bake and vertex-bake commands as
// flags of the same long names: every row marked for a command names a flag
// it declares whose value kind takes the attribute's value, and no unmarked
// row names a flag of either.
#include "plugin/commands/TextureBakeCommand.h"
#include "plugin/commands/VertexBakeCommand.h"
#include "plugin/nodes/InterfaceNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using kx::nodes::AttributeKind;
using kx::nodes::AttributeRow;

// The flag name a row stands for: without a `tb`/`vb` prefix, first letter
// lowered.
std::string flagName(const std::string& longName) {
    if (longName.size() > 2 && (longName.starts_with("tb") || longName.starts_with("vb"))) {
        std::string name = longName.substr(2);
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return name;
    }
    return longName;
}

// Whether a flag's values carry the attribute's value. Bools also go as an
// unsigned read as a truth value; enums and ints as unsigned or long.
bool kindsMatch(const AttributeRow& row, const std::vector<VSyntax::ArgType>& types) {
    using A = VSyntax::ArgType;
    const auto one = [&](std::initializer_list<A> accepted) {
        return types.size() == 1 && std::find(accepted.begin(), accepted.end(), types[0]) != accepted.end();
    };
    switch (row.kind) {
    case AttributeKind::Bool: return one({VSyntax::kBoolean, VSyntax::kUnsigned});
    case AttributeKind::Int:
    case AttributeKind::Enum: return one({VSyntax::kUnsigned, VSyntax::kLong});
    case AttributeKind::Float: return one({VSyntax::kDouble});
    case AttributeKind::String: return one({VSyntax::kString});
    case AttributeKind::Colour:
    case AttributeKind::Point:
    case AttributeKind::Float3:
        // The custom pass's colour is where its shader is connected; the
        // flag names that shader.
        if (std::string(row.longName) == "customShader") return one({VSyntax::kString});
        return types == std::vector<A>{VSyntax::kDouble, VSyntax::kDouble, VSyntax::kDouble};
    case AttributeKind::Message:
    case AttributeKind::Compound: return false;
    }
    return false;
}

// The declared flag of a command with this long name (written without "-"
// by the host), or null.
const VSyntax::Flag* declaredFlag(const VSyntax& syntax, const std::string& name) {
    for (const VSyntax::Flag& f : syntax.flags())
        if (f.longName == name) return &f;
    return nullptr;
}

TEST(BakeLayerFlags, MarkedRowsNameDeclaredFlagsOfTheirKind) {
    struct Command {
        const char* name;
        VSyntax syntax;
        uint8_t mark;
    };
    const Command commands[] = {
        {"kxrTextureBakeCmd", kx::kxrTextureBakeCmd::newSyntax(), kx::nodes::kTextureBakeFlag},
        {"kxrVertexBakeCmd", kx::kxrVertexBakeCmd::newSyntax(), kx::nodes::kVertexBakeFlag},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        size_t marked = 0;
        for (const AttributeRow& row : kx::nodes::kxrBakeLayer::table().rows) {
            SCOPED_TRACE(row.longName);
            const std::string flag = flagName(row.longName);
            const VSyntax::Flag* declared = declaredFlag(command.syntax, flag);
            if (!(row.bakeFlags & command.mark)) {
                // A row for the other command may share its name with a flag of this one.
                if (row.bakeFlags == kx::nodes::kNoBakeFlag) {
                    EXPECT_EQ(declared, nullptr) << flag << " is a flag, but the row is not marked";
                }
                continue;
            }
            ++marked;
            if (declared == nullptr) {
                ADD_FAILURE() << flag << " is not a flag";
                continue;
            }
            EXPECT_TRUE(kindsMatch(row, declared->types)) << flag;
        }
        EXPECT_GT(marked, 0u);
    }
}

} // namespace
