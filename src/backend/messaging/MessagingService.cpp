#include "backend/messaging/MessagingService.h"

#include "core/Log.h"
#include "model/Location.h"
#include "tracker/Backend.h"
#include "tracker/LocationProvider.h"

namespace Kestrion::Messaging::Impl {
namespace {

boost::property_tree::ptree statusPayload(const char* status)
{
    boost::property_tree::ptree payload;
    payload.put("status", status);
    return payload;
}

} // namespace

MessagingService::MessagingService()
{
    handlers["request_location"].connect(this, &MessagingService::Handle_RequestLocation);
    LocationProvider::Instance().onLocation.connect(this, &MessagingService::LocationReceived);
}

MessagingService::~MessagingService()
{
    // Before the members go: no location may reach them from now on.
    disconnect_all();
}

void MessagingService::Handle_RequestLocation(const Message& request)
{
    LocationProvider& provider = LocationProvider::Instance();
    Message answer;
    answer.to = request.from;
    answer.type = "request_location_response";

    const char* status = nullptr;
    bool acquiring = false;
    if (!provider.getPermissions().allEnabled())
        status = "permissions";
    else if (Backend::Instance().IsTracking() && !provider.isMonitoring())
        status = "success";
    else if (!provider.isMonitoring())
        status = "not_tracking";
    else if (!provider.requestPermissions())
        status = "disabled";
    else {
        status = "aquiring";
        acquiring = true;
    }
    answer.setPayload(statusPayload(status));
    sendAnswer(answer);
    if (!acquiring) return;

    answer.setPayload(statusPayload("success"));
    auto pending = std::make_unique<Message>(answer);
    LockGuard lock(mutex_);
    pendingLocationResponse = std::move(pending);
}

void MessagingService::LocationReceived(const Location&)
{
    std::unique_ptr<Message> taken;
    {
        LockGuard lock(mutex_);
        taken = std::move(pendingLocationResponse);
    }
    if (taken) sendAnswer(*taken);
}

void MessagingService::sendAnswer(const Message& answer)
{
    try {
        SendMessageW(answer);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to send request_location response");
    }
}

} // namespace Kestrion::Messaging::Impl
