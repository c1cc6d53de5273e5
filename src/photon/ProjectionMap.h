// Projection maps: which of a light's emission directions (spherical map) or
// which points of its emission plane (planar map) can reach an instance that
// takes part in photon tracing, so emitters shoot only there.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <vector>

namespace kx {

class MersenneTwister;
class Scene;

// Built completely in the constructor from the scene's instances, then only
// read, concurrently, by every emitter thread. Both lists are never empty:
// without any marked cell they hold cell 0.
class ProjectionMap {
public:
    virtual ~ProjectionMap() = default;
    ProjectionMap(const ProjectionMap&) = delete;
    ProjectionMap& operator=(const ProjectionMap&) = delete;

    // A point (planar) or unit direction (spherical) inside a cell drawn
    // uniformly from the specular list when `specular`, else from the
    // occupied list.
    [[nodiscard]] virtual Vec3<float> sample(MersenneTwister& random, bool specular) const = 0;
    // Whether the cell of `v` exists and is marked.
    [[nodiscard]] virtual bool isOccupied(const Vec3<float>& v) const = 0;

    // Flags cell (column, row) occupied, and specular when asked.
    void markCell(int32_t column, int32_t row, bool specular);

    [[nodiscard]] int32_t getCellCount() const { return cellCount; }
    [[nodiscard]] const std::vector<int32_t>& getOccupied() const { return occupied; }
    [[nodiscard]] const std::vector<int32_t>& getSpecular() const { return specularCells; }
    [[nodiscard]] int32_t getResX() const { return resX; }
    [[nodiscard]] int32_t getResY() const { return resY; }

protected:
    ProjectionMap() = default;
    void allocate(int32_t columns, int32_t rows, float width, float height);
    // Marks every photon-taking instance through markInstance, then makes
    // sure both lists hold a cell.
    void build(const Scene& scene);
    virtual void markInstance(const Vec3<float>& boxMin, const Vec3<float>& boxMax, bool specular) = 0;
    // The cell index drawn from the list (never empty).
    [[nodiscard]] int32_t drawCell(MersenneTwister& random, bool specular) const;

    int32_t resX = 0;
    int32_t resY = 0;
    int32_t cellCount = 0;
    float cellWidth = 0.0f;
    float cellHeight = 0.0f;
    std::vector<int32_t> occupied;
    std::vector<int32_t> specularCells;
    std::vector<uint8_t> flags; // 1 occupied, 4 in the specular list
};

// A square grid on a plane behind the scene, facing along the light's
// direction of travel; every instance counts as specular.
class PlanarProjectionMap final : public ProjectionMap {
public:
    // `direction` is the unit direction of travel; `resolution` cells along
    // each side.
    PlanarProjectionMap(const Vec3<float>& direction, int32_t resolution, const Scene& scene);

    [[nodiscard]] Vec3<float> sample(MersenneTwister& random, bool specular) const override;
    [[nodiscard]] bool isOccupied(const Vec3<float>& point) const override;
    void markBox(const Vec3<float>& boxMin, const Vec3<float>& boxMax, bool specular);

    [[nodiscard]] float getRadius() const { return radius; }
    [[nodiscard]] const Vec3<float>& getOrigin() const { return origin; }

protected:
    // Every instance is a caustics target of a directional light: both lists
    // come out equal.
    void markInstance(const Vec3<float>& boxMin, const Vec3<float>& boxMax, bool /*specular*/) override {
        markBox(boxMin, boxMax, true);
    }

private:
    [[nodiscard]] Vec3<float> toPlane(const Vec3<float>& point) const;

    Vec3<float> origin;
    Vec3<float> tangent1;
    Vec3<float> tangent2;
    Vec3<float> direction;
    float radius = 0.0f;
};

// A 2r x r grid over every direction around a point light: azimuth along the
// columns, height (equal solid angle per row) along the rows.
class SphericalProjectionMap final : public ProjectionMap {
public:
    SphericalProjectionMap(const Vec3<float>& position, int32_t resolution, const Scene& scene);

    [[nodiscard]] Vec3<float> sample(MersenneTwister& random, bool specular) const override;
    [[nodiscard]] bool isOccupied(const Vec3<float>& direction) const override;
    // Marks the cells the sphere (centre, radius) covers as seen from the
    // light.
    void markSphere(const Vec3<float>& centre, float radius, bool specular);

protected:
    void markInstance(const Vec3<float>& boxMin, const Vec3<float>& boxMax, bool specular) override;

private:
    Vec3<float> position;
};

} // namespace kx
