/*
 * Stores photons in a uniform grid and answers irradiance queries from it. initMap sizes the cells
 * from the scene bounds; then, for each light, storePhoton queues photons and endLight scales them
 * and merges them into per-cell linked lists of nodes. A lookup finds or adds the node for its
 * cell and normal, and fills that node's irradiance on first use by gathering from neighbouring
 * cells. The lists are raw pointers into one deque, so cells and nodes have to be replaced
 * together. The grid can also be written to bytes and rebuilt from them.
 */
#include "photon/PhotonGrid.h"

#include "config/GISettings.h"
#include "core/Log.h"
#include "core/Mutex.h"
#include "gi/GlobalIlluminationHandler.h"
#include "photon/PhotonFiles.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kx {

namespace {

// The largest finite float. A box from +kLargest to -kLargest is inverted on every axis, which
// stands for "no bounds yet".
constexpr float kLargest = 3.4028235e38f;
// No axis gets more cells than this, whatever the settings ask.
constexpr float kMaxCellsPerAxis = 1048576.0f;

uint32_t cellsAlong(float inverseEdge, float extent) {
    const float n = std::ceil(inverseEdge * extent);
    // The negated test also catches NaN, so a flat axis or an undefined product still gets one
    // cell.
    if (!(n >= 1.0f)) return 1;
    // The cap is applied while the value is still a float, because converting an out-of-range
    // float such as infinity to uint32_t is undefined.
    return static_cast<uint32_t>(std::min(n, kMaxCellsPerAxis));
}

bool isFiniteVec(const Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

// Rounding up per axis can exceed the wanted total. An extent of 4 x 2 x 1 with 8 cells wanted has
// edge 1 and gives 4, 2, 1; an extent of 3 x 1 x 1 with 2 wanted has edge 1.145 and gives 3, 1, 1.
void photonGridDimensions(const Vec3<float>& e, double wanted, uint32_t& nx, uint32_t& ny, uint32_t& nz) {
    const float cells = wanted >= 1.0 ? static_cast<float>(wanted) : 1.0f;
    const float edge = std::pow(e.x * e.y * e.z / cells, 0.33333334f);
    // A box that is flat on one axis has no volume and so a zero edge; the inverse of 0 then
    // yields one cell on each axis instead of a division by zero.
    const float inverse = edge > 0.0f ? 1.0f / edge : 0.0f;
    nx = cellsAlong(inverse, e.x);
    ny = cellsAlong(inverse, e.y);
    nz = cellsAlong(inverse, e.z);
}

// With 4 cells over an extent of 10, offset 2.5 gives f = 1 and cell 1, while offset 10, on the
// far face, gives f = 4 and is clamped to cell 3. Both range tests come before the cast, so
// infinities and negative values are never converted.
uint32_t photonGridCell(float offset, float extent, uint32_t cells) {
    const float f = static_cast<float>(cells) * offset / extent;
    if (!(f >= 1.0f)) return 0;
    if (f >= static_cast<float>(cells)) return cells - 1;
    return std::min(static_cast<uint32_t>(f), cells - 1);
}

PhotonGrid::PhotonGrid(int32_t, uint32_t gridCells)
    : PhotonMap("PhotonGrid"), box(Vec3<float>(kLargest, kLargest, kLargest), Vec3<float>(-kLargest, -kLargest, -kLargest)),
      gridCells(gridCells), storeLock(KXMutex::create(true, true)), cellLock(KXMutex::create(true, true)) {}

PhotonGrid::~PhotonGrid() = default;

bool PhotonGrid::initMap(const Scene& scene, GlobalIlluminationHandler&) {
    // Cells that already exist, from a load or an earlier init, are kept with their box and nodes.
    if (cells.empty()) {
        box = BBox(Vec3<float>(kLargest, kLargest, kLargest), Vec3<float>(-kLargest, -kLargest, -kLargest));
        scene.getBounds(RenderStats::kCastsGI | RenderStats::kReceivesGI, box);
        // Written as "not ordered" so that NaN bounds fail as well as a box that is still
        // inverted. A flat box passes.
        if (!(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z) ||
            !isFiniteVec(box.min) || !isFiniteVec(box.max)) {
            // No instance takes part in photon tracing: one cell over a unit
            // box keeps every lookup finite; emission stores nothing.
            box = BBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1));
            nx = ny = nz = 1;
        } else {
            photonGridDimensions(box.getExtent(), gridCells, nx, ny, nz);
        }
        cellTotal = nx * ny * nz;
        cells.assign(cellTotal, nullptr);
        // The old nodes can go only because no cell points to them any more.
        nodes.clear();
        count = 0;
    }
    maxLuminance = 0.0f;
    return true;
}

