// Texture lookups against OpenImageIO's TextureSystem on the same image
// (the 1024 x 1024 RGBA checker of TextureBench) and the same walk of
// lookups: nearest, trilinear, anisotropic and elliptical (against its
// anisotropic filter), footprints of 1 and 16 texels, ours in memory and
// through the texture cache. Millions of lookups per second, minimum /
// median / maximum of five alternating rounds, on one thread, and the
// cached trilinear lookups on all threads.
#include "../tests/core/ScratchDirectory.h"
#include "CheckerTexture.h"
#include "CompareTiming.h"

#include "texture/TextureCache.h"
#include "texture/TextureFactory.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/texture.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kSize = kx::bench::kCheckerSize;
// Each thread does this many lookups in one round, so a one-thread round counts as 0.4 million and
// a run on n threads as n times that.
constexpr int kLookups = 400000;
constexpr int kRounds = 5;

// Our side of the comparison. An empty directory leaves the cache pointer null, which gives the
// in-memory variant; any other string is passed on unchanged, so the caller must append the
// trailing slash itself.
struct Ours {
    explicit Ours(const std::string& cacheDirectory) {
        kx::TextureCache* cache = nullptr;
        if (!cacheDirectory.empty()) cache = new kx::TextureCache(true, false, 100000000, 1, 32, 3, cacheDirectory);
        factory = std::make_unique<kx::TextureFactory>(cache);
        (void)factory->registerReader("checker", new kx::bench::CheckerFactory());
    }
    std::unique_ptr<kx::TextureFactory> factory;
};

// The lookup walk of TextureBench: step i's (u, v).
inline kx::Vec2<float> walk(uint32_t step) {
    // Both products may wrap at 32 bits without harm: u is the wrapped product scaled by 2^-32,
    // and 65536 divides 2^32, so v's remainder is unaffected. Step 2 gives v = (81006 - 65536) /
    // 65536, about 0.236. The point depends on the step alone, so both libraries sample the same
    // places.
    return {float(step * 2654435761u) * 0x1p-32f, float(step * 40503u % 65536u) / 65536.0f};
}

// The checker as a tiled, mip-mapped file of the other library's own making.
std::string makeTheirTexture(const std::string& directory) {
    OIIO::ImageBuf image(OIIO::ImageSpec(kSize, kSize, 4, OIIO::TypeDesc::UINT8));
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // The buffer holds 8-bit channels and setpixel takes floats, converting them as it
            // stores them.
            const kx::Color c = kx::bench::checkerTexel(x, y);
            const float pixel[4] = {c.r, c.g, c.b, c.a};
            image.setpixel(x, y, pixel);
        }
    const std::string path = directory + "/checker.tx";
    OIIO::ImageSpec config;
    config.tile_width = config.tile_height = 64;
    if (!OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, image, path, config)) {
        std::fprintf(stderr, "could not make the comparison texture\n");
        // The empty path is the failure signal that main tests before it builds anything else.
        return {};
    }
    return path;
}

// One comparison: our lookup kind beside the mip and interpolation modes set on the other side.
// `cached` selects between our two factories only, and `footprint` is in texels of level 0.
struct Row {
    const char* name;
    int kind; // ours
    OIIO::TextureOpt::MipMode mipMode;
    OIIO::TextureOpt::InterpMode interpolation;
    bool cached;
    int footprint;
};

} // namespace

