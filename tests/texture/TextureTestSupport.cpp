/*
 * Builds a chain of texel buffers down to 1 x 1, in which each coarser level draws its pixels from
 * the level before it.
 */
#include "TextureTestSupport.h"

#include "texture/MipMapReader.h"

namespace texturetest {

kx::SimpleTexelBufferBase* makeMipChain(int w, int h, const Pattern& pattern, int bits, bool grey,
                                        bool alpha) {
    auto* top = kx::createSimpleTexelBuffer(bits, grey, alpha, new PatternReader(w, h, pattern));
    // A 1 x 1 top skips the loop and stays a chain of one.
    for (kx::SimpleTexelBufferBase* level = top; level->getSize().x > 1 || level->getSize().y > 1;) {
        auto* next = kx::createSimpleTexelBuffer(bits, grey, alpha, new kx::MipMapReader(level));
        level->setNextLevel(next);
        level = next;
    }
    return top;
}

} // namespace texturetest
