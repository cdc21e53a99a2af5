#include "backend/CommandQueueHandler.h"

#include "backend/BackendPrivate.h"
#include "backend/messaging/Service.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/HttpError.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/UserInfo.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/thread/exceptions.hpp>

#include <chrono>
#include <typeinfo>

namespace Kestrion {
namespace {

const char* const kWakeUpHeader = "x-kestrion-oob";
// How long a waiting Stop waits for the loop.
constexpr std::chrono::seconds kStopWait(30);

std::string whatMessage(const boost::exception& e)
{
    const std::string* text = boost::get_error_info<Exception::tag_what_message>(e);
    return text ? *text : std::string();
}

// A name from the server as it goes into a log line: cut short when it cannot be a command of the table.
std::string loggedName(const std::string& name)
{
    if (name.size() <= CommandQueueHandler::kMaxLoggedName) return name;
    return name.substr(0, CommandQueueHandler::kMaxLoggedName) + "...";
}

void refresh() { BackendPrivate::Instance().Refresh(); }

} // namespace

CommandQueueHandler::RetryException::~RetryException() = default;

const char* CommandQueueHandler::RetryException::what() const noexcept { return "Command requires retry."; }

CommandQueueHandler::CommandQueueHandler(WorkScheduler& scheduler, Storage& storage)
    : storage_(storage), worker_(scheduler, "CommandQueue")
{
    unsubscribe_ = NetworkAccess::ResponseHeaderSignal(kWakeUpHeader)
                       .subscribe([this](const std::string& name, const ptree& value) {
                           onOutOfBandHeader(name, value);
                       });

    addCommand("SendLogs", [](const ptree&) {
        if (!BackendPrivate::Instance().SendLogs()) throw RetryException();
    });
    addCommand("FetchUserInfo", [](const ptree&) { BackendPrivate::Instance().RefreshUserInfo(); });
    for (const char* name : {"FetchStandard", "FetchProjects", "FetchTasks", "FetchConfiguration", "FetchBudgets"})
        addCommand(name, [](const ptree&) { refresh(); });
    addCommand("CheckUpdates", [](const ptree&) { UpdateCheckRequested.notify(); });
    addCommand("PrimaryDeviceChanged", [](const ptree&) { BackendPrivate::Instance().initializePrimaryDevice(); });
    addCommand("TrackingStateUpdate", [](const ptree&) {
        if (BackendPrivate::Instance().HasFeature("tracking_state")) refresh();
    });
    addCommand("ClientMessage", [this](const ptree& payload) { dispatchClientMessage(payload); });
}

CommandQueueHandler::~CommandQueueHandler()
{
    // No delivery runs once this returns: the unsubscribe waits for one running on another thread.
    if (unsubscribe_) unsubscribe_();
    if (worker_.alive()) Stop(true);
}

void CommandQueueHandler::addCommand(const std::string& name, Handler handler)
{
    commands_.emplace(name, std::move(handler));
}

void CommandQueueHandler::Start()
{
    if (worker_.alive()) return;
    std::string tag;
    storage_.GetLastCommand(tag);
    worker_.start([this, tag] {
        etag_ = tag;
        commandThreadProcessor();
    });
}

void CommandQueueHandler::Stop(bool wait)
{
    if (!worker_.alive()) return;
    if (wait) LOG_DEBUG("Waiting for command thread to stop."); // before the thread can log its end
    worker_.requestStop();
    if (!wait || worker_.onOwnThread()) return;
    if (!worker_.join(kStopWait))
        LOG_ERROR("The command thread has not stopped " << kStopWait.count() << " s after it was asked to");
}

void CommandQueueHandler::onOutOfBandHeader(const std::string&, const ptree&)
{
    // A reply to the loop's own requests needs no wake-up: the drain goes on until the queue is empty.
    if (worker_.onOwnThread()) return;
    {
        LockGuard lock(wakeMutex_);
        wakePending_ = true;
    }
    wakeUp_.notify_one();
}

void CommandQueueHandler::waitForWakeUp()
{
    UniqueLock<RankedMutex<boost::mutex>> lock(wakeMutex_);
    while (!wakePending_) wakeUp_.wait(lock);
    wakePending_ = false;
}

void CommandQueueHandler::commandThreadProcessor()
{
    LOG_TRACE("Entering protected block");
    LOG_DEBUG("Beginning command processing thread.");
    try {
        for (;;) {
            waitForWakeUp();
            try {
                drain();
            } catch (const boost::thread_interrupted&) {
                throw;
            } catch (const std::exception& e) {
                LOG_ERROR_EX(e, "Exception occurred, ignoring : "
                                    << "type: " << Utility::Demangle(typeid(e).name()) << " what: " << e.what());
            } catch (...) {
                LOG_ERROR("Exception occurred, ignoring");
            }
            Log::SetThreadName("CommandQueue");
        }
    } catch (const boost::thread_interrupted&) {
        LOG_DEBUG("Command thread stopped.");
    }
}

void CommandQueueHandler::drain()
{
    std::string command;
    ptree payload;
    std::size_t ran = 0;
    for (;;) {
        Log::SetThreadName("CommandQueue");
        command.clear();
        Server& server = Server::Instance();
        fetchedForUser_ = 0;
        fetchedForClient_ = server.clientId();
        if (!server.apiToken().empty() && BackendPrivate::IsRunning())
            fetchedForUser_ = BackendPrivate::Instance().GetUserInfo().user_id;
        const std::string sent = etag_;
        try {
            command = server.getClientCommand(etag_, payload);
        } catch (const Exception::NetworkError& e) {
            LOG_DEBUG("Network error: " << whatMessage(e));
        } catch (const Exception::ServerError& e) {
            LOG_DEBUG("Server error: " << whatMessage(e));
        }
        if (!command.empty() && !runCommand(command, payload, sent)) continue;
        storage_.SetLastCommand(etag_);
        if (command.empty()) return;
        // A queue that does not move on (its position handed back, or no position at all) or that keeps
        // giving commands waits for the next wake-up.
        if (etag_ == sent) {
            LOG_DEBUG("The command queue stays at its position \"" << loggedName(etag_)
                                                                   << "\": waiting for the next wake-up");
            return;
        }
        if (++ran >= kMaxCommandsPerWakeUp) {
            LOG_INFO("Ran " << ran << " commands of the queue: the rest waits for the next wake-up");
            return;
        }
    }
}

bool CommandQueueHandler::runCommand(const std::string& name, const ptree& payload, const std::string& sentTag)
{
    const auto command = commands_.find(name);
    if (command == commands_.end()) {
        if (unknownLoggedFor_ != etag_) {
            LOG_ERROR("Unknown command " << loggedName(name) << " grabbed with eTag " << loggedName(etag_) << "\n");
            unknownLoggedFor_ = etag_;
        }
        return true;
    }
    Log::SetThreadName("CommandQueue(" + name + ")");
    try {
        command->second(payload);
    } catch (const RetryException&) {
        LOG_DEBUG("Error when running the command " << name << ". Retrying.");
        // Asked again from the position that brought it: the commands before it are not handed out again.
        etag_ = sentTag;
        storage_.SetLastCommand(etag_);
        Clock::SleepFor(boost::posix_time::seconds(60));
        return false;
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Encountered an unknown error while running the command " << name << "with eTag " << etag_);
    } catch (...) {
        LOG_ERROR("Encountered an unknown error while running the command " << name << "with eTag " << etag_);
    }
    return true;
}

void CommandQueueHandler::dispatchClientMessage(const ptree& payload)
{
    Messaging::Delivery delivery;
    delivery.userId = fetchedForUser_;
    delivery.clientId = fetchedForClient_;
    Messaging::Service::Instance().DispatchMessageW(payload, delivery);
}

} // namespace Kestrion