int main() {
    // Declared before the factories so that it is destroyed after them; it holds the converted
    // texture and the files of our cache.
    kxtest::ScratchDirectory dir;
    const std::string theirPath = makeTheirTexture(dir.str());
    if (theirPath.empty()) return 1;
    Ours inMemory(""), cached(dir.str() + "/");

    // False asks for a private texture system, so the memory limit below applies to this instance
    // alone.
    OIIO::TextureSystem* system = OIIO::TextureSystem::create(false);
    system->attribute("max_memory_MB", 1000.0f);
    // Resolved once here, so the timed calls need no lookup by file name.
    OIIO::TextureSystem::TextureHandle* handle = system->get_texture_handle(OIIO::ustring(theirPath));

    using Opt = OIIO::TextureOpt;
    const Row rows[] = {
        {"simple 1", kx::kLookupSimple, Opt::MipModeNoMIP, Opt::InterpClosest, false, 1},
        {"mip-map 1", kx::kLookupMipMap, Opt::MipModeTrilinear, Opt::InterpBilinear, false, 1},
        {"mip-map 16", kx::kLookupMipMap, Opt::MipModeTrilinear, Opt::InterpBilinear, false, 16},
        {"aniso 1", kx::kLookupAniso, Opt::MipModeAniso, Opt::InterpBilinear, false, 1},
        {"aniso 16", kx::kLookupAniso, Opt::MipModeAniso, Opt::InterpBilinear, false, 16},
        {"EWA 1 (their aniso)", kx::kLookupEWA, Opt::MipModeAniso, Opt::InterpBilinear, false, 1},
        {"EWA 16 (their aniso)", kx::kLookupEWA, Opt::MipModeAniso, Opt::InterpBilinear, false, 16},
        {"cached mip-map 1", kx::kLookupMipMap, Opt::MipModeTrilinear, Opt::InterpBilinear, true, 1},
        {"cached mip-map 16", kx::kLookupMipMap, Opt::MipModeTrilinear, Opt::InterpBilinear, true, 16},
        {"cached EWA 1 (their aniso)", kx::kLookupEWA, Opt::MipModeAniso, Opt::InterpBilinear, true, 1},
        {"cached EWA 16 (their aniso)", kx::kLookupEWA, Opt::MipModeAniso, Opt::InterpBilinear, true, 16},
    };
    std::printf("Mlookups/s, min / median / max of %d rounds\n", kRounds);
    for (const Row& row : rows) {
        Ours& ours = row.cached ? cached : inMemory;
        std::unique_ptr<kx::KXTexture> texture(ours.factory->createTexture("image.checker", row.kind, "", "", "", "", false));
        if (!texture) return 1;
        Opt opt;
        opt.swrap = opt.twrap = Opt::WrapPeriodic;
        opt.mipmode = row.mipMode;
        opt.interpmode = row.interpolation;
        // Texels to texture coordinates: 16 texels of 1024 are 0.015625.
        const float d = float(row.footprint) / kSize;
        const auto runOurs = [&](int threads) {
            kx::bench::secondsOnThreads(threads, [&](int t) {
                kx::Color c;
                for (uint32_t i = 1; i <= uint32_t(kLookups); ++i) {
                    // Thread t starts 7919 * t steps further along the walk, so threads are at
                    // different points at any moment. The footprint is twice as wide as high,
                    // which gives the anisotropic filters something to do.
                    texture->lookup(c, walk(i + uint32_t(t) * 7919u), kx::Vec2<float>(d, 0), kx::Vec2<float>(0, d * 0.5f));
                    // The empty asm claims to read the result through memory, so the compiler
                    // cannot drop the lookup.
                    asm volatile("" : : "r"(&c) : "memory");
                }
            });
        };
        const auto runTheirs = [&](int threads) {
            kx::bench::secondsOnThreads(threads, [&](int t) {
                // Fetched inside the worker because the record belongs to the calling thread, and
                // outside the loop so its cost is not repeated per lookup.
                OIIO::TextureSystem::Perthread* perThread = system->get_perthread_info();
                float result[4];
                for (uint32_t i = 1; i <= uint32_t(kLookups); ++i) {
                    const kx::Vec2<float> uv = walk(i + uint32_t(t) * 7919u);
                    (void)system->texture(handle, perThread, opt, uv.x, uv.y, d, 0, 0, d * 0.5f, 4, result);
                    asm volatile("" : : "r"(result) : "memory");
                }
            });
        };
        // Both load what they need before timing starts.
        runOurs(1);
        runTheirs(1);
        kx::bench::compareRates(row.name, "", kLookups * 1e-6, kRounds, [&] { runOurs(1); }, [&] { runTheirs(1); });
        if (row.cached && row.kind == kx::kLookupMipMap && row.footprint == 1) {
            // hardware_concurrency may return 0 when the count is unknown; one thread is used
            // then.
            const int all = int(std::max(1u, std::thread::hardware_concurrency()));
            char label[64];
            std::snprintf(label, sizeof label, "cached mip-map 1, %d threads", all);
            // The work grows with the threads: 8 of them make 3.2 million lookups per round.
            kx::bench::compareRates(label, "", all * kLookups * 1e-6, kRounds, [&] { runOurs(all); },
                                    [&] { runTheirs(all); });
        }
    }
    OIIO::TextureSystem::destroy(system);
    return 0;
}
