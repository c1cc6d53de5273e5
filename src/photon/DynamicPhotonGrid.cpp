/*
 * Launches photons from a sphere around the scene, bins their hits into grid cells by surface
 * normal and fits spherical-harmonic coefficients to the power they bring. Stored photons stay raw
 * records until precompute turns them into each item's own coefficients and frees them, so a save
 * has to come before it; load runs it itself. Lookups then add up neighbouring items the first
 * time an item is asked for and keep the sum for later calls. The cells are shared by all threads,
 * and one lock covers storing, lookups and the reading of what a lookup returns.
 */
#include "photon/DynamicPhotonGrid.h"

#include "core/FloatMatrix.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/MersenneTwister.h"
#include "core/Mutex.h"
#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "gi/HemisphereGather.h"
#include "photon/PhotonFiles.h"
#include "photon/PhotonGrid.h"
#include "photon/TracedPhoton.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Scene.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kInvPi = 0.31830987f;
constexpr int32_t kMaxGatherCells = 65536;

// Written as a negated comparison so that NaN bounds fail as well. A flat box, with min equal to
// max on an axis, passes.
bool boxIsUsable(const BBox& box) {
    for (int a = 0; a < 3; ++a)
        if (!(box.min[a] <= box.max[a]) || !std::isfinite(box.min[a]) || !std::isfinite(box.max[a])) return false;
    return true;
}

// Starts from an inverted box for the scene to grow. If no instance casts or receives GI it stays
// inverted, which boxIsUsable then reports.
BBox photonBounds(const Scene& scene, float start) {
    BBox box(Vec3<float>(start, start, start), Vec3<float>(-start, -start, -start));
    scene.getBounds(RenderStats::kCastsGI | RenderStats::kReceivesGI, box);
    return box;
}

// The basis values of `bands` bands in `direction`; zeros when the band
// count is out of the basis' range.
void basisAt(std::vector<float>& out, const Vec3<float>& direction, int32_t bands) {
    if (!evalSHBasisDirection(out, direction, bands, true)) out.assign(static_cast<size_t>(bands * bands), 0.0f);
}

} // namespace

// ---- emitter

void DynamicPhotonEmitter::prepare(const Scene& scene) {
    const BBox box = photonBounds(scene, 3.4028235e38f);
    if (!boxIsUsable(box)) {
        // Nothing takes part in photon tracing: a point sphere keeps launches
        // finite (the command emits nothing then anyway).
        centre = Vec3<float>(0, 0, 0);
        radius = 0.0f;
        return;
    }
    centre = box.getCenter();
    // Half the box diagonal, so the sphere passes through the corners: a 2 x 2 x 1 box has
    // diagonal 3 and radius 1.5.
    radius = 0.5f * box.getExtent().length();
}

void DynamicPhotonEmitter::emitPhoton(TracedPhoton& photon, int) {
    MersenneTwister& random = *photon.random;
    const float u1 = random.nextFloatClamped();
    const float u2 = random.nextFloatClamped();
    const float u3 = random.nextFloatClamped();
    const float u4 = random.nextFloatClamped();
    // The flight direction d is uniform over the sphere, because a uniform z with a uniform angle
    // gives equal areas equal chances. A u2 of 0.75 gives z = 0.5 and a ring radius s of about
    // 0.866.
    const float phi = kTwoPi * u1;
    const float z = 2.0f * u2 - 1.0f;
    const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const Vec3<float> d(std::cos(phi) * s, std::sin(phi) * s, z);
    Mtx4<float> rotation;
    // Turns +z onto -d, so the start point chosen below lies on the half of the sphere that d
    // points away from and the photon flies inwards.
    mtx4SetRotationBetween(rotation, Vec3<float>(0, 0, 1), -d);
    const float psi = kTwoPi * u3;
    // The square root spreads points evenly over a disc, which is then lifted onto the hemisphere:
    // u4 = 0.25 gives t = 0.5 and a height of about 0.866. Seen along d, the launches therefore
    // cover the sphere's cross-section evenly.
    const float t = std::sqrt(u4);
    const Vec3<float> local(std::cos(psi) * t, std::sin(psi) * t, std::sqrt(std::max(0.0f, 1.0f - t * t)));
    const Vec3<float> offset = mtx4TransformVector(rotation, local);
    const float p = static_cast<float>(powerParameter) * 1000.0f;
    photon.launch(PhotonDynamic, centre + offset * radius, d, Vec3<float>(p, p, p));
}

