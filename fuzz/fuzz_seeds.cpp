// Writes small seed inputs for the cache, tokenizer and script harnesses
// into <folder>/<harness>/, made by our own writers where there is one and
// by hand, in the writer's layout, otherwise (the texture-cache harness
// starts from the tiled OpenEXR seeds of nimbal_image_seeds; depth maps
// and path-tracer caches need a traced scene to be written, so theirs are
// laid out by hand). Usage: nimbal_fuzz_seeds <folder>
#include "gi/IrradianceCache.h"
#include "gi/RadianceCache.h"
#include "gi/SampleCacheLi.h"
#include "photon/DynamicPhotonGrid.h"
#include "photon/PhotonGrid.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

template <class Sample>
Sample& add(kx::PointCloud& cloud, float x) {
    auto* sample = static_cast<Sample*>(cloud.getSampleFactory().createSample());
    sample->position = kx::Vec3<float>(x, 0.5f * x, 1.0f);
    cloud.insert(sample);
    return *sample;
}

bool photonSeeds(const std::string& dir) {
    kx::PhotonPointCloud cloud;
    for (int i = 0; i < 4; ++i) {
        auto& p = add<kx::PhotonPointSample>(cloud, 0.25f * float(i));
        p.normal = kx::Vec3<float>(0, 0, 1);
        p.incident = kx::Vec3<float>(0, 0.6f, -0.8f);
        p.flux = kx::Vec3<float>(1, 0.5f, 0.25f);
    }
    return kx::writePointCloudFile(dir + "/photons.pc", cloud);
}

bool sampleCacheSeeds(const std::string& dir) {
    kx::IrradianceCache irradiance;
    for (int i = 0; i < 3; ++i) {
        auto& s = add<kx::IrradianceSample>(irradiance, float(i));
        s.normal = s.facenormal = kx::Vec3<float>(0, 1, 0);
        s.irradiance = kx::Vec3<float>(0.5f, 0.5f, 0.5f);
        s.radius = 0.5f;
        s.depth = 1;
        s.occlusion = 0.25f;
        s.groupid = 0;
    }
    kx::RadianceCache radiance;
    for (int i = 0; i < 2; ++i) {
        auto& s = add<kx::RadianceSample>(radiance, float(i));
        s.normal = s.facenormal = kx::Vec3<float>(0, 0, 1);
        s.radius = 1.0f;
    }
    return kx::writeCacheFile(dir + "/a.irradiance", irradiance) && kx::writeCacheFile(dir + "/a.radiance", radiance);
}

// Little-endian fields in file order.
struct Bytes {
    std::string text;
    Bytes& raw(const void* p, size_t n) {
        text.append(static_cast<const char*>(p), n);
        return *this;
    }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& vec(float x, float y, float z) {
        const float v[3] = {x, y, z};
        return raw(v, sizeof v);
    }
};

// A 2 x 1 x 1 photon grid, one node in its first cell; a 1 x 1 x 1
// dynamic map of one item with one photon. Both written by hand in the
// layout the maps' own writers use.
bool photonGridSeeds(const std::string& root) {
    Bytes grid;
    grid.raw(kx::PhotonGrid::kFileTag, kx::PhotonGrid::kFileTagBytes).vec(-1, -1, -1).vec(1, 1, 1);
    grid.i32(2).i32(1).i32(1).i32(3).i32(0);
    const float luminance = 1.0f;
    grid.raw(&luminance, 4);
    grid.i32(1).i32(3).vec(0, 0, 1).vec(1, 1, 1).vec(0.5f, 0.5f, 0.5f);
    grid.i32(0);
    Bytes dynamic;
    dynamic.raw(kx::DynamicPhotonGrid::kFileTag, kx::DynamicPhotonGrid::kFileTagBytes).vec(-1, -1, -1).vec(1, 1, 1);
    dynamic.i32(1).i32(1).i32(1).i32(1).i32(2).i32(4).i32(0).i32(0);
    dynamic.i32(1).i32(1).vec(0, 0, 1);
    dynamic.vec(1, 1, 1).vec(0, 0, -1).vec(0, 0, 1).vec(0, 0, 0);
    return writeText(root + "/photon_grid/a.pmap", grid.text) &&
           writeText(root + "/dynamic_photon_grid/a.dmap", dynamic.text);
}