// The deque grows without moving its elements, which keeps the pointers in cells and in Node::next
// valid. A container that relocates on growth would break every list.
PhotonGrid::Node* PhotonGrid::newNode() {
    nodes.emplace_back();
    return &nodes.back();
}

void PhotonGrid::cellOf(const Vec3<float>& p, uint32_t& ix, uint32_t& iy, uint32_t& iz) const {
    const Vec3<float> e = box.getExtent();
    ix = photonGridCell(p.x - box.min.x, e.x, nx);
    iy = photonGridCell(p.y - box.min.y, e.y, ny);
    iz = photonGridCell(p.z - box.min.z, e.z, nz);
}

void PhotonGrid::storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                             const Vec3<float>&, const Vec3<float>&) {
    KXMutexLock guard(storeLock.get());
    // The power is queued unscaled, since the light's scale arrives only with endLight.
    pending.push_back({position, normal, power});
}

// Drops whatever an unfinished light left queued, so it cannot be scaled with the next light's
// factor.
void PhotonGrid::beginLight() { pending.clear(); }

void PhotonGrid::endLight(float scale) {
    // maxLuminance grows over every light (it is not restarted per light).
    for (Pending& photon : pending) {
        photon.power *= scale;
        insert(photon);
        // This is the brightest single scaled photon, not the brightest merged node; lookup passes
        // it to estimateRadius.
        maxLuminance = std::max(maxLuminance, powerLuminance(photon.power));
    }
    pending.clear();
}

// Adds one scaled photon to its cell. The first node in the list whose normal agrees takes it, so
// how photons are grouped depends on the order in which they arrive.
void PhotonGrid::insert(const Pending& photon) {
    if (cells.empty()) return;
    // Counts photons, not nodes: a merge below raises it too.
    ++count;
    uint32_t ix = 0;
    uint32_t iy = 0;
    uint32_t iz = 0;
    cellOf(photon.position, ix, iy, iz);
    Node*& head = cells[ix + nx * (iy + ny * iz)];
    for (Node* node = head; node; node = node->next) {
        // For unit normals, 0.707 accepts directions within about 45 degrees. The node keeps the
        // normal of its first photon; later ones add power without turning it.
        if (node->normal.dot(photon.normal) > 0.707f) {
            node->power += photon.power;
            ++node->count;
            return;
        }
    }
    Node* node = newNode();
    node->normal = photon.normal;
    node->power = photon.power;
    node->count = 1;
    node->next = head;
    head = node;
}

void PhotonGrid::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                          Vec3<float>& irradiance) {
    irradiance = Vec3<float>(0, 0, 0);
    if (count == 0 || !context.intersection) return;
    // Missing options, or options of another type, both reach lookup as null.
    irradiance = lookup(context.intersection->position, context.intersection->normal,
                        dynamic_cast<const PhotonMapSamplingOptions*>(options));
}

Vec3<float> PhotonGrid::lookup(const Vec3<float>& position, const Vec3<float>& n,
                               const PhotonMapSamplingOptions* options) {
    if (count == 0 || cells.empty()) return Vec3<float>(0, 0, 0);
    const float radius = estimateRadius(options, maxLuminance);
    // Without options the limit is 0, so gathering stops after the first shell that holds a
    // matching photon.
    const uint32_t limit = options ? static_cast<uint32_t>(options->photons) : 0u;
    uint32_t ix = 0;
    uint32_t iy = 0;
    uint32_t iz = 0;
    cellOf(position, ix, iy, iz);
    KXMutexLock guard(cellLock.get());
    Node*& head = cells[ix + nx * (iy + ny * iz)];
    Node* found = nullptr;
    for (Node* node = head; node; node = node->next) {
        if (node->normal.dot(n) > 0.707f) {
            found = node;
            break;
        }
    }
    // A cell without a matching node gets a placeholder with no power and a count of 0. It caches
    // the result for later lookups with a similar normal and adds nothing to any neighbour's sum.
    if (!found) {
        found = newNode();
        found->normal = n;
        found->power = Vec3<float>(0, 0, 0);
        found->next = head;
        head = found;
    }
    // The result is cached per node, so the radius and limit of the first lookup decide it, and
    // later lookups with other options get the same value.
    if (found->irradiance.x == kNotComputed) computeIrradiance(*found, ix, iy, iz, radius, limit);
    return found->irradiance;
}