// Only the dynamic type is served; a negative total counts as zero.
uint32_t DynamicPhotonEmitter::photonCount(int type) const {
    return type == PhotonDynamic ? static_cast<uint32_t>(std::max(0, totalPhotons)) : 0u;
}

// ---- grid

DynamicPhotonGrid::DynamicPhotonGrid(int32_t capacity, int32_t gridCells, int32_t bands, int32_t gatherCells,
                                     const Vec3<float>& previewDirection)
    : PhotonMap("DynamicPhotonMap"), box(Vec3<float>(1e8f, 1e8f, 1e8f), Vec3<float>(-1e8f, -1e8f, -1e8f)),
      gridCells(gridCells), bands(std::clamp(bands, 1, kMaxBands)), coefficients(this->bands * this->bands),
      gatherCells(std::clamp(gatherCells, 1, kMaxGatherCells)), previewDirection(previewDirection),
      capacity(std::max(0, capacity)), lock(KXMutex::create(true, true)) {}

// Defined here because the unique_ptr needs the complete KXMutex type to delete it, and the header
// only declares the name.
DynamicPhotonGrid::~DynamicPhotonGrid() = default;

bool DynamicPhotonGrid::initMap(const Scene& scene, GlobalIlluminationHandler&) {
    box = photonBounds(scene, 1e8f);
    uint32_t dims[3] = {1, 1, 1};
    // Without participating geometry the grid becomes one unit cell, so cells is not left empty
    // and the code that indexes it still works.
    if (!boxIsUsable(box))
        box = BBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
    else
        photonGridDimensions(box.getExtent(), gridCells, dims[0], dims[1], dims[2]);
    nx = static_cast<int32_t>(dims[0]);
    ny = static_cast<int32_t>(dims[1]);
    nz = static_cast<int32_t>(dims[2]);
    cells.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz), {});
    count = 0;
    maxLuminance = 0.0f;
    return true;
}

// Returns the flat index, x running fastest, and leaves the three cell coordinates in index for
// gatherItem. In a grid with nx = 4 and ny = 3, cell (1, 2, 1) is 1 + 4 * (2 + 3 * 1) = 21. The
// file's cell order depends on this formula.
size_t DynamicPhotonGrid::cellOf(const Vec3<float>& p, int64_t index[3]) const {
    const Vec3<float> e = box.getExtent();
    const int32_t dims[3] = {nx, ny, nz};
    for (int a = 0; a < 3; ++a)
        index[a] = photonGridCell(p[a] - box.min[a], e[a], static_cast<uint32_t>(dims[a]));
    return static_cast<size_t>(index[0] + nx * (index[1] + ny * index[2]));
}

DynamicPhotonGrid::Item DynamicPhotonGrid::makeItem(const Vec3<float>& normal) const {
    Item item;
    item.normal = normal;
    for (int c = 0; c < 3; ++c) {
        item.own[c].assign(static_cast<size_t>(coefficients), 0.0f);
        item.gathered[c].assign(static_cast<size_t>(coefficients), 0.0f);
    }
    return item;
}

void DynamicPhotonGrid::storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                                    const Vec3<float>& incident, const Vec3<float>& emission) {
    KXMutexLock guard(lock.get());
    // Photons beyond the capacity are dropped silently; count rises only for those that are kept.
    if (count >= capacity || cells.empty()) return;
    ++count;
    int64_t index[3];
    std::vector<Item>& items = cells[cellOf(position, index)];
    for (Item& item : items) {
        // 0.707 is about the cosine of 45 degrees. The first item within that angle takes the
        // photon, and an item keeps the normal of its first photon, so the result depends on
        // arrival order.
        if (item.normal.dot(normal) > 0.707f) {
            item.photons.push_back({power, incident, normal, emission});
            return;
        }
    }
    items.push_back(makeItem(normal));
    items.back().photons.push_back({power, incident, normal, emission});
}

void DynamicPhotonGrid::endLight(float scale) {
    for (std::vector<Item>& items : cells)
        for (Item& item : items)
            for (Record& record : item.photons) record.power *= scale;
}

