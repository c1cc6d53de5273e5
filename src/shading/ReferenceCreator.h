// How reference channels find the blocks they name.
#pragma once

#include <string>

namespace kx {

class ShaderBlock;

// Implemented by the shader converter, which owns every block it returns.
// Called on the translating thread during the reference-creation pass.
class ReferenceCreator {
public:
    virtual ~ReferenceCreator() = default;

    // The block named `blockName`, created on first request; null when no
    // such block can be made.
    [[nodiscard]] virtual ShaderBlock* getBlock(const std::string& blockName) = 0;
};

} // namespace kx
