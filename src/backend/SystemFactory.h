// The backend's component registry and its one process-wide factory.
#pragma once
#include "platform/factory/Factory.h"
#include "platform/factory/Registry.h"

namespace Kestrion {

class Backend;

class SystemFactory {
public:
    // The registry of the eight backend components, filled and validated on the first call.
    static stdxx::factory::Registry& registerComponents();
    // The factory of the given backend, built on first use. A second backend is refused with
    // Exception::ReinitializationError while the first one holds the factory.
    static stdxx::factory::Factory& DefaultInstance(Backend* backend);
    // Destroys the factory, and every component it created, when it belongs to the given backend.
    static void ReleaseInstance(Backend* backend);
};

} // namespace Kestrion
