// Turns image file names into textures that shading samples: a registry of
// reader factories by extension, each distinct texture loaded once as a
// mip chain (or its tiled copy from the texture cache), and a new lookup of
// the requested filter kind per request.
#pragma once

#include "core/Mutex.h"
#include "core/Wastable.h"
#include "imageio/ImageReader.h"
#include "lights/ImageSourceInterface.h"
#include "shading/KXTexture.h"
#include "texture/TexelBuffer.h"
#include "texture/TextureCache.h"
#include "texture/TextureLookups.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// Lookup kinds of createLookup.
enum TextureLookupKind : int {
    kLookupSimple = 0,
    kLookupEWA = 1,
    kLookupMipMap = 2,
    kLookupAniso = 3,
    kLookupPrepassMipMap = 4,
};

// One per translated scene (or per command that needs textures). Texel data
// is owned by the factory; lookups it hands out must not outlive it.
class TextureFactory final : public Wastable, public ImageSourceInterface {
public:
    // Takes ownership of `cache` (may be null); registers the built-in
    // readers: tga, jpeg, jpg, tif, tiff, hdr, png, exr, bmp, dds.
    explicit TextureFactory(TextureCache* cache);
    // Deletes the cache (and its tile allocator) first, then every chain,
    // whatever references lookups still hold, then the reader factories.
    ~TextureFactory() override;

    // Registers `factory` under the lower-cased extension. On true the
    // registry owns it; false (with a WARNING) when the extension is taken,
    // and the caller keeps it. Not locked: all registrations come before
    // the factory is shared.
    [[nodiscard]] bool registerReader(const std::string& extension, IRFactory* factory);
    // A new reader for the file owned by the caller, chosen by extension;
    // null (with a WARNING when no reader is registered). Not locked. Also
    // the image source of the image-based light.
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& s1,
                                            const std::string& s2, const std::string& s3,
                                            const std::string& s4, ImageFormatInfo& info) override;
    // A new lookup owned by the caller over the texture of (file, options),
    // loaded once per factory; null when no reader can open the file. An
    // image that does not decode whole is served from memory, never cached.
    // Any thread; serialised.
    [[nodiscard]] KXTexture* createTexture(const std::string& fileName, int kind,
                                           const std::string& s1, const std::string& s2,
                                           const std::string& s3, const std::string& s4,
                                           bool isMovie);
    // A new lookup over the chain starting at `levelZero`: 0 simple, 1 EWA,
    // 2 mip-map, 3 anisotropic, 4 prepass mip-map, other values mip-map.
    [[nodiscard]] static KXTexture* createLookup(TexelBuffer* levelZero, int kind);
    // Owned by the factory.
    [[nodiscard]] KXTexture* getBlackTexture() const { return blackTexture.get(); }
    // Bytes of texels loaded in memory by all chains.
    [[nodiscard]] uint64_t getMemoryUsage() const;
    [[nodiscard]] TextureCache* getCache() const { return cache.get(); }

    // "vexa://rest" gives (rest, "vexa"); otherwise (name, text after the
    // last '.', the whole name without one).
    static void splitTextureName(const std::string& name, std::string& readerName,
                                 std::string& extension);

private:
    void storeChain(const std::pair<std::string, std::string>& key, TexelBuffer* chain);

    KXMutexHolder mutex{KXMutex::create(true, true)};
    // Keyed by (file name, option string): a '|' in a file name cannot make
    // two textures share an entry.
    std::map<std::pair<std::string, std::string>, TexelBuffer*> bufferMap;
    std::unique_ptr<BlackTexture> blackTexture;
    std::unique_ptr<TextureCache> cache;
    std::vector<TexelBuffer*> loadedChains;
    KXMutexHolder chainsMutex{KXMutex::create(true, true)};
    std::map<std::string, std::unique_ptr<IRFactory>> readerRegistry;
};

// Lower case through the C locale's mapping (A to Z only).
[[nodiscard]] std::string lowerCaseExtension(const std::string& text);

} // namespace kx
