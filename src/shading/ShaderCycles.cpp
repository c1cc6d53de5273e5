#include "shading/ShaderCycles.h"

#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"
#include "shading/StructuralNodes.h"

#include <map>
#include <set>
#include <string>
#include <utility>

namespace kx {

namespace {

// One output of one block: what the walk visits.
using Output = std::pair<ShaderBlock*, std::string>;

// What evaluating an output reads: an output of another block through the
// reference `via` of `owner`, or (`via` null) another output of its own.
struct Read {
    ShaderBlock* owner = nullptr;
    ReferenceChannel* via = nullptr;
    Output target;
};

// The reads of one output of `block`.
class ReadLister {
public:
    explicit ReadLister(ShaderBlock& block) : block(block) {}

    std::vector<Read> ofOutput(const std::string& name) {
        const ShaderNode* node = block.getOutputNode(name);
        if (!node || dynamic_cast<const VoidNode*>(node)) return {};
        if (const auto* published = dynamic_cast<const PropagationNode*>(node)) {
            ofChannel(block.getChannel(published->getInputName()));
        } else if (!ofComponent<Color>(*node) && !ofComponent<Vec3<float>>(*node) && !ofComponent<Vec2<float>>(*node)) {
            for (ShaderChannel* channel : block.getChannels()) ofChannel(channel);
        }
        return std::move(reads);
    }

private:
    template <typename T>
    bool ofComponent(const ShaderNode& node) {
        const auto* component = dynamic_cast<const ChildReferenceNode<T>*>(&node);
        if (!component) return false;
        reads.push_back({&block, nullptr, {&block, component->getParentOutputName()}});
        return true;
    }

    template <typename T>
    bool ofOverride(ShaderChannel& channel) {
        const auto* override = dynamic_cast<const OverrideChannel<T>*>(&channel);
        if (!override) return false;
        ofChannel(block.getChannel(override->getBaseName()));
        ofChannel(block.getChannel(override->getOverrideName()));
        return true;
    }

    void ofChannel(ShaderChannel* channel) {
        if (!channel || !seen.insert(channel).second) return;
        if (auto* reference = dynamic_cast<ReferenceChannel*>(channel)) {
            if (ShaderBlock* source = reference->foundBlock())
                reads.push_back({&block, reference, {source, reference->getOutputName()}});
            return;
        }
        if (const auto* group = dynamic_cast<const ChannelGroup*>(channel)) {
            for (ShaderChannel* member : group->getMembers()) ofChannel(member);
            return;
        }
        if (ofOverride<Color>(*channel) || ofOverride<Vec3<float>>(*channel) || ofOverride<Vec2<float>>(*channel))
            return;
        if (dynamic_cast<const ConstantChannel*>(channel) || dynamic_cast<const ImplicitChannel*>(channel)) return;
        // A kind of its own (the normal proxy) may read any input.
        for (ShaderChannel* other : block.getChannels()) ofChannel(other);
    }

    ShaderBlock& block;
    std::set<const ShaderChannel*> seen;
    std::vector<Read> reads;
};

} // namespace

// Iterative, so that a long chain of nodes costs heap, not stack.
std::vector<ClosingReference> findClosingReferences(const std::vector<ShaderBlock*>& blocks) {
    enum class State { Open, Done };
    struct Frame {
        Output output;
        ClosingReference entered; // the reference the walk came in by, if any
        std::vector<Read> reads;
        size_t next = 0;
    };
    std::map<Output, State> states;
    std::vector<Frame> path;
    std::vector<ClosingReference> closing;
    std::set<const ReferenceChannel*> reported;

    const auto enter = [&](const Output& output, ClosingReference entered) {
        states[output] = State::Open;
        path.push_back({output, entered, ReadLister(*output.first).ofOutput(output.second)});
    };
    for (ShaderBlock* block : blocks) {
        for (const std::string& name : block->getOutputNames()) {
            const Output root{block, name};
            if (states.count(root) != 0) continue;
            enter(root, {});
            while (!path.empty()) {
                Frame& top = path.back();
                if (top.next == top.reads.size()) {
                    states[top.output] = State::Done;
                    path.pop_back();
                    continue;
                }
                const Read read = top.reads[top.next++];
                if (read.via && reported.count(read.via) != 0) continue;
                const auto state = states.find(read.target);
                if (state == states.end()) {
                    enter(read.target, {read.owner, read.via});
                    continue;
                }
                if (state->second == State::Done) continue;
                // Back at an output still being followed: the last reference
                // on the way round closes the cycle.
                ClosingReference last{read.owner, read.via};
                for (size_t i = path.size(); !last.channel && i-- > 0 && path[i].output != read.target;)
                    last = path[i].entered;
                if (last.channel && reported.insert(last.channel).second) closing.push_back(last);
            }
        }
    }
    return closing;
}

} // namespace kx
