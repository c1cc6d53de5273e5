#include "scene/Camera.h"

#include "raytrace/base/Ray.h"

#include <utility>

namespace kx {

Camera::Camera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment)
    : Transform(std::move(name), cameraToWorld), environment(environment) {}

Camera::~Camera() {
    // Deleted in the order they run; the vector's own destruction does not
    // promise an order.
    for (std::unique_ptr<OutputShaderInterface>& shader : outputShaders) shader.reset();
}

EnvironmentShaderInterface* Camera::getEnvironment(const Ray& ray, float& intensity) const {
    if (ray.type >= environment.shaders.size()) {
        intensity = 1.0f;
        return nullptr;
    }
    const bool deepGather = ray.type == RayFinalGather && ray.diffuseDepth >= 2;
    intensity = environment.intensities[deepGather ? CameraEnvironment::kDeepFinalGather : ray.type];
    return environment.shaders[ray.type];
}

} // namespace kx
