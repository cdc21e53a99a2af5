#include "backend/BackendPrivate.h"

#include "backend/CommandQueueHandler.h"
#include "backend/SystemFactory.h"
#include "core/Log.h"
#include "platform/WorkScheduler.h"
#include "platform/factory/Factory.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"
#include "upload/NetworkUploader.h"

namespace Kestrion {

// A failed construction gives the factory back, so that a later backend can be built.
BackendPrivate::BackendPrivate()
try : BackendPrivate(SystemFactory::DefaultInstance(this)) {
} catch (...) {
    SystemFactory::ReleaseInstance(this);
}

// The braces obtain the collaborators in their order; the factory completes each after its own collaborators.
BackendPrivate::BackendPrivate(stdxx::factory::Factory& factory)
    : BackendPrivate(Components{factory.get<AutoStartStopController>(), factory.get<LocationController>(),
                                factory.get<NetworkUploader>(), factory.get<ActivityTracker>(),
                                factory.get<CommandQueueHandler>(), factory.get<Storage>(),
                                factory.get<WorkScheduler>()},
                     Obtained::FromFactory)
{
}

BackendPrivate::BackendPrivate(const Components& c, Obtained)
    : BackendPrivate(c.scheduler, c.storage, c.commandQueue, c.tracker, c.uploader, c.location, c.autoStartStop)
{
}

BackendPrivate::BackendPrivate(WorkScheduler& scheduler, Storage& storage, CommandQueueHandler& commandQueue,
                               ActivityTracker& tracker, NetworkUploader& uploader, LocationController& location,
                               AutoStartStopController& autoStartStop)
    : scheduler_(scheduler), storage_(storage), commandQueue_(commandQueue), tracker_(tracker),
      uploader_(uploader), location_(location), autoStartStop_(autoStartStop)
{
}

BackendPrivate::~BackendPrivate()
{
    LOG_DEBUG("Backend destructor");
    SystemFactory::ReleaseInstance(this);
}

} // namespace Kestrion
