// The bakes' passes by name: bake components to render passes, the layers
// of a baked image back to their passes, and a frame layer's channel names.
#pragma once

#include <string>
#include <vector>

namespace kx {

class GatherEventHandler;
class Layer;
class RenderComponentsBase;
class RenderPassTable;
class Scene;

// The pass of every component switched on ("beauty", "tpIllumination", ...
// "tpRefractions", in that order), then one replace-shader pass per custom
// pass, under the shader's name, replacing an entry of that name. A custom
// shader the scene's material converter does not know is skipped with a
// WARNING naming it; gather callbacks its conversion registers go to the
// handler's global set.
void addComponentPasses(const RenderComponentsBase& components, RenderPassTable& passes, Scene& scene,
                        GatherEventHandler& gatherHandler);

// The same for a bake's outputs; without any pass: WARNINGs "No output
// specified" and "Full shading will be used", and the pass "beauty". False,
// with an ERROR, when custom passes were asked for and none could be made.
[[nodiscard]] bool addBakeOutputPasses(const RenderComponentsBase& components, RenderPassTable& passes, Scene& scene,
                         GatherEventHandler& gatherHandler);

// The pass number of a baked layer name ("tpPtm3" is 18); 10, the custom
// pass, for any name the table does not hold.
[[nodiscard]] int passLayerNumber(const std::string& layerName);

// Appends the channel names of `layer`: R, G, B, A for the colour layer
// "beauty", N.R ... N.A for any other colour layer N, N0 ... N(k-1) for a
// custom-float layer of k channels, nothing for other layers.
void layerChannelNames(const Layer& layer, std::vector<std::string>& names);

} // namespace kx
