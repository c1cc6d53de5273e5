/*
 * Decodes image files into float texels, uploads them as GL textures and keeps one entry for each
 * key until a purge finds no slot naming it. acquireTexture is the path a drawing takes: it makes
 * the entry, lets it load itself, records the slot and returns the texture with the scale and bias
 * that undo its normalization. Two maps share the state, one from keys to entries, one from owners
 * and slots to keys, and purge compares them. Entries do not delete their GL names when destroyed,
 * so purge does it first, while a context is current.
 */
#include "hwshading/HwTextureCache.h"

#include "core/Log.h"
#include "core/StringUtils.h"
#include "core/platform/FileSystem.h"
#include "imageio/HDRReader.h"
#include "imageio/JPEGReader.h"
#include "imageio/KXIffReader.h"
#include "imageio/SimpleExrReader.h"
#include "imageio/TGAReader.h"
#include "imageio/TiffReader.h"
#include "texture/TexelTypes.h"

#include "vexa/VImage.h"
#include "vexa/VView.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <string_view>
#include <vector>

namespace kx {

namespace {

kxrHwTextureCache* g_cache = nullptr;

constexpr int kDefaultSize = 64;
// Channels whose range is at most this are stored shifted, not stretched.
constexpr float kFlatRange = 0.0001f;

// The active 3D view's context for the operations a command starts: GL work
// only after a successful beginGL, endGL only then, a refresh only when a
// view exists.
class ActiveViewGL {
public:
    ActiveViewGL() {
        VStatus status;
        view = V3dView::active3dView(&status);
        hasView = bool(status);
        current = hasView && bool(view.beginGL());
    }
    ~ActiveViewGL() { end(); }
    ActiveViewGL(const ActiveViewGL&) = delete;
    ActiveViewGL& operator=(const ActiveViewGL&) = delete;

    [[nodiscard]] bool isCurrent() const { return current; }
    // Clearing `current` lets the destructor follow an explicit end() without a second endGL.
    // hasView is kept, so refresh() still works afterwards.
    void end() {
        if (current) (void)view.endGL();
        current = false;
    }
    void refresh() {
        if (hasView) (void)view.refresh(true, true);
    }

private:
    V3dView view;
    bool hasView = false;
    bool current = false;
};

// A decoded image: width x height texels of four floats, rows as delivered.
struct TexelImage {
    int width = 0;
    int height = 0;
    std::unique_ptr<float[]> texels;
    [[nodiscard]] size_t floatCount() const { return size_t(width) * size_t(height) * 4; }
};

// Needs a current context for the size limit; if the query writes nothing, the limit stays 0 and
// the image is refused. The sizes are stored before the allocation because floatCount() reads
// them.
bool allocateTexels(const std::string& path, long long width, long long height, TexelImage& image) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (!checkTextureSize(path, width, height, maxSize)) return false;
    image.width = int(width);
    image.height = int(height);
    image.texels.reset(new (std::nothrow) float[image.floatCount()]);
    if (!image.texels) {
        printMessage(ERROR, kChannelGeneral, "Out of memory loading texture %s (%lld x %lld)", path.c_str(),
                     width, height);
        return false;
    }
    return true;
}

std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    return toLowerCase(dot == std::string::npos ? path : path.substr(dot + 1));
}

uint32_t modificationSeconds(int64_t nanoseconds) {
    int64_t seconds = nanoseconds / 1000000000;
    // Division truncates toward zero, so a negative remainder needs one second less: -1 ns belongs
    // to second -1, not to second 0 with the times just after the epoch.
    if (nanoseconds % 1000000000 < 0) --seconds;
    // The low 32 bits are what is compared.
    return uint32_t(uint64_t(seconds));
}

} // namespace

bool hasGLExtension(const char* name) {
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!extensions || !name || !*name) return false;
    // The added spaces make the match a whole word, even at either end of the list: GL_ARB_texture
    // is not found inside GL_ARB_texture_float.
    const std::string padded = std::string(" ") + extensions + " ";
    return padded.find(std::string(" ") + name + " ") != std::string::npos;
}

