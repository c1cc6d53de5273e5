/*
 * Resolves a texture request in stages: the chains already loaded, then the disk cache, then an
 * image reader that feeds a mip chain built in memory, which a tiled copy from the cache may
 * replace. A newly obtained chain goes through storeChain, which enters it in the map and in a
 * list with its own mutex, and a lookup is then made over it. The separate mutex lets memory use
 * be summed while another thread is still loading a texture.
 */
#include "texture/TextureFactory.h"

#include "core/Log.h"
#include "imageio/BMPReader.h"
#include "imageio/DDSReader.h"
#include "imageio/HDRReader.h"
#include "imageio/JPEGReader.h"
#include "imageio/PNGReader.h"
#include "imageio/SimpleExrReader.h"
#include "imageio/TGAReader.h"
#include "imageio/TiffReader.h"
#include "texture/MipMapReader.h"
#include "texture/SimpleTexelBuffer.h"

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;
constexpr char kHostPrefix[] = "vexa://";

} // namespace

// Registration and lookup both pass through here, so "photo.TGA" finds the reader registered as
// "tga".
std::string lowerCaseExtension(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

TextureFactory::TextureFactory(TextureCache* cache)
    : blackTexture(std::make_unique<BlackTexture>()), cache(cache) {
    // Every extension gets a factory object of its own, even jpg and jpeg, because each registry
    // entry deletes the one it holds.
    const std::pair<const char*, IRFactory*> builtIns[] = {
        {"tga", new TGAFactory()},  {"jpeg", new JPEGFactory()},    {"jpg", new JPEGFactory()},
        {"tif", new TiffFactory()}, {"tiff", new TiffFactory()},    {"hdr", new HDRFactory()},
        {"png", new PNGFactory()},  {"exr", new SimpleExrFactory()}, {"bmp", new BMPFactory()},
        {"dds", new DDSFactory()},
    };
    // A refused factory still belongs to the caller, so it is deleted here.
    for (const auto& [extension, factory] : builtIns)
        if (!registerReader(extension, factory)) delete factory;
}

TextureFactory::~TextureFactory() {
    // Tiles must lose their memory before their levels go.
    cache.reset();
    {
        KXMutexLock hold(chainsMutex.get());
        loadedChains.clear();
    }
    // A plain delete ignores the reference count. A chain lookup releases its level zero when
    // destroyed, so it has to be gone before this runs.
    for (auto& entry : bufferMap) delete entry.second;
    bufferMap.clear();
    readerRegistry.clear();
}

void TextureFactory::splitTextureName(const std::string& name, std::string& readerName,
                                      std::string& extension) {
    // sizeof counts the terminating zero, so this is 8 - 1 = 7 characters.
    const size_t prefix = sizeof kHostPrefix - 1;
    if (name.compare(0, prefix, kHostPrefix) == 0) {
        readerName = name.substr(prefix);
        extension = "vexa";
        return;
    }
    readerName = name;
    // The last dot decides: "photo.old.png" gives "png".
    const size_t dot = name.rfind('.');
    extension = dot == std::string::npos ? name : name.substr(dot + 1);
}

bool TextureFactory::registerReader(const std::string& extension, IRFactory* factory) {
    const std::string key = lowerCaseExtension(extension);
    // Tested before the pointer is wrapped, so a refusal does not delete the caller's factory.
    if (readerRegistry.count(key)) {
        printMessage(WARNING, kChannel, "Image reader for extension %s already registered",
                     key.c_str());
        return false;
    }
    readerRegistry.emplace(key, std::unique_ptr<IRFactory>(factory));
    return true;
}

ImageReader* TextureFactory::createReader(const std::string& fileName, const std::string& s1,
                                          const std::string& s2, const std::string& s3,
                                          const std::string& s4, ImageFormatInfo& info) {
    std::string readerName, extension;
    splitTextureName(fileName, readerName, extension);
    extension = lowerCaseExtension(extension);
    const auto found = readerRegistry.find(extension);
    if (found == readerRegistry.end()) {
        printMessage(WARNING, kChannel, "No image reader for extension %s registered",
                     extension.c_str());
        return nullptr;
    }
    // The factory receives the name without the host prefix. Its result may be null, which
    // createTexture checks.
    return found->second->createReader(readerName, s1, s2, s3, s4, info);
}

// Must be called with the factory mutex held and the key absent from the map: emplace would keep
// an existing entry, and the new chain would then be in the list but not in the map. The retain is
// the factory's own reference, held apart from those of the lookups.
void TextureFactory::storeChain(const std::pair<std::string, std::string>& key, TexelBuffer* chain) {
    chain->retain();
    bufferMap.emplace(key, chain);
    KXMutexLock hold(chainsMutex.get());
    loadedChains.push_back(chain);
}

KXTexture* TextureFactory::createTexture(const std::string& fileName, int kind,
                                         const std::string& s1, const std::string& s2,
                                         const std::string& s3, const std::string& s4,
                                         bool isMovie) {
    // Held through decoding, mip building and cache writing, so a second thread asking for the
    // same texture waits and then finds it in the map.
    KXMutexLock hold(mutex.get());
    // With s1 = "a" and the others empty this is "|a|||"; empty options keep their bars, so an
    // option cannot shift into another's place.
    const std::string options = "|" + s1 + "|" + s2 + "|" + s3 + "|" + s4;
    const auto key = std::make_pair(fileName, options);
    if (const auto found = bufferMap.find(key); found != bufferMap.end())
        return createLookup(found->second, kind);

    const TextureCacheKey cacheKey{fileName, options};
    if (cache) {
        // A hit ends the request before an image reader is created, so the source image is not
        // decoded.
        if (TexelBuffer* chain = cache->findCachedTexture(cacheKey)) {
            storeChain(key, chain);
            return createLookup(chain, kind);
        }
    }

    ImageFormatInfo info;
    info.bitsPerChannel = 8;
    info.grayscale = false;
    info.alpha = false;
    info.isMovie = isMovie;
    ImageReader* reader = createReader(fileName, s1, s2, s3, s4, info);
    // The failure is not recorded, so a later request for the same name tries again.
    if (!reader) return nullptr;
    printMessage(DEBUG, kChannel, "Creating texture from %s with %dx%d, %d bpc, %s and %s",
                 fileName.c_str(), reader->getWidth(), reader->getHeight(), info.bitsPerChannel,
                 info.grayscale ? "grayscale" : "color", info.alpha ? "alpha" : "no alpha");

    SimpleTexelBufferBase* top =
        createSimpleTexelBuffer(info.bitsPerChannel, info.grayscale, info.alpha, reader);
    // The mip chain, each level ((w + 1) / 2) x ((h + 1) / 2), down to 1 x 1.
    for (SimpleTexelBufferBase* level = top; level->getSize().x > 1 || level->getSize().y > 1;) {
        // Each level reads from the one before it. A 6 x 3 image gives 3 x 2, 2 x 1 and 1 x 1;
        // rounding up keeps a side from reaching 0 and matches the level sizes of the cache file.
        SimpleTexelBufferBase* next = createSimpleTexelBuffer(info.bitsPerChannel, info.grayscale,
                                                              info.alpha, new MipMapReader(level));
        level->setNextLevel(next);
        level = next;
    }

    // Stays the in-memory chain unless the cache supplies a tiled one, so each failure below costs
    // a warning and not the texture.
    TexelBuffer* chain = top;
    if (cache && cache->isEnabled()) {
        // A cache file made from a failed decode would serve the damage to
        // every later render without a word, and a source replaced under the
        // same time would never be read again.
        if (!top->loadWhole()) {
            printMessage(WARNING, kChannel, "Texture %s was not read whole, it is not cached",
                         fileName.c_str());
        } else if (TexelBuffer* tiled = cache->cacheTexture(cacheKey, top)) {
            // The tiled chain reads from the cache file, and nothing has stored or retained the
            // in-memory one yet, so it can go.
            delete top;
            chain = tiled;
        } else if (cache->isReadOnly()) {
            printMessage(WARNING, kChannel,
                         "Read only cache can't find/use texture for file %s, falling back",
                         fileName.c_str());
        } else {
            printMessage(WARNING, kChannel, "Failed to load cached texture for file %s",
                         fileName.c_str());
        }
    }
    // Stored after the choice is final, so the map cannot hold a chain that was just deleted.
    storeChain(key, chain);
    return createLookup(chain, kind);
}

// Touches no factory state and takes no lock. kLookupMipMap has no case of its own and reaches the
// default, as unknown kinds do.
KXTexture* TextureFactory::createLookup(TexelBuffer* levelZero, int kind) {
    switch (kind) {
    case kLookupSimple: return new SimpleTexture(levelZero);
    case kLookupEWA: return new EWATexture(levelZero);
    case kLookupAniso: return new AnisoTexture(levelZero);
    case kLookupPrepassMipMap: return new PrepassMipMapTexture(levelZero);
    default: return new MipMapTexture(levelZero);
    }
}

// Takes the list's mutex and not the factory's, so it does not wait for a load in progress; a
// chain still being built is not counted until storeChain adds it.
uint64_t TextureFactory::getMemoryUsage() const {
    KXMutexLock hold(chainsMutex.get());
    uint64_t total = 0;
    for (const TexelBuffer* chain : loadedChains) total += chain->getMemoryUsage();
    return total;
}

} // namespace kx
