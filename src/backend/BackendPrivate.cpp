#include "backend/BackendPrivate.h"

#include "backend/AccountData.h"
#include "backend/CommandQueueHandler.h"
#include "backend/ListWriter.h"
#include "backend/SystemFactory.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/RankedMutex.h"
#include "core/Version.h"
#include "platform/Platform.h"
#include "platform/WorkScheduler.h"
#include "platform/factory/Factory.h"
#include "server/HttpServer.h"
#include "server/NetworkAccess.h"
#include "settings/Configuration.h"
#include "settings/Preferences.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"
#include "upload/NetworkUploader.h"
#include "upload/SegmentAnalytics.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace Kestrion {

namespace {

// The process-wide backend. Stored, reset and read under instanceMutex; Instance() hands out a reference that
// stays valid until Shutdown, which joins every thread of the backend before it drops the object.
RankedMutex<> instanceMutex{LockRank::BackendInstance};
std::shared_ptr<BackendPrivate> instance;
// Serialises Shutdown.
RankedMutex<> shutdownMutex{LockRank::BackendShutdown};
// How long Shutdown waits for the loopback servers of browser sign-ins to be torn down.
constexpr std::chrono::seconds kLoopbackTeardownLimit(10);

std::shared_ptr<BackendPrivate> currentInstance()
{
    LockGuard lock(instanceMutex);
    return instance;
}

// The whole shutdown where nobody can take its error: a failure is logged. "what" names whose shutdown it is.
void shutDownLogged(const char* what)
{
    try {
        Backend::Shutdown();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "The shutdown of " << what << " failed");
    } catch (...) {
        LOG_ERROR("The shutdown of " << what << " failed");
    }
}

// A host that ends the process with its backend running has the exit shut it down, before the exit destroys what
// the backend's threads and components use: the statics made before the handler was registered are destroyed after
// it runs. From a thread of the backend's own the shutdown is only asked for (it cannot wait for its caller).
void shutDownAtTheExit()
{
    if (!currentInstance()) return;
    LOG_ERROR("The process ends with the backend running; shutting it down");
    shutDownLogged("the backend at the exit");
}

} // namespace

// ---- the process-wide instance ----

void BackendPrivate::Create()
{
    if (currentInstance()) return;
    // Construction errors (a second backend, a failing component) leave before anything is stored.
    auto backend = std::make_shared<BackendPrivate>();
    {
        LockGuard lock(instanceMutex);
        if (instance) return;
        instance = backend;
    }
    try {
        backend->InternalStartup();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Backend Startup failed");
        backend.reset();
        shutDownLogged("a failed start");
        throw;
    } catch (...) {
        LOG_ERROR("Backend Startup failed");
        backend.reset();
        shutDownLogged("a failed start");
        throw;
    }
    // After the start, whose libraries register their own clean-up at the exit (the TLS library's, the shared
    // work's stop): the exit's shutdown runs before those.
    static std::once_flag atTheExit;
    std::call_once(atTheExit, [] { std::atexit(&shutDownAtTheExit); });
}

void BackendPrivate::Create(std::shared_ptr<void>) { Create(); }

BackendPrivate& BackendPrivate::Instance()
{
    LockGuard lock(instanceMutex);
    if (!instance) BOOST_THROW_EXCEPTION(Exception::NoBackendError());
    return *instance;
}

bool BackendPrivate::IsRunning()
{
    const auto backend = currentInstance();
    return backend && backend->IsStarted();
}

void Backend::Startup() { BackendPrivate::Create(); }

void Backend::Startup(std::shared_ptr<void> ignored) { BackendPrivate::Create(std::move(ignored)); }

Backend& Backend::Instance() { return BackendPrivate::Instance(); }

bool Backend::IsRunning() { return BackendPrivate::IsRunning(); }

void Backend::RequestShutdown()
{
    const auto backend = currentInstance();
    if (!backend) BOOST_THROW_EXCEPTION(Exception::NoBackendError());
    backend->interruptBackendThread();
    backend->state_.store(2);
}