bool checkTextureSize(const std::string& path, long long width, long long height, long long maxSize) {
    if (width <= 0 || height <= 0) {
        printMessage(ERROR, kChannelGeneral, "Texture %s has no pixels (%lld x %lld)", path.c_str(), width,
                     height);
        return false;
    }
    if (width > maxSize || height > maxSize) {
        printMessage(ERROR, kChannelGeneral,
                     "Texture %s is %lld x %lld pixels, larger than the GL texture limit of %lld", path.c_str(),
                     width, height, maxSize);
        return false;
    }
    // A texel takes 4 x 4 = 16 bytes, so 4096 x 4096 needs 268435456. The casts to size_t rely on
    // the sign test above, since a negative side would become a huge one; the int limits matter
    // because allocateTexels narrows both sides to int.
    size_t texels = 0, bytes = 0;
    if (__builtin_mul_overflow(size_t(width), size_t(height), &texels) ||
        __builtin_mul_overflow(texels, 4 * sizeof(float), &bytes) || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max()) {
        printMessage(ERROR, kChannelGeneral, "Texture %s of %lld x %lld pixels is too large to load",
                     path.c_str(), width, height);
        return false;
    }
    return true;
}

// One cached texture. Its GL name is made with the entry and kept across
// reloads.
class kxrHwTextureCache::Entry {
public:
    Entry(std::string path, std::string r, std::string g, std::string b, std::string a, bool floatTexture)
        : path(std::move(path)), rLayer(std::move(r)), gLayer(std::move(g)), bLayer(std::move(b)),
          aLayer(std::move(a)), floatTexture(floatTexture) {
        glGenTextures(1, &texture);
    }

    // Loads the file when its modification time differs from the last
    // attempt's; true when the texture then holds an image.
    bool reload();
    void deleteTexture() {
        glDeleteTextures(1, &texture);
        texture = 0;
    }

    std::string path, rLayer, gLayer, bLayer, aLayer;
    uint32_t fileTime = 0;
    unsigned texture = 0;
    Float4 scale{1, 1, 1, 1};
    Float4 bias{0, 0, 0, 0};
    // This flag and `normalize` are both turned off by the first eight-bit image decoded, and
    // nothing turns them back on.
    bool floatTexture;
    bool normalize = true;
    // A load was tried at fileTime (a file may be dated 0).
    bool attempted = false;
    // The texture holds an image.
    bool loaded = false;

private:
    bool loadImage(TexelImage& image);
    bool loadWithHostImage(TexelImage& image);
    void normalizeTexels(TexelImage& image);
};