// Fits each item's coefficients by least squares to the light collected per gather cell. It
// changes the items without taking the lock, so it must not overlap storePhoton or a lookup.
void DynamicPhotonGrid::precompute() {
    printMessage(PROGRESS, kChannelGI, "Generating dynamic irradiance cache...");
    MersenneTwister random;
    // A fixed seed makes the random sequence start the same on each run.
    random.seed(5489);
    GatherCellPool pool;
    const Distributor* distributor = getDistributor(1, kTwoPi, static_cast<uint32_t>(gatherCells));
    if (!distributor) return;
    // The distributor may not yield exactly the number of cells asked for, so the matrix is sized
    // by the real count.
    const int32_t cellCount = HemisphereGather(*distributor, random, pool).getCellCount();
    // A least-squares fit needs at least as many samples as unknowns: 8 bands have 64 coefficients
    // and so need 64 cells. Fewer only raises a warning.
    if (cellCount < coefficients)
        printMessage(WARNING, kChannelGI,
                     "Dynamic photon map: %d gather cells cannot fit %d coefficients; the fit is unreliable",
                     cellCount, coefficients);

    // P = (B^T B)^-1 B^T through the transposed basis matrix.
    FloatMatrix basisT = FloatMatrix::FloatMatrixWithSize(static_cast<uint32_t>(coefficients),
                                                          static_cast<uint32_t>(cellCount));
    {
        HemisphereGather layout(*distributor, random, pool);
        std::vector<float> basis;
        for (int32_t i = 0; i < cellCount; ++i) {
            basisAt(basis, layout.cellDirection(i, false), bands);
            for (int32_t j = 0; j < coefficients; ++j)
                basisT.at(static_cast<uint32_t>(j), static_cast<uint32_t>(i)) = basis[static_cast<size_t>(j)];
        }
    }
    // The matrix depends only on the cell directions and the band count, so one inversion serves
    // all items. Row j of fit holds the weights of coefficient j over the cells.
    FloatMatrix fit;
    basisT.pseudoInverse(fit);

    for (std::vector<Item>& items : cells) {
        for (Item& item : items) {
            HemisphereGather gather(*distributor, random, pool);
            for (const Record& record : item.photons) {
                // Files the power under the direction back towards the photon's launch, not the
                // one it arrived from after bounces. That is what lets a lookup ask how much a
                // light from a given direction contributes here.
                gather.addSampleByDirection(-record.emission, record.power, 0.0f, 0.0f, 0);
                maxLuminance = std::max(maxLuminance, powerLuminance(record.power));
            }
            for (int c = 0; c < 3; ++c) {
                item.own[c].assign(static_cast<size_t>(coefficients), 0.0f);
                for (int32_t i = 0; i < cellCount; ++i) {
                    const float v = gather.getCellColour(i)[c];
                    if (v == 0.0f) continue;
                    for (int32_t j = 0; j < coefficients; ++j)
                        item.own[c][static_cast<size_t>(j)] += fit.at(static_cast<uint32_t>(j), static_cast<uint32_t>(i)) * v;
                }
                item.gathered[c].assign(static_cast<size_t>(coefficients), 0.0f);
            }
            // The count has to outlive the records freed below, since gatherItem uses it to skip
            // empty items and to decide when to stop. Clearing computed makes the next lookup
            // gather from the new coefficients.
            item.photonCount = static_cast<int32_t>(item.photons.size());
            item.computed = 0;
            item.photons.clear();
            item.photons.shrink_to_fit();
        }
    }
}

const DynamicPhotonGrid::Item& DynamicPhotonGrid::lookupItem(const Vec3<float>& position, const Vec3<float>& n,
                                                             float radius, uint32_t limit) {
    int64_t index[3];
    std::vector<Item>& items = cells[cellOf(position, index)];
    for (Item& item : items) {
        if (item.normal.dot(n) > 0.707f) {
            // Radius and limit matter only on the first lookup of an item; later calls get the
            // stored sum even if they pass other values.
            if (!item.computed) gatherItem(item, index, radius, limit);
            return item;
        }
    }
    // No photon landed here with a similar normal, so an item with zero coefficients of its own is
    // added and filled from its neighbours. The push may reallocate the vector, so references to
    // this cell's items are valid only while the lock is held.
    items.push_back(makeItem(n));
    gatherItem(items.back(), index, radius, limit);
    return items.back();
}

