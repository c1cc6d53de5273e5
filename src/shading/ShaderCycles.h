// Cycles in a converted network: the inputs through which an output would
// come back to itself while it is evaluated.
#pragma once

#include <vector>

namespace kx {

class ReferenceChannel;
class ShaderBlock;

struct ClosingReference {
    ShaderBlock* block = nullptr;          // the block the input belongs to
    ReferenceChannel* channel = nullptr;   // the input that closes the cycle
};

// Follows, depth first from every output of `blocks` in order (each block's
// outputs in name order), what an output reads when it is evaluated, and
// answers, once each and in the order found, the reference that closes
// each cycle: the last one on the way back to an output still being
// followed. An output published from an input reads that input; a component
// output reads its parent output; a void output ("message") reads nothing;
// any other output is taken to read every input of its block. Compound,
// array and override inputs read their members; references already cut
// read nothing. Nothing is changed: the caller cuts what it is given.
[[nodiscard]] std::vector<ClosingReference> findClosingReferences(const std::vector<ShaderBlock*>& blocks);

} // namespace kx
