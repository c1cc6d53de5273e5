// What the shader converter and the scene translator need of a UV-chooser
// block, so that this library links no texture converter.
#pragma once

namespace kx {

class Scene;

// Implemented by the block of code 102.
class UVChooserInterface {
public:
    virtual ~UVChooserInterface() = default;
    // Resolves the UV set named for each linked shape against the finished
    // scene; main thread, once per translation, after post-linking.
    virtual void resolveUVSets(const Scene& scene) = 0;
};

} // namespace kx
