// A converted host material: the shaders a hit surface is shaded with.
#pragma once

#include "shading/interfaces/ShaderInterfaceBase.h"

namespace kx {

class DisplacementShaderInterface;
class PhotonShaderInterface;
class SurfaceShaderInterface;

// Made and owned, one per material name, by the material converter, which
// also owns the three shaders; an intersection record points at its hit's
// material. Each shader may be null.
class MaterialInterface : public ShaderInterfaceBase {
public:
    MaterialInterface(std::string name, SurfaceShaderInterface* surface, PhotonShaderInterface* photon,
                      DisplacementShaderInterface* displacement)
        : ShaderInterfaceBase(std::move(name)), surface(surface), displacement(displacement), photon(photon) {}

    SurfaceShaderInterface* surface;           // not owned
    DisplacementShaderInterface* displacement; // not owned
    PhotonShaderInterface* photon;             // not owned
};

} // namespace kx
