#include "upload/SegmentAnalytics.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/RankedMutex.h"
#include "core/TimeUtil.h"
#include "platform/SharedWork.h"
#include "server/ServerDeployment.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Kestrion::SegmentAnalytics {
namespace {

constexpr std::size_t kBatchLimit = 20;
const boost::posix_time::time_duration kBatchingPause = boost::posix_time::seconds(2);

} // namespace

namespace {

const char* typeName(MessageType type)
{
    switch (type) {
    case MessageType::identify: return "identify";
    case MessageType::track: return "track";
    case MessageType::screen: return "screen";
    case MessageType::batch: return "batch";
    }
    return nullptr;
}

void logDropped(MessageType type)
{
    LOG_ERROR("Dropped an analytics message of unnamed type " << static_cast<int>(type));
}

} // namespace

std::string messageTypeName(MessageType type)
{
    if (const char* name = typeName(type)) return name;
    throw std::runtime_error("Invalid message type");
}

std::string WriteKey()
{
    return ServerDeployment::InstallationSetting(kWriteKeySetting, "Kq7Xw2Lm9Pz4Rt8Vb3Nc6Hd1Fg5Js0Ya");
}
std::string BaseUrl()
{
    return ServerDeployment::InstallationSetting(kBaseUrlSetting, "https://analytics.kestrion.com/v1/");
}

SegmentCredentials::SegmentCredentials(const std::string& writeKey)
{
    const std::string user = writeKey + ":";
    line_ = "Authorization: Basic " + Utility::Base64Encode(user.data(), user.size());
}

SegmentCredentials::~SegmentCredentials() = default;

void SegmentCredentials::AddHeaders(std::vector<std::string>& lines, const std::string&, const std::string&,
                                    const std::string&) const
{
    lines.push_back(line_);
}

struct Client::Shared {
    Shared(const std::string& writeKey, std::string url) : credentials(writeKey), baseUrl(std::move(url)) {}
    bool dequeue(Message& out);
    void sendMessage(const Message& message) const;

    std::list<Message> queue;
    mutable RankedMutex<boost::mutex> mutex{LockRank::AnalyticsQueue};
    boost::condition_variable_any queueCondition;
    const SegmentCredentials credentials;
    const std::string baseUrl;
    boost::property_tree::ptree context;
    std::deque<boost::property_tree::ptree> defaultProperties;
    std::string userId;
    std::string anonymousId;
    Filter filter;
};

Client::Client(const std::string& writeKey, std::string baseUrl)
    : shared_(std::make_shared<Shared>(writeKey, std::move(baseUrl))),
      worker_(SharedScheduler(), "analytics")
{}

Client::~Client()
{
    lifetime_.end(); // from now the worker finds the client gone
    {
        LockGuard lock(shared_->mutex);
        shared_->queue.clear();
    }
    // The worker's destructor waits for the body, logging each report interval; on the worker's own thread the
    // body ends once its caller returns, touching only what it shares.
    worker_.shut();
}

void Client::wakeWorker()
{
    const std::shared_ptr<Shared> shared = shared_;
    worker_.start([shared, client = lifetime_.token()] { sendQueuedMessagesWorker(shared, client); },
                   [shared] {
                       LockGuard lock(shared->mutex);
                       shared->queueCondition.notify_all();
                   });
    shared_->queueCondition.notify_one();
}

void Client::setContext(const boost::property_tree::ptree& context)
{
    boost::property_tree::ptree copy = context;
    if (!copy.get_child_optional("userAgent")) {
        copy.put("userAgent",
                 "(" + copy.get<std::string>("os.name", "Unknown") + ";" +
                     copy.get<std::string>("os.version", "Unknown") + ")");
    }
    LockGuard lock(shared_->mutex);
    shared_->context = std::move(copy);
}

void Client::setUserId(const std::string& id)
{
    LockGuard lock(shared_->mutex);
    shared_->userId = id;
}

void Client::setAnonymousId(const std::string& id)
{
    LockGuard lock(shared_->mutex);
    shared_->anonymousId = id;
}

void Client::setMessageFilter(Filter filter)
{
    LockGuard lock(shared_->mutex);
    shared_->filter = std::move(filter);
}

void Client::pushDefaultProperties(const boost::property_tree::ptree& properties)
{
    LockGuard lock(shared_->mutex);
    shared_->defaultProperties.push_back(properties);
}

