// The base of the cameras: a named camera-to-world transform that turns an
// image position into a primary ray with its differentials, and carries the
// environment per ray type and the output shaders of its frame.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "scene/Transform.h"
#include "shading/interfaces/OutputShaderInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class EnvironmentShaderInterface;
struct Ray;

// What a camera shows where rays leave the scene. Copied by value.
struct CameraEnvironment {
    // Final-gather rays of diffuse depth 2 or more take this intensity entry.
    static constexpr unsigned kDeepFinalGather = 11;

    Color backgroundColor = colorBlack;
    // Per ray type 0 to 10; not owned (the material converter owns them).
    std::array<EnvironmentShaderInterface*, 11> shaders{};
    // Per ray type 0 to 10, then kDeepFinalGather.
    std::array<float, 12> intensities{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// Made by the host translation, which then appends output shaders; owned by
// the scene. The camera looks along local -z with +x to the image's right
// and +y up; objectToWorld is the camera-to-world matrix. Read-only while
// rendering: every operation may be called from all render threads at once.
class Camera : public Transform {
public:
    // Depth-of-field modes.
    static constexpr int32_t kDofNone = 0;
    static constexpr int32_t kDofPostFilter = 1; // an output shader on the finished image
    static constexpr int32_t kDofLens = 2;       // lens sampling in generateRay

    // No output shaders yet.
    Camera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment);
    // Deletes the output shaders in list order.
    ~Camera() override;

    // Writes the ray's origin, direction and the four differentials (per
    // unit of `screen`) for `screen` in [0, 1]^2 (x right, y up, centre
    // (0.5, 0.5)) and the lens position `lens` in [0, 1]^2.
    virtual void generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const = 0;
    // The world-space eye position.
    [[nodiscard]] virtual const Vec3<float>& getEyePosition() const = 0;
    [[nodiscard]] virtual int32_t getDofMode() const { return kDofNone; }
    // Non-zero turns lens sampling on in generateRay.
    [[nodiscard]] virtual int32_t getDofSamples() const { return 0; }
    [[nodiscard]] virtual float getFStop() const { return 1.0f; }
    [[nodiscard]] virtual float getFocusDistance() const { return 1.0f; }
    // Horizontal field of view, radians.
    [[nodiscard]] virtual float getFovX() const { return 1.0f; }
    // Vertical field of view, radians.
    [[nodiscard]] virtual float getFovY() const { return 1.0f; }

    // The environment shader for a ray of the ray's type leaving the scene
    // (null when none is set, or for a type above 10) and, in `intensity`, the
    // factor for its colour (1 for a type above 10).
    [[nodiscard]] EnvironmentShaderInterface* getEnvironment(const Ray& ray, float& intensity) const;

    [[nodiscard]] const CameraEnvironment& getCameraEnvironment() const { return environment; }

    // Appends an output shader, run after those already there.
    void addOutputShader(std::unique_ptr<OutputShaderInterface> shader) { outputShaders.push_back(std::move(shader)); }
    [[nodiscard]] const std::vector<std::unique_ptr<OutputShaderInterface>>& getOutputShaders() const {
        return outputShaders;
    }

protected:
    std::vector<std::unique_ptr<OutputShaderInterface>> outputShaders;
    CameraEnvironment environment;
};

} // namespace kx
