// The one-triangle shape tests place instances of when only names, links
// or bounds matter: (0, 0, 0), (1, 0, 0), (0, 1, 0), facing +z, no material.
#pragma once

#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <memory>
#include <string>

namespace testsupport {

inline std::unique_ptr<kx::Shape> makeTriangleShape(const std::string& name) {
    auto list = std::make_unique<kx::VertexList>(3);
    list->setVertex(0, kx::Vec3<float>(0, 0, 0), kx::Vec3<float>(0, 0, 1));
    list->setVertex(1, kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 0, 1));
    list->setVertex(2, kx::Vec3<float>(0, 1, 0), kx::Vec3<float>(0, 0, 1));
    const uint32_t indices[] = {0, 1, 2};
    kx::MaterialInterface* const materials[] = {nullptr};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

} // namespace testsupport
