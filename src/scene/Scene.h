// The scene database of one run: the shapes, instances, cameras and lights,
// the objects that must die with the scene, and the material converter.
#pragma once

#include "core/Vec.h"
#include "core/Wastable.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/LightSourceBase.h"
#include "scene/Shape.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class MaterialConverterInterface;
class MaterialInterface;

// Made by a host command, filled by the host translation on the host's main
// thread, then read without locks by every render, bake and photon thread;
// nothing changes it while rendering. It owns everything added to it.
class Scene {
public:
    // An owning light manager of mode 0; the first light identifier is 1.
    Scene();
    // Deletes, in this order, the instances (before the shapes they point
    // to), the shapes, the cameras, the wastables (last added first) and the
    // light manager with its lights.
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The next light identifier: 1, 2, 3, ... per call.
    [[nodiscard]] uint32_t newLightId() { return lightIdCounter++; }

    void addShape(std::unique_ptr<Shape> shape) { shapes.push_back(std::move(shape)); }
    // Gives the instance the next index (its position in the list) and
    // records its light links (LightManager::setObjectLightLinks; mode 2
    // records nothing).
    void addInstance(std::unique_ptr<Instance> instance, const std::vector<std::string>& lightNames, int linkMode);
    void addCamera(std::unique_ptr<Camera> camera) { cameras.push_back(std::move(camera)); }
    void addWastable(std::unique_ptr<Wastable> wastable) { wastables.push_back(std::move(wastable)); }
    // Hands the light to the light manager (with `alsoSecondList` also into
    // its second light list) and records which objects it reaches ("*" for
    // all; mode 2 records nothing).
    void addLight(std::unique_ptr<LightSourceBase> light, const std::vector<std::string>& objectNames, int linkMode,
                  bool alsoSecondList = false);
    // Once, after every instance and light is added: numbers the lights and
    // turns their links into bits per instance index.
    void prepareLights() { lightManager->prepare(*this); }

    // The converter stays owned by whoever added it as a wastable.
    void setMaterialConverter(MaterialConverterInterface* converter) { materialConverter = converter; }
    [[nodiscard]] MaterialConverterInterface* getMaterialConverter() const { return materialConverter; }
    // The converter's material of that name; null without a converter.
    [[nodiscard]] MaterialInterface* getMaterial(const std::string& name) const;

    void setHasIndirectLight(bool value) { indirectLight = value; }
    [[nodiscard]] bool hasIndirectLight() const { return indirectLight; }

    [[nodiscard]] const std::vector<std::unique_ptr<Shape>>& getShapes() const { return shapes; }
    [[nodiscard]] const std::vector<std::unique_ptr<Instance>>& getInstances() const { return instances; }
    [[nodiscard]] const std::vector<std::unique_ptr<Camera>>& getCameras() const { return cameras; }
    [[nodiscard]] LightManager* getLightManager() const { return lightManager.get(); }

    // The element at `index`; an index at or beyond the count throws
    // std::out_of_range.
    [[nodiscard]] Shape* getShape(uint32_t index) const { return shapes.at(index).get(); }
    [[nodiscard]] Instance* getInstance(uint32_t index) const { return instances.at(index).get(); }
    [[nodiscard]] Camera* getCamera(uint32_t index) const { return cameras.at(index).get(); }

    // The first element, in list order, named exactly `name`; null if none.
    [[nodiscard]] Shape* findShape(const std::string& name) const;
    [[nodiscard]] Instance* findInstance(const std::string& name) const;
    [[nodiscard]] Camera* findCamera(const std::string& name) const;

    // The camera a run renders through: the one named `name`, else camera 0
    // after a WARNING naming both. Null after an ERROR when the scene has no
    // camera.
    [[nodiscard]] Camera* findRenderCamera(const std::string& name) const;

    // Appends, in list order, every instance of `shape`.
    void getInstancesOfShape(const Shape* shape, std::vector<Instance*>& out) const;

    // Widens `box` (never resets it) over the world bounds of every instance
    // whose render flags share a bit with `mask`, then by 0.01 on every side.
    // A NaN instance minimum replaces the box minimum.
    void getBounds(uint32_t mask, BBox& box) const;

private:
    uint32_t lightIdCounter = 1;
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<Wastable>> wastables;
    std::unique_ptr<LightManager> lightManager;
    MaterialConverterInterface* materialConverter = nullptr;
    bool indirectLight = false;
};

} // namespace kx
