// The host node type names the conversion knows, each with the code of the
// block class that converts it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kx {

// Codes the shader converter treats itself rather than through a block class.
inline constexpr int kAnimCurveBlockCode = 74;
inline constexpr int kUnknownBlockCode = 75; // also VexaShaderBlock's own code
inline constexpr int kUVChooserBlockCode = 102;
inline constexpr int kSilentPlainBlockCode = 107;
inline constexpr int kLastBlockClassCode = 107; // codes above have no class
inline constexpr int kLayeredShaderBlockCode = 44;
inline constexpr int kFileTextureBlockCode = 13;

// Exact, case-sensitive type names (as the host's typeName gives them) to
// codes between 1 and 110. Immutable once built.
class NodeTypeTable {
public:
    NodeTypeTable();

    // The code of `typeName`; kUnknownBlockCode for names not in the table.
    [[nodiscard]] int lookup(std::string_view typeName) const;
    [[nodiscard]] std::size_t size() const { return codes.size(); }
    [[nodiscard]] const std::map<std::string, int, std::less<>>& entries() const { return codes; }

private:
    std::map<std::string, int, std::less<>> codes;
};

// The table of the process, built (with the shader graph's implicit-value
// registry) on first use; main thread only.
[[nodiscard]] const NodeTypeTable& getNodeTypeTable();
// Frees the table; a later getNodeTypeTable builds it again.
void freeNodeTypeTable();

} // namespace kx
