#include "scene/Scene.h"

#include "core/Log.h"
#include "scene/MaterialConverterInterface.h"

#include <utility>

namespace kx {

namespace {

// The first element of `list` named exactly `name`, or null. Null entries
// are passed over: the render-camera fallback allows for a null camera.
template <typename T>
T* findByName(const std::vector<std::unique_ptr<T>>& list, const std::string& name) {
    for (const std::unique_ptr<T>& element : list)
        if (element && element->getName() == name) return element.get();
    return nullptr;
}

constexpr float kBoundsMargin = 0.01f;

} // namespace

Scene::Scene() : lightManager(std::make_unique<LightManager>(true, 0)) {}

Scene::~Scene() {
    // Instances point at the shapes, so they go first.
    instances.clear();
    shapes.clear();
    cameras.clear();
    // Last added first: a wastable may use one added before it (the
    // material converter's textures hold the texture factory's texels).
    while (!wastables.empty()) wastables.pop_back();
    lightManager.reset();
}

void Scene::addInstance(std::unique_ptr<Instance> instance, const std::vector<std::string>& lightNames,
                        int linkMode) {
    instance->setIndex(static_cast<int32_t>(instances.size()));
    const std::string& name = instance->getName();
    instances.push_back(std::move(instance));
    lightManager->setObjectLightLinks(name, lightNames, linkMode);
}

void Scene::addLight(std::unique_ptr<LightSourceBase> light, const std::vector<std::string>& objectNames,
                     int linkMode, bool alsoSecondList) {
    const std::string& name = light->name;
    lightManager->addLight(light.release(), alsoSecondList);
    lightManager->setLightObjectLinks(name, objectNames, linkMode);
}

MaterialInterface* Scene::getMaterial(const std::string& name) const {
    return materialConverter ? materialConverter->getMaterial(name) : nullptr;
}

Shape* Scene::findShape(const std::string& name) const { return findByName(shapes, name); }
Instance* Scene::findInstance(const std::string& name) const { return findByName(instances, name); }
Camera* Scene::findCamera(const std::string& name) const { return findByName(cameras, name); }

Camera* Scene::findRenderCamera(const std::string& name) const {
    if (Camera* camera = findCamera(name)) return camera;
    // Checked here rather than left to getCamera(0), which would throw into
    // the host when the scene has no camera at all.
    Camera* fallback = cameras.empty() ? nullptr : cameras.front().get();
    if (!fallback) {
        printMessage(ERROR, kChannelGeneral, "Camera %s not found, Failed!", name.c_str());
        return nullptr;
    }
    printMessage(WARNING, kChannelGeneral, "Camera %s not found, using camera %s instead!", name.c_str(),
                 fallback->getName().c_str());
    return fallback;
}

void Scene::getInstancesOfShape(const Shape* shape, std::vector<Instance*>& out) const {
    for (const std::unique_ptr<Instance>& instance : instances)
        if (instance->shape == shape) out.push_back(instance.get());
}

void Scene::getBounds(uint32_t mask, BBox& box) const {
    for (const std::unique_ptr<Instance>& instance : instances) {
        if (!instance->renderFlags.isVisible(mask)) continue;
        const BBox& bounds = instance->worldBounds;
        for (uint16_t axis = 0; axis < 3; ++axis) {
            // Written as "not greater or equal" so that a NaN minimum wins.
            if (!(bounds.min[axis] >= box.min[axis])) box.min[axis] = bounds.min[axis];
            if (bounds.max[axis] > box.max[axis]) box.max[axis] = bounds.max[axis];
        }
    }
    for (uint16_t axis = 0; axis < 3; ++axis) {
        box.min[axis] -= kBoundsMargin;
        box.max[axis] += kBoundsMargin;
    }
}

} // namespace kx
