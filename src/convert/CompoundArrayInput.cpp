#include "convert/CompoundArrayInput.h"

#include "shading/ShaderNode.h"
#include "shading/StructuralNodes.h"

namespace kx {

bool linkCompoundArray(const std::string& name, std::initializer_list<int32_t> members, ShaderBlock& block,
                       std::initializer_list<std::vector<ShaderNode*>*> lists) {
    ShaderType element = ShaderType::makeCompound();
    for (int32_t id : members) element.addMember(ShaderType(id));
    const auto* input = dynamic_cast<const ArrayNode*>(ShaderNode::linkInput(name, ShaderType::makeArrayOf(element), block));
    if (!input) return false;
    for (size_t i = 0; i < input->size(); ++i) {
        const auto* compound = dynamic_cast<const CompoundNode*>(input->getElement(i));
        // The type check admits only complete compounds; an element without
        // all its members is left out rather than read past its end.
        if (!compound || compound->size() < lists.size()) continue;
        size_t k = 0;
        for (std::vector<ShaderNode*>* list : lists) list->push_back(compound->getMember(k++));
    }
    return true;
}

} // namespace kx
