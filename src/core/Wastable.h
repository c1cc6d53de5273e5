// Base of the long-lived objects whose lifetime the scene takes over: the
// scene keeps a list of them and deletes each through this base.
#pragma once

namespace kx {

class Wastable {
public:
    virtual ~Wastable() = default;
};

} // namespace kx