// Adds the coefficients of items with similar normals, shell by shell around the cell, then
// divides by the covered area to turn summed power into power per area.
void DynamicPhotonGrid::gatherItem(Item& item, const int64_t c[3], float radius, uint32_t limit) {
    for (int ch = 0; ch < 3; ++ch) item.gathered[ch] = item.own[ch];
    item.computed = 1;
    const Vec3<float> e = box.getExtent();
    const Vec3<float> edge(e.x / static_cast<float>(nx), e.y / static_cast<float>(ny), e.z / static_cast<float>(nz));
    const float meanEdge = (edge.x + edge.y + edge.z) * 0.33333334f;
    const float wanted = radius / meanEdge;
    const int64_t dims[3] = {nx, ny, nz};
    const int64_t largest = std::max({dims[0], dims[1], dims[2]});
    // Compared as floats before the cast, so a huge radius cannot overflow the integer. Radius 5
    // with a mean edge of 2 gives 2.5 and so 2 shells; less than one edge still searches 1.
    const int64_t shells = wanted >= static_cast<float>(largest) ? largest
                           : wanted >= 1.0f                     ? static_cast<int64_t>(wanted)
                                                                : 1;
    int64_t lo[3] = {c[0], c[1], c[2]};
    int64_t hi[3] = {c[0], c[1], c[2]};
    uint32_t total = 0;
    const auto visit = [&](int64_t x, int64_t y, int64_t z) {
        const int64_t at[3] = {x, y, z};
        for (const Item& other : cells[static_cast<size_t>(x + dims[0] * (y + dims[1] * z))]) {
            // Items made by lookups have a photon count of zero and are skipped, so only real
            // photons add light or widen the box.
            if (!(other.normal.dot(item.normal) > 0.707f) || other.photonCount == 0) continue;
            for (int ch = 0; ch < 3; ++ch)
                for (size_t j = 0; j < item.gathered[ch].size(); ++j) item.gathered[ch][j] += other.own[ch][j];
            total += static_cast<uint32_t>(other.photonCount);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], at[a]);
                hi[a] = std::max(hi[a], at[a]);
            }
        }
    };
    for (int64_t r = 1; r <= std::max<int64_t>(shells, 1); ++r) {
        for (int64_t z = std::max<int64_t>(0, c[2] - r); z <= std::min(dims[2] - 1, c[2] + r); ++z) {
            for (int64_t y = std::max<int64_t>(0, c[1] - r); y <= std::min(dims[1] - 1, c[1] + r); ++y) {
                // Visits only the surface of the cube, so no cell is added twice. On a z or y face
                // the whole x row belongs to the shell; elsewhere just its two ends do. For r = 1
                // away from the borders that makes 9 + 9 + 3 + 3 + 2 = 26 cells.
                if (std::llabs(z - c[2]) == r || std::llabs(y - c[1]) == r) {
                    for (int64_t x = std::max<int64_t>(0, c[0] - r); x <= std::min(dims[0] - 1, c[0] + r); ++x)
                        visit(x, y, z);
                } else {
                    if (c[0] - r >= 0) visit(c[0] - r, y, z);
                    if (c[0] + r < dims[0]) visit(c[0] + r, y, z);
                }
            }
        }
        // Tested only after a whole shell, so that no side is favoured. The item's own photons are
        // not in total. With a limit of 50, a first shell of 30 photons goes on, and a second that
        // brings the sum to 70 ends the search.
        if (total > limit) break;
    }
    const float X = static_cast<float>(hi[0] - lo[0] + 1) * edge.x;
    const float Y = static_cast<float>(hi[1] - lo[1] + 1) * edge.y;
    const float Z = static_cast<float>(hi[2] - lo[2] + 1) * edge.z;
    const Vec3<float>& n = item.normal;
    // The area of the contributing box projected along the normal. With cube cells of edge 2, a
    // span of 3 x 3 x 1 cells and normal (0, 0, 1), X and Y are 6 and the area is 36.
    const float area = std::fabs(n.x) * Y * Z + std::fabs(n.y) * X * Z + std::fabs(n.z) * X * Y;
    const float scale = area > 0.0f ? 1.0f / area : 0.0f;
    for (int ch = 0; ch < 3; ++ch)
        for (float& v : item.gathered[ch]) v *= scale;
}

