// The one OpenGL texture cache of the hardware shaders: image files decoded
// once per key (path and four layer names), uploaded as mip-mapped
// textures, handed out per owner and slot, purged when no slot refers to
// them, and reloaded when their files change.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kx {

// Whether the current GL context offers the extension `name` (a whole word
// of the extension string); false without a current context.
[[nodiscard]] bool hasGLExtension(const char* name);

// Host main thread only; takes no lock. acquireTexture, defaultTexture,
// releaseOwner and purgeUnused work in the GL context the caller made
// current (the drawing's); updateTexture, updateAll, clear and the teardown
// make the active 3D view's context current themselves and do nothing with
// GL or the maps when there is no view or its beginGL fails.
class kxrHwTextureCache {
public:
    using Float4 = std::array<float, 4>;

    // The global cache, made on the first call.
    static kxrHwTextureCache& instance();
    // Tears the global cache down (in the active view's context) and
    // deletes it; nothing when none exists. A later instance() makes a new one.
    static void destroyInstance();

    // "path|r|g|b|a".
    [[nodiscard]] static std::string makeKey(const std::string& path, const std::string& rLayer,
                                             const std::string& gLayer, const std::string& bLayer,
                                             const std::string& aLayer);

    // The 64 x 64 all-zero RGBA texture (nearest filtering, repeat), made on
    // the first call and kept until the teardown.
    void defaultTexture(unsigned& texture);

    // The texture of the key for `owner`'s `slot`, decoded and uploaded on
    // the key's first acquisition; known keys touch no file. The stored
    // texel t gives the image's value (t - bias) * scale. False, with the
    // outputs untouched and the slot keeping its previous key, for an empty
    // path or a key whose image never loaded: the caller then uses the
    // default texture. A slot changing its key purges.
    bool acquireTexture(uint32_t owner, const std::string& slot, const std::string& path,
                        const std::string& rLayer, const std::string& gLayer, const std::string& bLayer,
                        const std::string& aLayer, unsigned& texture, Float4& scale, Float4& bias);
    // Drops every slot of `owner`, then purges.
    void releaseOwner(uint32_t owner);
    // Drops every slot of `owner` in the global cache, if one exists (no
    // cache is made), and purges when `purge` (a context is current);
    // otherwise its entries go at the next purge in a context.
    static void forgetOwner(uint32_t owner, bool purge);
    // Deletes the entries no owner's slot refers to.
    void purgeUnused();

    // Reloads the key's entry when its file's modification time changed,
    // then refreshes the view. True when the entry exists and the view's
    // context could be made current.
    bool updateTexture(const std::string& path, const std::string& rLayer, const std::string& gLayer,
                       const std::string& bLayer, const std::string& aLayer);
    // Reloads, in key order, every entry whose file changed; refreshes the view.
    bool updateAll();
    // Drops every owner and entry; the default texture stays. No refresh.
    bool clear();

    // The number of entries, loaded or not.
    [[nodiscard]] size_t entryCount() const { return textures.size(); }

    ~kxrHwTextureCache();
    kxrHwTextureCache(const kxrHwTextureCache&) = delete;
    kxrHwTextureCache& operator=(const kxrHwTextureCache&) = delete;

private:
    class Entry;

    kxrHwTextureCache();
    // Float textures are decided in the first current context seen, so that
    // a cache made outside one (by a command) does not lose them.
    void decideFloatTextures();
    // Removes every entry left without a slot; GL names are deleted only
    // when a context is current (`withGL`).
    void purge(bool withGL);

    std::map<std::string, std::unique_ptr<Entry>> textures;
    std::map<uint32_t, std::map<std::string, std::string>> owners;
    unsigned defaultTextureName = 0;
    bool defaultCreated = false;
    std::optional<bool> floatTextures;
};

// Checks an image's size before its float buffer is made: false, with an
// ERROR naming `path`, when a side is not positive, exceeds `maxSize` (the
// GL limit) or the buffer of width x height x 4 floats cannot be sized.
[[nodiscard]] bool checkTextureSize(const std::string& path, long long width, long long height,
                                    long long maxSize);

} // namespace kx
