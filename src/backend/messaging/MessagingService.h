// The messaging service's one implementation: answers "request_location" with the state of location tracking,
// and, when a fix is being acquired, sends "success" once the next location arrives.
#pragma once
#include "backend/messaging/Service.h"
#include "core/RankedMutex.h"
#include "core/sigslot.h"

#include <memory>
#include <mutex>

namespace Kestrion {
struct Location;
}

namespace Kestrion::Messaging::Impl {

class MessagingService : public Service, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Becomes the process-wide service; connects to the location provider registered now.
    MessagingService();
    ~MessagingService() override;

    // Answers at once with "permissions", "success", "not_tracking", "disabled" or "aquiring"; after
    // "aquiring", a "success" answer waits for the next location (replacing one that waited).
    void Handle_RequestLocation(const Message& request);
    // Sends the waiting answer, if any, once; the location itself is not read.
    void LocationReceived(const Location& location);

private:
    // Sends the answer; a failure derived from std::exception is logged.
    void sendAnswer(const Message& answer);

    RankedMutex<> mutex_{LockRank::MessagingPending}; // guards pendingLocationResponse
    std::unique_ptr<Message> pendingLocationResponse;
};

} // namespace Kestrion::Messaging::Impl