void DynamicPhotonGrid::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                                 Vec3<float>& irradiance) {
    irradiance = Vec3<float>(0, 0, 0);
    if (!context.intersection || cells.empty()) return;
    const auto* photonOptions = dynamic_cast<const PhotonMapSamplingOptions*>(options);
    const float radius = estimateRadius(photonOptions, maxLuminance);
    // Without photon options the limit is 0, so the search ends at the first shell that holds any
    // matching photon.
    const uint32_t limit = photonOptions ? static_cast<uint32_t>(photonOptions->photons) : 0u;
    Vec3<float> w = previewDirection;
    vec3Normalize(w);
    std::vector<float> basis;
    basisAt(basis, w, bands);
    // Held until the sum is done, because item refers into cells and another thread's lookup could
    // move it.
    KXMutexLock guard(lock.get());
    const Item& item = lookupItem(context.intersection->position, context.intersection->normal, radius, limit);
    float out[3] = {0, 0, 0};
    for (int ch = 0; ch < 3; ++ch)
        for (size_t j = 0; j < basis.size() && j < item.gathered[ch].size(); ++j)
            out[ch] += item.gathered[ch][j] * basis[j];
    irradiance = Vec3<float>(out[0], out[1], out[2]);
}

void DynamicPhotonGrid::shadeDiffuseSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                                       float* red, float* green, float* blue, unsigned callerBands) {
    size_t k = static_cast<size_t>(callerBands) * callerBands;
    // When the caller wants more bands than the map has, all outputs are zeroed first and only the
    // known ones filled: 5 bands against a 4-band map clears 25 values and writes 16. With fewer
    // bands the leading coefficients are enough, as lower bands come first.
    if (k > static_cast<size_t>(coefficients)) {
        clearSHCoefficients(red, green, blue, callerBands);
        k = static_cast<size_t>(coefficients);
    }
    if (!context.intersection || cells.empty()) {
        std::fill(red, red + k, 0.0f);
        std::fill(green, green + k, 0.0f);
        std::fill(blue, blue + k, 0.0f);
        return;
    }
    const auto* photonOptions = dynamic_cast<const PhotonMapSamplingOptions*>(options);
    const float radius = estimateRadius(photonOptions, maxLuminance);
    const uint32_t limit = photonOptions ? static_cast<uint32_t>(photonOptions->photons) : 0u;
    {
        // Copies the values out so that the lock is released before the material is evaluated.
        KXMutexLock guard(lock.get());
        const Item& item = lookupItem(context.intersection->position, context.intersection->normal, radius, limit);
        std::copy_n(item.gathered[0].begin(), k, red);
        std::copy_n(item.gathered[1].begin(), k, green);
        std::copy_n(item.gathered[2].begin(), k, blue);
    }
    const ShadingSampleInterface* sample = hitShadingSample(context);
    if (!sample) return;
    Color diffuse = sample->diffuseColor(context);
    Color specular;
    Color emission = sample->incandescence(context);
    if (GlobalIlluminationHandler* handler = contextGIHandler(context))
        handler->adjustMaterialColorsWithEmission(*sample, diffuse, specular, emission);
    // Zero caller bands leave no constant term to write to.
    if (k == 0) return;
    red[0] += emission.r;
    green[0] += emission.g;
    blue[0] += emission.b;
    for (size_t j = 0; j < k; ++j) {
        red[j] *= diffuse.r * kInvPi;
        green[j] *= diffuse.g * kInvPi;
        blue[j] *= diffuse.b * kInvPi;
    }
}

// ---- file

void DynamicPhotonGrid::writeBytes(std::vector<uint8_t>& out) const {
    ByteWriter w;
    w.bytes(kFileTag, kFileTagBytes);
    w.vec3(box.min);
    w.vec3(box.max);
    w.int32(nx);
    w.int32(ny);
    w.int32(nz);
    w.int32(count);
    w.int32(bands);
    w.int32(gatherCells);
    w.int32(0);
    w.int32(0);
    for (const std::vector<Item>& items : cells) {
        w.int32(static_cast<int32_t>(items.size()));
        for (const Item& item : items) {
            w.int32(static_cast<int32_t>(item.photons.size()));
            w.vec3(item.normal);
            for (const Record& r : item.photons) {
                w.vec3(r.power);
                w.vec3(r.incident);
                w.vec3(r.normal);
                w.vec3(r.emission);
            }
        }
    }
    out.swap(w.out);
}

bool DynamicPhotonGrid::save(const std::string& fileName) {
    std::vector<uint8_t> bytes;
    writeBytes(bytes);
    return savePhotonFile(fileName, "dynamic photon map", bytes);
}

bool DynamicPhotonGrid::load(const std::string& fileName) {
    std::vector<uint8_t> bytes;
    if (!loadPhotonFile(fileName, "dynamic photon map", "Dynamic photon map loading specified, but no filename was given, recalculating.", bytes) || !readBytes(bytes.data(), bytes.size(), fileName))
        return false;
    // The file holds raw photons, so the coefficients have to be fitted again before any lookup.
    precompute();
    return true;
}