Backend::UnsavedData Backend::Shutdown()
{
    {
        // The sequence waits for the backend thread and every work item, so it cannot wait for its caller: from
        // there it is only started, without the shutdown mutex that a host's Shutdown may hold meanwhile, and the
        // host's own Shutdown finishes it. The backend thread is a work item too.
        const auto backend = currentInstance();
        if (backend && WorkScheduler::onWorkThread()) {
            LOG_DEBUG("Shutdown requested from the backend's own thread");
            backend->interruptBackendThread();
            backend->state_.store(2);
            return {};
        }
    }
    LockGuard serial(shutdownMutex);
    auto backend = currentInstance();
    if (!backend) return {};
    backend->interruptBackendThread();
    backend->joinBackendThread();
    // The backend thread has run the sequence; a start cut short before that thread ran (or whose thread never
    // came to it) has it run here.
    backend->InternalShutdown();
    const UnsavedData unsaved = backend->unsavedAtExit_;
    {
        LockGuard lock(instanceMutex);
        instance.reset();
    }
    backend.reset(); // the destructor runs here unless a caller still holds the object
    // A browser sign-in's loopback server may still be on its teardown thread: the host finalises nng next.
    if (!HttpServer::waitForTeardowns(kLoopbackTeardownLimit))
        LOG_ERROR("A loopback sign-in server was still being torn down at shutdown");
    NetworkAccess::Cleanup();
    return unsaved;
}

// ---- construction ----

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
{}

BackendPrivate::BackendPrivate(const Components& c, Obtained)
    : BackendPrivate(c.scheduler, c.storage, c.commandQueue, c.tracker, c.uploader, c.location, c.autoStartStop)
{}

BackendPrivate::BackendPrivate(WorkScheduler& scheduler, Storage& storage, CommandQueueHandler& commandQueue,
                               ActivityTracker& tracker, NetworkUploader& uploader, LocationController& location,
                               AutoStartStopController& autoStartStop)
    : scheduler_(scheduler), storage_(storage), commandQueue_(commandQueue), tracker_(tracker), uploader_(uploader),
      location_(location), autoStartStop_(autoStartStop), listWriter_(std::make_unique<ListWriter>(storage)),
      account_(std::make_unique<AccountData>()),
      analytics_(std::make_shared<SegmentAnalytics::Client>(SegmentAnalytics::WriteKey()))
{
    boost::property_tree::ptree context;
    context.put("app.name", "KestrionClient");
    context.put("app.version", ClientVersion);
    context.put("os.name", "Windows");
    context.put("os.version", Platform::Exists() ? Platform::Instance().GetOSVersion() : std::string());
    analytics_->setContext(context);
    // A backend built before the platform loaded the configuration keeps the release build type.
    const std::string channel =
        Configuration::ConfigStore::Instance().IsLoaded() ? Configuration::Get<std::string>("client.channel", "") : "";
    if (!channel.empty() && channel != "build") buildType_ = channel;
    subscriptions_.push_back(Preferences::Changed.subscribe([this](const Preferences::PreferenceChanges& changes) {
        if (changes.contains(Preferences::Proxy)) applyProxySettings();
    }));
    TrackingBackend::Install(this);
    UploadBackend::Install(this);
}

BackendPrivate::~BackendPrivate()
{
    LOG_DEBUG("Backend destructor");
    lifetime_.end();
    if (!IsShuttingDown()) interruptBackendThread();
    joinBackendThread();
    UploadBackend::Uninstall(this);
    TrackingBackend::Uninstall(this);
    for (auto& unsubscribe : subscriptions_) unsubscribe();
    subscriptions_.clear();
    loginWorkers_.stopAll();
    SystemFactory::ReleaseInstance(this);
}

void BackendPrivate::interruptBackendThread() { backendThread_.requestStop(); }

void BackendPrivate::joinBackendThread()
{
    while (!backendThread_.join(std::chrono::seconds(10)))
        LOG_ERROR("The backend thread has not ended 10 s after its shutdown began; still waiting");
}

// ---- proxy ----

void BackendPrivate::applyProxySettings() { NetworkAccess::SetProxySettings(Preferences::Proxy.Get()); }

} // namespace Kestrion
