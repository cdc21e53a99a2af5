// Fetches and runs the server's command queue on the scheduler's "CommandQueue" work item. The loop waits
// until some reply of the server carries the header "x-kestrion-oob", then drains the queue: it fetches one
// command, runs its handler, and fetches again until the server answers with none, hands back the position it
// was sent, or a bounded number of commands have run. The queue position is the entity tag of the last reply,
// sent back with the next fetch and stored as "last_command" after each one; a command to retry is asked for
// again from the position that brought it.
//
// A wake-up from another thread that arrives while a drain runs is kept and starts another drain; wake-ups
// from the loop's own requests are covered by the drain itself. A failure that escapes a drain is logged and
// the loop waits for the next wake-up; only Stop ends it.
#pragma once
#include "core/RankedMutex.h"
#include "platform/WorkScheduler.h"
#include "platform/Worker.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Kestrion {

class Storage;

class CommandQueueHandler {
public:
    using ptree = boost::property_tree::ptree;
    using Handler = std::function<void(const ptree&)>;

    // Thrown by a handler to have its command fetched and run again after a minute.
    class RetryException : public std::exception {
    public:
        ~RetryException() override;
        const char* what() const noexcept override;
    };

    // Subscribes to the wake-up header and fills the command table; starts no work.
    CommandQueueHandler(WorkScheduler& scheduler, Storage& storage);
    // Ends the subscription and stops the loop when it still runs.
    ~CommandQueueHandler();
    CommandQueueHandler(const CommandQueueHandler&) = delete;
    CommandQueueHandler& operator=(const CommandQueueHandler&) = delete;

    // Loads the stored entity tag and starts the loop, unless it runs.
    void Start();
    // Interrupts the loop (a wait, the retry pause, a fetch or an interruptible handler); with wait, returns
    // once it has ended (a bounded wait), unless called on the loop itself (it ends once the command returns).
    void Stop(bool wait);

    // The wake-up header's subscriber: runs on the thread that received the reply.
    void onOutOfBandHeader(const std::string& name, const ptree& value);

    // The longest command name logged as it came.
    static constexpr std::size_t kMaxLoggedName = 128;
    // The most commands one wake-up runs.
    static constexpr std::size_t kMaxCommandsPerWakeUp = 32;

private:
    void addCommand(const std::string& name, Handler handler);
    // The loop of the work item.
    void commandThreadProcessor();
    // Waits for a wake-up (interruptibly) and takes it.
    void waitForWakeUp();
    // Fetches and runs commands until the queue is empty, a fetch fails, a reply hands back the tag it was sent
    // with, or kMaxCommandsPerWakeUp commands have run.
    void drain();
    // Runs one fetched command; false when it asked to be retried (the tag is then set back to sentTag, the one
    // that brought the command, and stored).
    bool runCommand(const std::string& name, const ptree& payload, const std::string& sentTag);
    void dispatchClientMessage(const ptree& payload);

    std::map<std::string, Handler> commands_;

    RankedMutex<boost::mutex> wakeMutex_{LockRank::CommandQueueWake};
    boost::condition_variable_any wakeUp_;
    bool wakePending_ = false; // under wakeMutex_

    // The loop's own state.
    std::string etag_;
    std::optional<std::string> unknownLoggedFor_; // the tag of the last unknown command logged
    uint32_t fetchedForUser_ = 0; // the signed-in user the current fetch was signed for, 0 when none
    std::string fetchedForClient_;

    Storage& storage_;
    std::function<void()> unsubscribe_;
    // The loop's work item; the last member, so that the loop has ended before the others go.
    Worker worker_;
};

} // namespace Kestrion