// One map of each kind: 2 x 2 tiles of 4 x 4 depths, the first tile of
// each grid rendered (the omnidirectional map holds two grids).
bool depthMapSeeds(const std::string& dir) {
    bool ok = true;
    for (uint8_t kind = 0; kind < 3; ++kind) {
        Bytes map;
        map.raw("KXR depthmap", 12).raw(&kind, 1).i32(2).i32(4);
        for (int grid = 0; grid < (kind == 2 ? 2 : 1); ++grid)
            for (int tile = 0; tile < 4; ++tile) {
                const uint8_t present = tile == 0 ? 1 : 0;
                map.raw(&present, 1);
                if (!present) continue;
                for (int i = 0; i < 16; ++i) {
                    const float depth = 1.0f + 0.125f * float(i);
                    map.raw(&depth, 4);
                }
            }
        ok &= writeText(dir + "/kind" + std::to_string(kind) + ".kxd", map.text);
    }
    return ok;
}

// An empty cache and one of a single point in one leaf.
bool pathTracerCacheSeeds(const std::string& dir) {
    const uint8_t noIrradiance = 0;
    Bytes empty;
    empty.raw("KXR brenvoscade pathtracercache", 31).i32(1).vec(0, 0, 0).vec(0, 0, 0).raw(&noIrradiance, 1);
    empty.i32(0).i32(0);
    Bytes one;
    one.raw("KXR brenvoscade pathtracercache", 31).i32(1).vec(0.25f, 0.5f, 0).vec(0.25f, 0.5f, 0);
    one.raw(&noIrradiance, 1).i32(1).vec(0.25f, 0.5f, 0).vec(0, 0, 1).vec(1, 2, 3).i32(1);
    const uint32_t leaf = 0xFFFFFFFBu;
    const float split = 0.0f;
    one.i32(1).raw(&leaf, 4).i32(0).i32(1).raw(&split, 4);
    return writeText(dir + "/empty.ptc", empty.text) && writeText(dir + "/one.ptc", one.text);
}

const char kIesProfile[] = "IESNA:LM-63-1995\n[TEST] seed\nTILT=NONE\n1 1000 1 3 1 1 2 0.1 0.1 0\n1 1 50\n"
                           "0 45 90\n0\n100 80.5 -2e1\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string root = argv[1];
    for (const char* d : {"photon_grid", "dynamic_photon_grid", "photon_kdtree", "sample_cache", "tokenizer",
                          "lua_bake", "host_vel", "host_scene", "depthmap", "pathtracer_cache", "ies"})
        fs::create_directories(root + "/" + d);
    bool ok = photonSeeds(root + "/photon_kdtree");
    ok &= photonGridSeeds(root);
    ok &= sampleCacheSeeds(root + "/sample_cache");
    ok &= depthMapSeeds(root + "/depthmap");
    ok &= pathTracerCacheSeeds(root + "/pathtracer_cache");
    ok &= writeText(root + "/ies/profile.ies", kIesProfile);
    // The first byte chooses the tokenizer's reading plan.
    ok &= writeText(root + "/tokenizer/ies.txt", std::string("\x01") + kIesProfile);
    ok &= writeText(root + "/tokenizer/words.txt", "\x03 word, 12; \"quoted text\" -3.5E+2 ( [ { } ] ) # %\n");
    ok &= writeText(root + "/lua_bake/setup.lua",
                    "function setup()\n  bset(\"gather.minsamples\", 16)\n  bset(\"output.size\", 3)\nend\n"
                    "function bake()\n  local v = vec3(1, 2, 3)\n  return {v.x, v.y, math.sqrt(v.z)}\nend\n");
    ok &= writeText(root + "/lua_bake/loops.lua",
                    "local t = {}\nfor i = 1, 10 do t[i] = i * i end\nwhile false do end\n"
                    "function basis() return {1, 0, 0} end\n");
    const std::string vel =
        "createNode transform -n box;\nsetAttr box.translate 1 2 3;\n"
        "createNode mesh -n boxShape -p box;\nstring $all[] = `ls`;\n"
        "if (size($all) > 0) { print($all[0]); } else { print(\"none\"); }\n"
        "int $i;\nfor ($i = 0; $i < 3; $i++) { setAttr box.rotateY ($i * 10); }\n";
    ok &= writeText(root + "/host_vel/nodes.vel", vel);
    ok &= writeText(root + "/host_scene/nodes.vel", vel);
    ok &= writeText(root + "/host_scene/render.vel",
                    "setAttr defaultResolution.width 32;\nsetAttr defaultResolution.height 24;\n"
                    "createNode transform -n cam;\ncreateNode camera -n camShape -p cam;\n"
                    "createNode pointLight -n light;\nconnectAttr box.message light.message;\n");
    return ok ? 0 : 1;
}
