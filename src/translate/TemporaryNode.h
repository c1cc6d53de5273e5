// A host node this code made for the length of one step, deleted when the
// holder goes, whichever way the step ends.
#pragma once

#include <vexa/VGlobal.h>
#include <vexa/VNodes.h>

#include <utility>

namespace kx {

class TemporaryNode {
public:
    TemporaryNode() = default;
    explicit TemporaryNode(VObject node) : node(std::move(node)) {}
    ~TemporaryNode() {
        if (!node.isNull()) (void)VGlobal::deleteNode(node);
    }
    TemporaryNode(const TemporaryNode&) = delete;
    TemporaryNode& operator=(const TemporaryNode&) = delete;

    [[nodiscard]] const VObject& get() const { return node; }

private:
    VObject node;
};

} // namespace kx