// Parses everything into local variables and changes the members only after the last check, so a
// refused file leaves the current grid as it was.
bool DynamicPhotonGrid::readBytes(const uint8_t* data, size_t size, const std::string& fileName) {
    BoundedReader in(data, size);
    char tag[kFileTagBytes];
    if (!in.bytes(tag, kFileTagBytes) || std::memcmp(tag, kFileTag, kFileTagBytes) != 0) {
        printMessage(ERROR, kChannelGI, "Not a dynamic photon map file!");
        return false;
    }
    const auto refuse = [&fileName](const char* what) {
        printMessage(ERROR, kChannelGI, "Damaged dynamic photon map file %s: %s", fileName.c_str(), what);
        return false;
    };
    BBox fileBox;
    int32_t dims[3] = {0, 0, 0};
    int32_t fileCount = 0;
    int32_t fileBands = 0;
    int32_t fileGatherCells = 0;
    int32_t reserved[2] = {0, 0};
    if (!in.vec3(fileBox.min) || !in.vec3(fileBox.max) || !in.int32(dims[0]) || !in.int32(dims[1]) ||
        !in.int32(dims[2]) || !in.int32(fileCount) || !in.int32(fileBands) || !in.int32(fileGatherCells) ||
        !in.int32(reserved[0]) || !in.int32(reserved[1]))
        return refuse("truncated header");
    if (!boxIsUsable(fileBox) || !(fileBox.min.x < fileBox.max.x) || !(fileBox.min.y < fileBox.max.y) ||
        !(fileBox.min.z < fileBox.max.z))
        return refuse("invalid bounding box");
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) return refuse("invalid grid dimensions");
    if (fileCount < 0) return refuse("invalid photon count");
    if (fileBands < 1 || fileBands > kMaxBands) return refuse("invalid band count");
    if (fileGatherCells < 1 || fileGatherCells > kMaxGatherCells) return refuse("invalid gather cell count");
    const uint64_t total = static_cast<uint64_t>(dims[0]) * static_cast<uint64_t>(dims[1]) *
                           static_cast<uint64_t>(dims[2]);
    if (total > in.remaining() / 4 || total > 0x7fffffffu) return refuse("grid dimensions exceed the file");

    const int32_t fileCoefficients = fileBands * fileBands;
    std::vector<std::vector<Item>> newCells(static_cast<size_t>(total));
    constexpr size_t kItemHeaderBytes = 16;
    for (std::vector<Item>& items : newCells) {
        int32_t m = 0;
        if (!in.int32(m)) return refuse("truncated cell");
        // An item takes at least 16 bytes, a count and a normal, so 160 remaining bytes allow at
        // most 10 items. Checking before the resize stops a bad count from forcing a huge
        // allocation; the photon count below is checked the same way with 48 bytes each.
        if (m < 0 || static_cast<uint64_t>(m) > in.remaining() / kItemHeaderBytes)
            return refuse("item count exceeds the file");
        items.resize(static_cast<size_t>(m));
        for (Item& item : items) {
            int32_t k = 0;
            if (!in.int32(k) || !in.vec3(item.normal)) return refuse("truncated item");
            if (k < 0 || static_cast<uint64_t>(k) > in.remaining() / kPhotonBytes)
                return refuse("photon count exceeds the file");
            item.photons.resize(static_cast<size_t>(k));
            for (Record& r : item.photons)
                if (!in.vec3(r.power) || !in.vec3(r.incident) || !in.vec3(r.normal) || !in.vec3(r.emission))
                    return refuse("truncated photon");
            for (int c = 0; c < 3; ++c) {
                // Sized by the file's band count, since the member still holds the old one at this
                // point.
                item.own[c].assign(static_cast<size_t>(fileCoefficients), 0.0f);
                item.gathered[c].assign(static_cast<size_t>(fileCoefficients), 0.0f);
            }
        }
    }
    if (in.remaining() != 0) return refuse("trailing bytes");

    box = fileBox;
    nx = dims[0];
    ny = dims[1];
    nz = dims[2];
    count = fileCount;
    // The file's bands and gather cells replace the constructor's values, so the precompute that
    // follows in load fits with the settings the map was saved with.
    bands = fileBands;
    coefficients = fileCoefficients;
    gatherCells = fileGatherCells;
    cells.swap(newCells);
    return true;
}

} // namespace kx
