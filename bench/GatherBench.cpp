// The hemisphere gather's own work, without tracing: gathers driven as the
// shader context drives a final gather (direction, ray differentials,
// sample), over a made-up sky with a bright window and a few hard edges, so
// that gathers refine as they do in a render. Arguments, all optional:
//   gather [gathers per round] [rays per gather] [rounds 1..50]
// One line per round, then the min/median/max:
//   round <n> <gathers> gathers x <rays> rays <seconds> s hash <hash>
// The hash covers every direction, differential and result bit, so two
// builds can be compared for identical answers.
#include "core/MersenneTwister.h"
#include "core/Vec.h"
#include "gi/Distributor.h"
#include "gi/HemisphereGather.h"
#include "raytrace/GatherCellPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Hash {
    uint64_t value = 1469598103934665603ull;
    void add(float f) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        value = (value ^ bits) * 1099511628211ull;
    }
    void add(const kx::Vec3<float>& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
};

// Radiance seen along a world direction: a dim sky, a bright window and a
// dark band, with the hit distance growing towards the horizon.
kx::Vec3<float> sky(const kx::Vec3<float>& d, float& distance) {
    distance = 1.0f + 4.0f * (1.0f - std::fabs(d.z));
    if (d.x > 0.55f && d.z > 0.3f) return {6.0f, 5.5f, 4.0f};
    if (d.y > 0.2f && d.y < 0.35f) return {0.05f, 0.05f, 0.08f};
    return {0.3f + 0.2f * d.z, 0.35f, 0.4f + 0.3f * d.x};
}

// A unit frame around a normal drawn from `random`.
void frameOf(kx::MersenneTwister& random, kx::Vec3<float>& u, kx::Vec3<float>& v, kx::Vec3<float>& w) {
    w = vec3Normalized(kx::Vec3<float>(random.nextFloat() - 0.5f, random.nextFloat() - 0.5f, 1.0f));
    const kx::Vec3<float> helper = std::fabs(w.x) < 0.9f ? kx::Vec3<float>(1, 0, 0) : kx::Vec3<float>(0, 1, 0);
    u = vec3Normalized(vec3Cross(helper, w));
    v = vec3Cross(w, u);
}

uint64_t runGathers(int gathers, int rays, uint64_t& raysCast) {
    const kx::Distributor* distributor = kx::getDistributor(0, 3.14159265358979f, static_cast<uint32_t>(rays));
    kx::MersenneTwister random(5489u);
    kx::MersenneTwister frames(17u);
    GatherCellPool pool;
    Hash hash;
    raysCast = 0;
    for (int g = 0; g < gathers; ++g) {
        kx::HemisphereGather gather(*distributor, random, pool);
        kx::Vec3<float> u;
        kx::Vec3<float> v;
        kx::Vec3<float> w;
        frameOf(frames, u, v, w);
        gather.setFrame(u, v, w);
        const int32_t n = std::max(rays, gather.getMinimumSamples());
        for (int32_t i = 0; i < n && !gather.isFinished(); ++i) {
            const kx::Vec3<float> direction = gather.nextDirection();
            kx::Vec3<float> dDdx;
            kx::Vec3<float> dDdy;
            gather.currentDifferential(dDdx, dDdy);
            hash.add(direction);
            hash.add(dDdx);
            hash.add(dDdy);
            float distance = 0.0f;
            const kx::Vec3<float> colour = sky(direction, distance);
            gather.addSample(colour, 0.0f, distance, 0u);
            ++raysCast;
        }
        hash.add(gather.averageRadiance(false));
        hash.add(gather.occlusion(1.0f, 1.0f, true));
        kx::Vec3<float> translational;
        kx::Vec3<float> rotational;
        gather.irradianceGradients(1.0f, translational, rotational);
        hash.add(translational);
        hash.add(rotational);
        hash.add(gather.minDistance(255));
        hash.add(gather.harmonicMeanDistance());
    }
    return hash.value;
}

} // namespace

int main(int argc, char** argv) {
    const int gathers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const int rays = argc > 2 ? std::max(1, std::atoi(argv[2])) : 128;
    const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 50) : 1;
    std::vector<double> seconds;
    for (int r = 1; r <= rounds; ++r) {
        uint64_t cast = 0;
        const auto start = std::chrono::steady_clock::now();
        const uint64_t hash = runGathers(gathers, rays, cast);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds.push_back(s);
        std::printf("round %d %d gathers x %d rays (%.1f cast) %.3f s hash %016llx\n", r, gathers, rays,
                    static_cast<double>(cast) / gathers, s, static_cast<unsigned long long>(hash));
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("min %.3f median %.3f max %.3f s\n", seconds.front(), seconds[seconds.size() / 2], seconds.back());
    return 0;
}