void Client::popDefaultProperties()
{
    LockGuard lock(shared_->mutex);
    if (!shared_->defaultProperties.empty()) shared_->defaultProperties.pop_back();
}

boost::property_tree::ptree Client::context() const
{
    LockGuard lock(shared_->mutex);
    return shared_->context;
}

std::string Client::userId() const
{
    LockGuard lock(shared_->mutex);
    return shared_->userId;
}

std::string Client::anonymousId() const
{
    LockGuard lock(shared_->mutex);
    return shared_->anonymousId;
}

bool Client::defaultProperties(boost::property_tree::ptree& out) const
{
    LockGuard lock(shared_->mutex);
    if (shared_->defaultProperties.empty()) return false;
    out = shared_->defaultProperties.back();
    return true;
}

void Client::send(Message& message)
{
    Filter filter;
    {
        LockGuard lock(shared_->mutex);
        if (message.type == MessageType::identify) {
            const std::string anonymous = message.tree.get<std::string>("anonymousId", "");
            if (!anonymous.empty()) shared_->anonymousId = anonymous;
            shared_->userId = message.tree.get<std::string>("userId", "");
        }
        filter = shared_->filter;
    }
    // The filter runs outside the client's lock: the backend's takes its own state lock.
    if (filter && !filter(message)) return;
    if (!typeName(message.type)) {
        logDropped(message.type);
        return;
    }
    {
        LockGuard lock(shared_->mutex);
        shared_->queue.push_back(message);
        if (!shared_->queue.back().tree.get_child_optional("timestamp"))
            shared_->queue.back().tree.put("timestamp", Utility::FormatRFC3339(Clock::NowSeconds(), false));
    }
    wakeWorker();
}

void Client::sendQueuedMessagesWorker(const std::shared_ptr<Shared>& shared, const Lifetime::Token& client)
{
    Log::SetThreadName("SegmentIO_MessageThread");
    Shared& s = *shared;
    const auto clientLives = [&client] { return static_cast<bool>(client.enter()); };
    try {
        for (;;) {
            Message message;
            bool taken = false;
            {
                UniqueLock<RankedMutex<boost::mutex>> lock(s.mutex);
                while (s.queue.empty() && clientLives()) {
                    s.queueCondition.wait(lock);
                    if (clientLives() && s.queue.size() < kBatchLimit) {
                        lock.unlock();
                        Clock::SleepFor(kBatchingPause);
                        lock.lock();
                    }
                }
                if (!clientLives()) break;
                taken = s.dequeue(message);
            }
            if (taken) s.sendMessage(message);
        }
    } catch (const boost::thread_interrupted&) {
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "SegmentThread died");
    } catch (...) {
        LOG_ERROR("SegmentThread died, non-std::exception");
    }
}

bool Client::Shared::dequeue(Message& out)
{
    if (queue.empty()) return false;
    if (queue.size() == 1) {
        out = std::move(queue.front());
        queue.pop_front();
        return true;
    }
    out = Message{MessageType::batch, {}};
    boost::property_tree::ptree batch;
    for (std::size_t i = 0; i < kBatchLimit && !queue.empty(); ++i) {
        Message next = std::move(queue.front());
        queue.pop_front();
        const char* name = typeName(next.type);
        if (!name) {
            logDropped(next.type);
            continue;
        }
        next.tree.put("type", name);
        batch.push_back({"", std::move(next.tree)});
    }
    if (batch.empty()) return false;
    out.tree.add_child("batch", batch);
    return true;
}

void Client::Shared::sendMessage(const Message& message) const
{
    try {
        std::ostringstream json;
        Utility::WriteJson(json, message.tree);
        std::string text = json.str();
        boost::replace_all(text, ": \"true\"", ": true");
        boost::replace_all(text, ": \"false\"", ": false");
        NetworkAccess::JsonPOSTText(credentials, baseUrl + messageTypeName(message.type), text);
    } catch (const Exception::BadRequestError& e) {
        LOG_DEBUG_EX(e, "Segment Request size is too large. Response:\n" << Utility::PtreeToInfo(message.tree));
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const std::exception& e) {
        // A transfer aborted because the client is going away: the worker ends without a line.
        if (boost::this_thread::interruption_requested()) throw boost::thread_interrupted();
        LOG_ERROR_EX(e, "Discarding segment message, sending failed");
    }
}

} // namespace Kestrion::SegmentAnalytics
