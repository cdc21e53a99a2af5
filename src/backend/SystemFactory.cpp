#include "backend/SystemFactory.h"

#include "backend/BackendPrivate.h"
#include "backend/CommandQueueHandler.h"
#include "core/Exception.h"
#include "platform/WorkScheduler.h"
#include "platform/factory/ComponentMetadata.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"
#include "upload/NetworkUploader.h"

#include <memory>

namespace Kestrion {
namespace {

struct Holder {
    explicit Holder(const stdxx::factory::Registry& registry, const void* backend) : factory(registry), owner(backend)
    {}
    stdxx::factory::Factory factory;
    const void* owner;
};

// Used only from the thread that creates and destroys the backend.
std::unique_ptr<Holder> holder;

} // namespace

stdxx::factory::Registry& SystemFactory::registerComponents()
{
    static stdxx::factory::Registry registry;
    if (registry.contains<BackendPrivate>()) return registry;
    registry.add<NetworkUploader>();
    registry.add<CommandQueueHandler>();
    registry.add<LocationController>();
    registry.add<Storage>();
    registry.add<ActivityTracker>();
    registry.add<WorkScheduler>();
    registry.add<BackendPrivate>();
    registry.add<AutoStartStopController>();
    registry.validate();
    return registry;
}

stdxx::factory::Factory& SystemFactory::DefaultInstance(const void* backend)
{
    if (!holder)
        holder = std::make_unique<Holder>(registerComponents(), backend);
    else if (holder->owner != backend)
        BOOST_THROW_EXCEPTION(Exception::ReinitializationError());
    return holder->factory;
}

void SystemFactory::ReleaseInstance(const void* backend)
{
    if (holder && holder->owner == backend) holder.reset();
}

} // namespace Kestrion