// Estimates irradiance as gathered power divided by the area the gathered cells cover as seen
// along the node's normal. The caller must hold cellLock, as the walk reads the lists of other
// cells.
void PhotonGrid::computeIrradiance(Node& node, uint32_t cx, uint32_t cy, uint32_t cz, float radius,
                                   uint32_t limit) {
    const Vec3<float> e = box.getExtent();
    const Vec3<float> edge(e.x / static_cast<float>(nx), e.y / static_cast<float>(ny), e.z / static_cast<float>(nz));
    const float meanEdge = (edge.x + edge.y + edge.z) * 0.33333334f;
    const float shellsWanted = radius / meanEdge;
    // Shells beyond the largest dimension hold no cell.
    const uint32_t largest = std::max({nx, ny, nz});
    // The radius is turned into whole shells using the mean cell edge: radius 2.5 over a mean edge
    // of 1 gives 2 shells. Comparing as floats first keeps huge or infinite quotients out of the
    // cast, and NaN falls through to 1.
    uint32_t shells = shellsWanted >= static_cast<float>(largest) ? largest
                      : shellsWanted >= 1.0f                     ? static_cast<uint32_t>(shellsWanted)
                                                                 : 1u;
    shells = std::max(shells, 1u);

    // Signed 64-bit coordinates let c - r go below zero near the grid's border, where unsigned
    // values would wrap around.
    const int64_t c[3] = {cx, cy, cz};
    const int64_t dims[3] = {nx, ny, nz};
    int64_t lo[3] = {c[0], c[1], c[2]};
    int64_t hi[3] = {c[0], c[1], c[2]};
    Vec3<float> sum(0, 0, 0);
    uint32_t total = 0;
    const auto visit = [&](int64_t x, int64_t y, int64_t z) {
        const int64_t at[3] = {x, y, z};
        for (const Node* other = cells[static_cast<size_t>(x + dims[0] * (y + dims[1] * z))]; other;
             other = other->next) {
            if (!(other->normal.dot(node.normal) > 0.707f)) continue;
            sum += other->power;
            total += static_cast<uint32_t>(other->count);
            // Only nodes that carry power widen the bounds, so placeholders do not enlarge the
            // area and darken the result.
            if ((other->power.x + other->power.y + other->power.z) * 0.33333334f > 0.0f) {
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], at[a]);
                    hi[a] = std::max(hi[a], at[a]);
                }
            }
        }
    };
    // Shell s is the set of cells whose largest axis distance from the centre is exactly s,
    // clipped to the grid, so no cell is visited twice.
    for (uint32_t s = 1; s <= shells; ++s) {
        const int64_t r = s;
        const int64_t z0 = std::max<int64_t>(0, c[2] - r), z1 = std::min(dims[2] - 1, c[2] + r);
        const int64_t y0 = std::max<int64_t>(0, c[1] - r), y1 = std::min(dims[1] - 1, c[1] + r);
        const int64_t x0 = std::max<int64_t>(0, c[0] - r), x1 = std::min(dims[0] - 1, c[0] + r);
        for (int64_t z = z0; z <= z1; ++z) {
            for (int64_t y = y0; y <= y1; ++y) {
                // On a z or y face of the shell the whole x row belongs to it. On other rows just
                // the two end cells do, as those between were covered by smaller shells or are the
                // centre.
                const bool onFace = std::llabs(z - c[2]) == r || std::llabs(y - c[1]) == r;
                if (onFace) {
                    for (int64_t x = x0; x <= x1; ++x) visit(x, y, z);
                } else {
                    // The ends are tested one by one, because x0 and x1 are clamped and could name
                    // a cell that is not on this shell.
                    if (c[0] - r >= 0) visit(c[0] - r, y, z);
                    if (c[0] + r < dims[0]) visit(c[0] + r, y, z);
                }
            }
        }
        // Checked after a full shell, so the gathered region stays symmetric apart from clipping.
        // With a limit of 100, shells holding 60 and 70 photons stop the loop after the second, at
        // 130.
        if (total > limit) break;
    }
    const float X = static_cast<float>(hi[0] - lo[0] + 1) * edge.x;
    const float Y = static_cast<float>(hi[1] - lo[1] + 1) * edge.y;
    const float Z = static_cast<float>(hi[2] - lo[2] + 1) * edge.z;
    const Vec3<float>& n = node.normal;
    // The area of the box's projection onto the plane across the normal. With unit edges, bounds
    // of 3 x 3 x 1 cells and normal (0, 0, 1) it is X * Y = 9.
    const float area = std::fabs(n.x) * Y * Z + std::fabs(n.y) * X * Z + std::fabs(n.z) * X * Y;
    node.irradiance = area > 0.0f ? sum / area : Vec3<float>(0, 0, 0);
}

// ---- file

