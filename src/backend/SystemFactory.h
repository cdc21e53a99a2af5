// The backend's component registry and its one process-wide factory.
#pragma once
#include "platform/factory/Factory.h"
#include "platform/factory/Registry.h"

namespace Kestrion {

class SystemFactory {
public:
    // The registry of the eight backend components, filled and validated on the first call.
    static stdxx::factory::Registry& registerComponents();
    // The factory of the given backend (any object that stands for it), built on first use. A second backend
    // is refused with Exception::ReinitializationError while the first one holds the factory.
    static stdxx::factory::Factory& DefaultInstance(const void* backend);
    // Destroys the factory, and every component it created, when it belongs to the given backend.
    static void ReleaseInstance(const void* backend);
};

} // namespace Kestrion