// A false return does not mean the texture is empty: if the time cannot be read or a changed file
// cannot be decoded, `loaded` and the old image remain. Only a failed upload clears `loaded`.
bool kxrHwTextureCache::Entry::reload() {
    int64_t nanoseconds = 0;
    if (!platform::lastWriteTime(path, nanoseconds)) return false;
    const uint32_t time = modificationSeconds(nanoseconds);
    if (attempted && time == fileTime) return loaded;
    // Set before decoding, so an undecodable file is skipped until it changes.
    fileTime = time;
    attempted = true;

    TexelImage image;
    if (!loadImage(image)) return false;
    // Normalizing waits until decoding has succeeded, so a failed decode leaves scale and bias
    // matching the image still in the texture. Stretching to 0..1 also lets values above 1 survive
    // a GL_RGBA texture, which clamps, when float textures are not available.
    if (normalize) {
        normalizeTexels(image);
    } else {
        scale = {1, 1, 1, 1};
        bias = {0, 0, 0, 0};
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // The minification filter needs the complete mip chain built here; with level 0 alone the
    // texture would be incomplete. A reload replaces the image under the name that drawings
    // already use.
    const GLint error = gluBuild2DMipmaps(GL_TEXTURE_2D, floatTexture ? GL_RGBA16F_ARB : GL_RGBA, image.width,
                                          image.height, GL_RGBA, GL_FLOAT, image.texels.get());
    if (error != 0) {
        printMessage(ERROR, kChannelGeneral, "Cannot upload texture %s: %s", path.c_str(),
                     reinterpret_cast<const char*>(gluErrorString(GLenum(error))));
        loaded = false;
        return false;
    }
    loaded = true;
    return true;
}

// The extension alone picks the reader. An unknown extension or a reader that leaves `ok` false
// falls back to the host's image loading; a reader that opened but cannot deliver its pixels ends
// the load.
bool kxrHwTextureCache::Entry::loadImage(TexelImage& image) {
    const std::string extension = extensionOf(path);
    int bitsPerChannel = 8;
    bool ok = false, grayscale = false, alpha = false;
    std::unique_ptr<ImageReader> reader;
    if (extension == "tga") {
        reader = std::make_unique<TGAReader>(path, ok, bitsPerChannel, grayscale, alpha);
    } else if (extension == "jpg" || extension == "jpeg") {
        reader = std::make_unique<JPEGReader>(path, ok);
        bitsPerChannel = 8;
    } else if (extension == "iff") {
        reader = std::make_unique<KXIffReader>(path, ok, bitsPerChannel, grayscale, alpha);
    } else if (extension == "tif" || extension == "tiff") {
        reader = std::make_unique<TiffReader>(path, ok, bitsPerChannel, grayscale, alpha);
    } else if (extension == "hdr") {
        reader = std::make_unique<HDRReader>(path, ok);
        bitsPerChannel = 16;
    } else if (extension == "exr") {
        reader = std::make_unique<SimpleExrReader>(path, ok, bitsPerChannel, grayscale, alpha, rLayer, gLayer,
                                                   bLayer, aLayer);
    }

    bool eightBit = true;
    if (reader && ok) {
        if (!allocateTexels(path, reader->getWidth(), reader->getHeight(), image)) return false;
        const ColorSerializerT<float, 4> serializer;
        if (!reader->getPixels(Vec2<int>(0, 0), Vec2<int>(image.width - 1, image.height - 1), image.texels.get(),
                               serializer))
            return false;
        eightBit = bitsPerChannel == 8;
    } else {
        reader.reset();
        if (!loadWithHostImage(image)) return false;
    }
    // Only a decoded image settles the entry's kind: a reader that failed
    // to open a float file says nothing about the file once it is mended.
    if (eightBit) floatTexture = normalize = false;
    return true;
}

// Host pixels are read as four bytes each, in step with floatCount(); byte 51 becomes 0.2 and 255
// becomes 1.
bool kxrHwTextureCache::Entry::loadWithHostImage(TexelImage& image) {
    VImage host;
    if (!host.readFromFile(VString(path), VImage::kByte)) return false;
    unsigned width = 0, height = 0;
    const unsigned char* bytes = host.pixels();
    if (!host.getSize(width, height) || !bytes) return false;
    if (!allocateTexels(path, width, height, image)) return false;
    constexpr float kInverse255 = 1.0f / 255.0f;
    const size_t count = image.floatCount();
    for (size_t i = 0; i < count; ++i) image.texels[i] = float(bytes[i]) * kInverse255;
    return true;
}

// Maps each channel's own range to 0..1 and keeps the inverse in scale and bias. With values from
// 2 to 6 the scale is 4 and the bias -0.5: 3 is stored as 3 / 4 - 0.5 = 0.25 and read back as
// (0.25 + 0.5) * 4 = 3. At least one texel must exist, which allocateTexels ensures by refusing
// sides of 0.
void kxrHwTextureCache::Entry::normalizeTexels(TexelImage& image) {
    float* texels = image.texels.get();
    const size_t count = image.floatCount();
    Float4 low{texels[0], texels[1], texels[2], texels[3]};
    Float4 high = low;
    for (size_t i = 4; i < count; i += 4) {
        for (int c = 0; c < 4; ++c) {
            low[c] = std::min(low[c], texels[i + size_t(c)]);
            high[c] = std::max(high[c], texels[i + size_t(c)]);
        }
    }
    for (int c = 0; c < 4; ++c) {
        const float range = high[c] - low[c];
        if (range > kFlatRange) {
            scale[c] = range;
            bias[c] = -low[c] / range;
        } else {
            // A flat channel (a constant alpha, a 1 x 1 image) is shifted by
            // its minimum, which (t - bias) * scale undoes with scale 1;
            // stretching its tiny range would read back as 0.
            scale[c] = 1;
            // For a constant alpha of 1 the bias is -1: it is stored as 0 and read back as (0 + 1)
            // * 1 = 1.
            bias[c] = -low[c];
        }
        const float s = scale[c], b = bias[c];
        for (size_t i = size_t(c); i < count; i += 4) texels[i] = texels[i] / s + b;
    }
}

kxrHwTextureCache::kxrHwTextureCache() = default;

// With the owners cleared first, purge finds no key referenced and removes every entry. Without a
// context the entries are still freed, but their GL names are not deleted.
kxrHwTextureCache::~kxrHwTextureCache() {
    ActiveViewGL gl;
    if (gl.isCurrent() && defaultCreated) glDeleteTextures(1, &defaultTextureName);
    owners.clear();
    purge(gl.isCurrent());
}

kxrHwTextureCache& kxrHwTextureCache::instance() {
    if (!g_cache) g_cache = new kxrHwTextureCache();
    return *g_cache;
}

void kxrHwTextureCache::destroyInstance() {
    delete g_cache;
    g_cache = nullptr;
}

// With no layer names the key is the path and four bars, as in "a.exr||||". Different layers of
// one file are separate entries.
std::string kxrHwTextureCache::makeKey(const std::string& path, const std::string& rLayer,
                                       const std::string& gLayer, const std::string& bLayer,
                                       const std::string& aLayer) {
    return path + "|" + rLayer + "|" + gLayer + "|" + bLayer + "|" + aLayer;
}

void kxrHwTextureCache::decideFloatTextures() {
    // Tests whether a decision was made, not its outcome: a stored false also returns here.
    if (floatTextures) return;
    // No extension string means no current context: decide later.
    if (!glGetString(GL_EXTENSIONS)) return;
    floatTextures = hasGLExtension("GL_ARB_texture_float");
}

void kxrHwTextureCache::defaultTexture(unsigned& texture) {
    decideFloatTextures();
    if (!defaultCreated) {
        const std::vector<unsigned char> zeros(size_t(kDefaultSize) * kDefaultSize * 4, 0);
        glGenTextures(1, &defaultTextureName);
        glBindTexture(GL_TEXTURE_2D, defaultTextureName);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Only level 0 is uploaded, so the filter must not ask for mip levels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kDefaultSize, kDefaultSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     zeros.data());
        defaultCreated = true;
    }
    texture = defaultTextureName;
}