void PhotonGrid::writeBytes(std::vector<uint8_t>& out) const {
    ByteWriter w;
    w.bytes(kFileTag, kFileTagBytes);
    w.vec3(box.min);
    w.vec3(box.max);
    w.int32(static_cast<int32_t>(nx));
    w.int32(static_cast<int32_t>(ny));
    w.int32(static_cast<int32_t>(nz));
    w.int32(count);
    w.int32(0);
    w.float32(maxLuminance);
    for (const Node* head : cells) {
        // The lists store no length, so each is walked once to write its node count ahead of its
        // nodes.
        int32_t n = 0;
        for (const Node* node = head; node; node = node->next) ++n;
        w.int32(n);
        for (const Node* node = head; node; node = node->next) {
            w.int32(node->count);
            w.vec3(node->normal);
            w.vec3(node->power);
            // A node not yet looked up is written with kNotComputed, so after loading it is still
            // computed on first use.
            w.vec3(node->irradiance);
        }
    }
    out.swap(w.out);
}

bool PhotonGrid::save(const std::string& fileName) {
    std::vector<uint8_t> bytes;
    writeBytes(bytes);
    return savePhotonFile(fileName, "photonmap", bytes);
}

bool PhotonGrid::load(const std::string& fileName) {
    std::vector<uint8_t> bytes;
    if (!loadPhotonFile(fileName, "photonmap", "Photonmap loading specified, but no filename was given, recalculating.", bytes) || !readBytes(bytes.data(), bytes.size(), fileName))
        return false;
    precompute();
    return true;
}

// Parses everything into local containers and swaps them in at the end, which is why each early
// return leaves the current grid untouched.
bool PhotonGrid::readBytes(const uint8_t* data, size_t size, const std::string& fileName) {
    BoundedReader in(data, size);
    char tag[kFileTagBytes];
    if (!in.bytes(tag, kFileTagBytes) || std::memcmp(tag, kFileTag, kFileTagBytes) != 0) {
        printMessage(ERROR, kChannelGI, "Not a brenvoscade photonmap file!");
        return false;
    }
    const auto refuse = [&fileName](const char* what) {
        printMessage(ERROR, kChannelGI, "Damaged photonmap file %s: %s", fileName.c_str(), what);
        return false;
    };
    BBox fileBox;
    int32_t dims[3] = {0, 0, 0};
    int32_t fileCount = 0;
    int32_t reserved = 0;
    float fileMaxLuminance = 0.0f;
    if (!in.vec3(fileBox.min) || !in.vec3(fileBox.max) || !in.int32(dims[0]) || !in.int32(dims[1]) ||
        !in.int32(dims[2]) || !in.int32(fileCount) || !in.int32(reserved) || !in.float32(fileMaxLuminance))
        return refuse("truncated header");
    if (!isFiniteVec(fileBox.min) || !isFiniteVec(fileBox.max) || !(fileBox.min.x < fileBox.max.x) ||
        !(fileBox.min.y < fileBox.max.y) || !(fileBox.min.z < fileBox.max.z))
        return refuse("invalid bounding box");
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) return refuse("invalid grid dimensions");
    if (fileCount < 0 || !std::isfinite(fileMaxLuminance)) return refuse("invalid photon count");
    // Every cell needs at least its node count: bound the total by the bytes.
    const uint64_t total = static_cast<uint64_t>(dims[0]) * static_cast<uint64_t>(dims[1]) *
                           static_cast<uint64_t>(dims[2]);
    if (total > in.remaining() / 4) return refuse("grid dimensions exceed the file");

    std::vector<Node*> newCells(static_cast<size_t>(total), nullptr);
    std::deque<Node> newNodes;
    for (size_t cell = 0; cell < newCells.size(); ++cell) {
        int32_t n = 0;
        if (!in.int32(n)) return refuse("truncated cell");
        // The count is checked against the bytes left before any node is allocated: with 100 bytes
        // remaining, at most 2 nodes of 40 bytes are accepted.
        if (n < 0 || static_cast<uint64_t>(n) > in.remaining() / kNodeBytes) return refuse("node count exceeds the file");
        Node* tail = nullptr;
        for (int32_t k = 0; k < n; ++k) {
            newNodes.emplace_back();
            Node& node = newNodes.back();
            if (!in.int32(node.count) || !in.vec3(node.normal) || !in.vec3(node.power) || !in.vec3(node.irradiance))
                return refuse("truncated node");
            // File order is list order: the first node read is the head.
            if (tail)
                tail->next = &node;
            else
                newCells[cell] = &node;
            tail = &node;
        }
    }
    // The cells must use up the data exactly; leftovers mean the counts and the content disagree.
    if (in.remaining() != 0) return refuse("trailing bytes");

    box = fileBox;
    nx = static_cast<uint32_t>(dims[0]);
    ny = static_cast<uint32_t>(dims[1]);
    nz = static_cast<uint32_t>(dims[2]);
    cellTotal = static_cast<uint32_t>(total);
    count = fileCount;
    maxLuminance = fileMaxLuminance;
    cells.swap(newCells);
    // Swapping deques does not move their nodes, so the pointers in the swapped cells still hold.
    // The previous nodes are freed on return.
    nodes.swap(newNodes);
    return true;
}

} // namespace kx
