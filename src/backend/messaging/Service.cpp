#include "backend/messaging/Service.h"

#include "backend/messaging/MessagingService.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/RankedMutex.h"
#include "core/TimeUtil.h"
#include "server/Server.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace Kestrion::Messaging {
namespace {

std::atomic<Service*> instance{nullptr};
RankedMutex<> creation{LockRank::MessagingCreation}; // one creation at a time

// Whether the tree stays within the bounds; walks without recursion and stops at the first excess.
bool withinBounds(const boost::property_tree::ptree& tree, std::string& excess)
{
    std::vector<std::pair<const boost::property_tree::ptree*, std::size_t>> pending{{&tree, 1}};
    std::size_t nodes = 0;
    std::size_t text = 0;
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > Service::kMaxMessageDepth) {
            excess = "nested deeper than " + std::to_string(Service::kMaxMessageDepth) + " levels";
            return false;
        }
        text += node->data().size();
        for (const auto& child : *node) {
            if (++nodes > Service::kMaxMessageNodes) {
                excess = "more than " + std::to_string(Service::kMaxMessageNodes) + " elements";
                return false;
            }
            text += child.first.size();
            pending.emplace_back(&child.second, depth + 1);
        }
        if (text > Service::kMaxMessageText) {
            excess = "more than " + std::to_string(Service::kMaxMessageText) + " bytes of text";
            return false;
        }
    }
    return true;
}

// Why a message that arrived this way is not for this client; empty when it is.
std::string refusal(const Message& message, const Delivery& delivery)
{
    if (!delivery.authenticated()) return "not delivered over the signed-in command queue";
    if (message.to.user.id != 0 && message.to.user.id != delivery.userId) return "addressed to another user";
    if (!message.to.user.client.empty() && !delivery.clientId.empty() && message.to.user.client != delivery.clientId)
        return "addressed to another client";
    return std::string();
}

} // namespace

Service& Service::Instance()
{
    LockGuard lock(creation);
    if (Service* existing = instance.load()) return *existing;
    // Registers itself and is kept until the process ends.
    return *new Impl::MessagingService();
}

Service::Service() { instance.store(this); }

Service::~Service()
{
    Service* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

void Service::DispatchMessageW(const ptree& tree, const Delivery& delivery)
{
    const std::string type = tree.get<std::string>("message.type", "");
    const auto handler = handlers.find(type);
    if (handler == handlers.end()) {
        LOG_DEBUG("Unkown client message type: " << type);
        return;
    }
    std::string excess;
    if (!withinBounds(tree, excess)) {
        LOG_ERROR("Refused client message type: " << type << ": " << excess);
        return;
    }
    Message message;
    message.load(tree);
    if (const std::string reason = refusal(message, delivery); !reason.empty()) {
        LOG_ERROR("Refused client message type: " << type << " id: " << message.from.message_id << ": " << reason);
        return;
    }
    ptree payload;
    message.getPayload(payload);
    LOG_DEBUG("Received message type: " << message.type << " id: " << message.from.message_id
                                        << " timestamp:" << payload.get<std::string>("timestamp", "<missing>"));
    handler->second.emit(message);
}

std::string Service::SendMessageW(const Message& message)
{
    ptree tree;
    message.save(tree);
    const std::string timestamp = Utility::FormatRFC3339(Clock::NowSeconds(), false);
    tree.put("message.timestamp", timestamp);
    const std::string id = transmit(tree);
    LOG_DEBUG("Sending message type: " << message.type << " id: " << message.to.message_id << " / " << id
                                       << " timestamp:" << timestamp);
    return id;
}

std::string Service::transmit(const ptree& message) { return Server::Instance().sendMessage(message); }

void requestLocation(Service& service, uint32_t userId)
{
    Message message;
    message.to.user.id = userId;
    message.to.user.filter = {ToAddress::user_t::primary};
    message.type = "request_location";
    service.SendMessageW(message);
}

} // namespace Kestrion::Messaging