bool kxrHwTextureCache::acquireTexture(uint32_t owner, const std::string& slot, const std::string& path,
                                       const std::string& rLayer, const std::string& gLayer,
                                       const std::string& bLayer, const std::string& aLayer, unsigned& texture,
                                       Float4& scale, Float4& bias) {
    if (path.empty()) return false;
    decideFloatTextures();
    const std::string key = makeKey(path, rLayer, gLayer, bLayer, aLayer);
    std::map<std::string, std::string>& slots = owners[owner];
    const auto previous = slots.find(slot);
    const bool changed = previous != slots.end() && previous->second != key;

    auto found = textures.find(key);
    if (found == textures.end()) {
        auto entry = std::make_unique<Entry>(path, rLayer, gLayer, bLayer, aLayer, floatTextures.value_or(false));
        found = textures.emplace(key, std::move(entry)).first;
        // A failed first load keeps the entry without a slot: the next
        // purge removes it.
        if (!found->second->reload()) return false;
    } else if (!found->second->loaded) {
        // Its texture holds no image; the caller shows the default one.
        return false;
    }
    // The slot must be written before purging: a new entry may have no other slot yet, so the
    // purge would delete it and leave `found` dangling. Erasing other map entries leaves `found`
    // valid.
    slots[slot] = key;
    if (changed) purgeUnused();

    const Entry& entry = *found->second;
    texture = entry.texture;
    scale = entry.scale;
    bias = entry.bias;
    return true;
}

void kxrHwTextureCache::purge(bool withGL) {
    // The views point into the key strings held by `owners`, so that map must not change until the
    // loop is done.
    std::set<std::string_view> referenced;
    for (const auto& [owner, slots] : owners)
        for (const auto& [slot, key] : slots) referenced.insert(key);
    for (auto it = textures.begin(); it != textures.end();) {
        if (referenced.count(it->first)) {
            ++it;
            continue;
        }
        if (withGL) it->second->deleteTexture();
        it = textures.erase(it);
    }
}

void kxrHwTextureCache::purgeUnused() { purge(true); }

void kxrHwTextureCache::releaseOwner(uint32_t owner) {
    owners.erase(owner);
    purgeUnused();
}

void kxrHwTextureCache::forgetOwner(uint32_t owner, bool purge) {
    if (!g_cache) return;
    g_cache->owners.erase(owner);
    if (purge) g_cache->purgeUnused();
}

// True means that the entry was found, even when its reload failed. The context is ended before
// the refresh, which runs whenever a view exists. The texture name stays the same, but a new scale
// and bias reach a shader only at its next acquireTexture.
bool kxrHwTextureCache::updateTexture(const std::string& path, const std::string& rLayer,
                                      const std::string& gLayer, const std::string& bLayer,
                                      const std::string& aLayer) {
    ActiveViewGL gl;
    bool found = false;
    if (gl.isCurrent()) {
        decideFloatTextures();
        auto it = textures.find(makeKey(path, rLayer, gLayer, bLayer, aLayer));
        if (it != textures.end()) {
            (void)it->second->reload();
            found = true;
        }
    }
    gl.end();
    gl.refresh();
    return found;
}

bool kxrHwTextureCache::updateAll() {
    ActiveViewGL gl;
    if (gl.isCurrent()) {
        decideFloatTextures();
        for (auto& [key, entry] : textures) (void)entry->reload();
    }
    gl.end();
    gl.refresh();
    return true;
}

// Without a context both maps are kept, because dropping the entries then would lose the GL names
// that still have to be deleted.
bool kxrHwTextureCache::clear() {
    ActiveViewGL gl;
    if (gl.isCurrent()) {
        owners.clear();
        purgeUnused();
    }
    return true;
}

} // namespace kx
