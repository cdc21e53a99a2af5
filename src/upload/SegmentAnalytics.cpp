#include "upload/SegmentAnalytics.h"

#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "server/ServerDeployment.h"

#include <boost/algorithm/string/replace.hpp>

#include <sstream>
#include <stdexcept>

namespace Kestrion::SegmentAnalytics {
namespace {

constexpr std::size_t kBatchLimit = 20;
const boost::posix_time::time_duration kBatchingPause = boost::posix_time::seconds(2);

} // namespace

std::string messageTypeName(MessageType type)
{
    switch (type) {
    case MessageType::identify: return "identify";
    case MessageType::track: return "track";
    case MessageType::screen: return "screen";
    case MessageType::batch: return "batch";
    }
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

Client::Client(const std::string& writeKey, std::string baseUrl) : credentials_(writeKey), baseUrl_(std::move(baseUrl))
{}

Client::~Client()
{
    boost::thread worker;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        worker.swap(worker_);
    }
    if (!worker.joinable()) return;
    worker.interrupt();
    if (worker.get_id() == boost::this_thread::get_id())
        worker.detach(); // destroyed from its own thread: it ends as soon as it returns
    else
        worker.join();
}

void Client::wakeWorker()
{
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (!workerRunning_) {
            if (worker_.joinable()) worker_.join(); // an ended worker: it has only to return
            workerRunning_ = true;
            worker_ = boost::thread([this] { sendQueuedMessagesWorker(); });
        }
    }
    queueCondition_.notify_one();
}

void Client::setContext(const boost::property_tree::ptree& context)
{
    boost::property_tree::ptree copy = context;
    if (!copy.get_child_optional("userAgent")) {
        copy.put("userAgent",
                 "(" + copy.get<std::string>("os.name", "Unknown") + ";" +
                     copy.get<std::string>("os.version", "Unknown") + ")");
    }
    boost::lock_guard<boost::mutex> lock(mutex_);
    context_ = std::move(copy);
}

void Client::setUserId(const std::string& id)
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    userId_ = id;
}

void Client::setAnonymousId(const std::string& id)
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    anonymousId_ = id;
}

void Client::setMessageFilter(Filter filter)
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    filter_ = std::move(filter);
}

void Client::pushDefaultProperties(const boost::property_tree::ptree& properties)
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    defaultProperties_.push_back(properties);
}

void Client::popDefaultProperties()
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!defaultProperties_.empty()) defaultProperties_.pop_back();
}

boost::property_tree::ptree Client::context() const
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    return context_;
}

std::string Client::userId() const
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    return userId_;
}

std::string Client::anonymousId() const
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    return anonymousId_;
}

bool Client::defaultProperties(boost::property_tree::ptree& out) const
{
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (defaultProperties_.empty()) return false;
    out = defaultProperties_.back();
    return true;
}

void Client::send(Message& message)
{
    Filter filter;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (message.type == MessageType::identify) {
            const std::string anonymous = message.tree.get<std::string>("anonymousId", "");
            if (!anonymous.empty()) anonymousId_ = anonymous;
            userId_ = message.tree.get<std::string>("userId", "");
        }
        filter = filter_;
    }
    // The filter runs outside the client's lock: the backend's takes its own state lock.
    if (filter && !filter(message)) return;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        queue_.push_back(message);
        if (!queue_.back().tree.get_child_optional("timestamp"))
            queue_.back().tree.put("timestamp", Utility::FormatRFC3339(Clock::NowSeconds(), false));
    }
    wakeWorker();
}

void Client::sendQueuedMessagesWorker()
{
    Log::SetThreadName("SegmentIO_MessageThread");
    try {
        for (;;) {
            Message message;
            bool taken = false;
            {
                boost::unique_lock<boost::mutex> lock(mutex_);
                while (queue_.empty()) {
                    queueCondition_.wait(lock);
                    if (queue_.size() < kBatchLimit) {
                        lock.unlock();
                        Clock::SleepFor(kBatchingPause);
                        lock.lock();
                    }
                }
                taken = dequeue(message);
            }
            if (taken) sendMessage(message);
        }
    } catch (const boost::thread_interrupted&) {
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "SegmentThread died");
    } catch (...) {
        LOG_ERROR("SegmentThread died, non-std::exception");
    }
    boost::lock_guard<boost::mutex> lock(mutex_);
    workerRunning_ = false;
}

bool Client::dequeue(Message& out)
{
    if (queue_.empty()) return false;
    if (queue_.size() == 1) {
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    out = Message{MessageType::batch, {}};
    boost::property_tree::ptree batch;
    for (std::size_t i = 0; i < kBatchLimit && !queue_.empty(); ++i) {
        Message& next = queue_.front();
        next.tree.put("type", messageTypeName(next.type));
        batch.push_back({"", std::move(next.tree)});
        queue_.pop_front();
    }
    out.tree.add_child("batch", batch);
    return true;
}

void Client::sendMessage(const Message& message)
{
    try {
        std::ostringstream json;
        Utility::WriteJson(json, message.tree);
        std::string text = json.str();
        boost::replace_all(text, ": \"true\"", ": true");
        boost::replace_all(text, ": \"false\"", ": false");
        NetworkAccess::JsonPOSTText(credentials_, baseUrl_ + messageTypeName(message.type), text);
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
