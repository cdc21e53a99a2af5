// Start-up, the backend thread and the shutdown sequence.
#include "backend/BackendPrivate.h"

#include "backend/CommandQueueHandler.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/ApplicationStatus.h"
#include "model/NotificationSource.h"
#include "platform/Platform.h"
#include "server/ApiToken.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "tracker/ActivityLimitsUpdate.h"
#include "tracker/ActivityTracker.h"
#include "upload/NetworkUploader.h"
#include "upload/ReportFiles.h"
#include "upload/SegmentAnalytics.h"
#include "upload/StorageErrorReport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <memory>
#include <ostream>

namespace Kestrion {
namespace {

const char* const kStateMarker = "kestrion.state";

// One step of the shutdown: a failure (a full disk refusing a save) is logged and the shutdown goes on, so that
// no error escapes the thread that runs it.
template <class Step>
void shutdownStep(const char* what, Step&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Shutdown step failed: " << what);
    }
}

} // namespace

void BackendPrivate::InternalStartup()
{
    applyProxySettings();
    NetworkAccess::Initialize();
    limitsUpdate_ = std::make_shared<ActivityLimitsUpdate>();
    Log::SetThreadName("main");
    LOG_INFO("Backend Startup");
    if (Platform::WasLastShutdownClean())
        LOG_AUDIT("(STARTUP_CLEAN) "
                  << "Startup");
    else
        LOG_AUDIT("(STARTUP_UNCLEAN) "
                  << "Startup");
    LOG_DEBUG("Load configuration");
    configureServer();
    Platform::Instance().BackendStartup();
    analytics_->setAnonymousId(GetDeviceId());
    analytics_->setMessageFilter([this](SegmentAnalytics::Message& message) { return FilterAnalyticsMessage(message); });
    InstallStorageErrorReports();
    RemoveStaleReportFiles();
    const std::string clientId = Configuration::Get<std::string>("client.client_id", "");
    if (!clientId.empty()) Server::Instance().SetClientId(clientId);
    if (!backendThread_.start([this] { backendThreadProc(); })) LOG_ERROR("The backend thread did not start");
    commandQueue_.Start();
    state_.store(1);
    ApplicationStatusChanged.notify(ApplicationStatus::Started);
}

void BackendPrivate::backendThreadProc()
{
    Log::SetThreadName("backend");
    LOG_INFO("Backend Thread Startup");
    try {
        int waits = 0;
        for (;;) {
            const auto before = uploadHeartbeat.load();
            // The clock's sleep: an interruption point, and the tests' hook on a fake clock.
            Clock::SleepFor(boost::posix_time::seconds(30));
            const auto beats = uploadHeartbeat.load();
            LOG_DEBUG("Heart beat : " << beats);
            if (beats == before) LOG_INFO("NO BEATS DETECTED : " << beats);
            if (waits % 10 == 1) {
                const std::string memory = Platform::Instance().GetMemoryInfo();
                if (!memory.empty()) LOG_DEBUG("OS Memory : " << memory);
            }
            ++waits;
        }
    } catch (const boost::thread_interrupted&) {
        LOG_DEBUG("Backend interrupted");
    }
    LOG_INFO("Backend Thread Shutdown Requested");
    InternalShutdown();
    LOG_INFO("Backend Thread Exit");
}

void BackendPrivate::InternalShutdown()
{
    // The interruption that ended the wait has been consumed; nothing below is to be cut short by it again.
    boost::this_thread::disable_interruption uninterrupted;
    if (shutdownBegun_.exchange(true)) return;
    state_.store(2);
    Platform& platform = Platform::Instance();
    shutdownStep("state marker", [&] {
        std::unique_ptr<std::ostream> marker;
        platform.CreateStorageFile(kStateMarker, marker);
    });
    LOG_INFO("Backend Start Shutdown");
    LOG_DEBUG("Stopping automations");
    StopAutomations();
    scheduler_.requestStop();
    LOG_DEBUG("Stop login workers");
    loginWorkers_.stopAll();
    LOG_DEBUG("Interrupt tracking thread");
    shutdownStep("stop tracking", [&] { stopTracker(NotificationSource::SHUTDOWN, Clock::Now()); });
    shutdownStep("command queue", [&] { commandQueue_.Stop(true); });
    shutdownStep("uploads", [&] { uploader_.Stop(true); });
    LOG_DEBUG("Stop scheduler");
    scheduler_.stop();
    limitsUpdate_.reset();
    UninstallStorageErrorReports();
    LOG_DEBUG("Notify Platform");
    BackendShuttingDown.notify();
    shutdownStep("platform", [&] { platform.BackendShutdown(); });
    // The last save of what only memory holds, once nothing else of the backend writes (and the platform's
    // marker gave back its room): what it leaves unsaved is what the exit tells lost.
    shutdownStep("unsaved data", [&] { unsavedAtExit_ = SaveBeforeExit(); });
    LOG_INFO("Backend Shutdown");
    shutdownStep("state marker", [&] { platform.DeleteStorageFile(kStateMarker); });
    LOG_AUDIT("(SHUTDOWN) "
              << "Shutdown client");
}

void BackendPrivate::configureServer()
{
    Server& server = Server::Instance();
    // An installed on-premise profile, else production; a server chosen before start-up (a test host) stays.
    if (server.baseUrl().empty()) server.InitEndpoint();
    storage_.selectServerFolder(server.GetDomain());
    server.SetRefreshHook([](const ApiToken& token) {
        if (BackendPrivate::IsRunning()) BackendPrivate::Instance().storeRefreshedToken(token);
    });
}

void BackendPrivate::StopAutomations()
{
    // The automatic start/stop controller runs no worker of its own yet.
}

bool BackendPrivate::IsStarted() { return state_.load() != 0; }

bool BackendPrivate::IsShuttingDown() { return state_.load() == 2; }

} // namespace Kestrion
