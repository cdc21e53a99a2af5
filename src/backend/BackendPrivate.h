// The backend controller, built on the seven components that the system factory creates for it. It becomes
// the implementation of Kestrion::Backend (tracker/Backend.h) and of the tracking engine's TrackingBackend
// with the operations of both.
#pragma once
#include <atomic>

class WorkScheduler;

namespace stdxx::factory {
class Factory;
}

namespace Kestrion {

class ActivityTracker;
class AutoStartStopController;
class CommandQueueHandler;
class LocationController;
class NetworkUploader;
class Storage;

class BackendPrivate {
public:
    // Builds the backend on the process-wide factory; refused while another backend holds it.
    BackendPrivate();
    // Obtains the seven components from the factory.
    explicit BackendPrivate(stdxx::factory::Factory& factory);
    // Keeps the seven components for the backend's lifetime; calls none of them.
    BackendPrivate(WorkScheduler& scheduler, Storage& storage, CommandQueueHandler& commandQueue,
                   ActivityTracker& tracker, NetworkUploader& uploader, LocationController& location,
                   AutoStartStopController& autoStartStop);
    // Releases the factory of this backend, which destroys the seven components first.
    ~BackendPrivate();

    // 0 created, 1 running, 2 shutting down.
    int state() const { return state_.load(); }

    // The cached data of the signed-in account (backend/AccountData.h).
    struct AccountData;

private:
    // The seven, in the order the factory is asked for them.
    struct Components {
        AutoStartStopController& autoStartStop;
        LocationController& location;
        NetworkUploader& uploader;
        ActivityTracker& tracker;
        CommandQueueHandler& commandQueue;
        Storage& storage;
        WorkScheduler& scheduler;
    };
    enum class Obtained { FromFactory };
    // Two parameters, so that the factory still sees the one-parameter constructor as the one to call.
    BackendPrivate(const Components& components, Obtained);

    WorkScheduler& scheduler_;
    Storage& storage_;
    CommandQueueHandler& commandQueue_;
    ActivityTracker& tracker_;
    NetworkUploader& uploader_;
    LocationController& location_;
    AutoStartStopController& autoStartStop_;
    std::atomic<int> state_{0};
};

} // namespace Kestrion
