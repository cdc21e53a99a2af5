// The client of the analytics service: keeps the user's identity and context, passes each message through a
// filter, queues the accepted ones in memory and sends them from one worker thread ("SegmentIO_MessageThread"),
// alone or in batches of up to 20, as JSON POSTs to the base address + the type name with HTTP Basic
// authentication by the write key. Nothing is persisted or retried: a message that fails to go out is logged
// and dropped. Destroying the client stops the worker and discards what is queued; from another thread it
// waits for the worker to end, however long its send takes. The worker holds the client's lifetime token and
// ends once it finds the client gone. Destroyed from the worker itself (a callback on it dropped the last owner),
// the worker ends on its own once it returns, touching only state it shares; the shared scheduler accounts for it.
#pragma once
#include "core/Lifetime.h"
#include "platform/Worker.h"
#include "server/NetworkAccess.h"

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Kestrion::SegmentAnalytics {

enum class MessageType : int { identify = 0, track = 1, screen = 2, batch = 3 };
// "identify", "track", "screen", "batch"; std::runtime_error "Invalid message type" for anything else.
std::string messageTypeName(MessageType type);

struct Message {
    MessageType type = MessageType::track;
    boost::property_tree::ptree tree;
};

// Installation settings with built-in defaults: the write key (a secret, never logged) and the base address
// (ends with "/").
constexpr const char* kWriteKeySetting = "analytics.write_key";
constexpr const char* kBaseUrlSetting = "analytics.base_url";
std::string WriteKey();
std::string BaseUrl();

class SegmentCredentials : public NetworkAccess::Credentials {
public:
    explicit SegmentCredentials(const std::string& writeKey);
    ~SegmentCredentials() override;
    void AddHeaders(std::vector<std::string>& lines, const std::string& method, const std::string& url,
                    const std::string& body) const override;

private:
    std::string line_;
};

class Client : public std::enable_shared_from_this<Client> {
public:
    using Filter = std::function<bool(Message&)>;

    explicit Client(const std::string& writeKey, std::string baseUrl = BaseUrl());
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts the worker when none runs, then signals it.
    virtual void wakeWorker();

    // Adds "userAgent" ("(" + os.name + ";" + os.version + ")") when the context has none.
    void setContext(const boost::property_tree::ptree& context);
    void setUserId(const std::string& id);
    void setAnonymousId(const std::string& id);
    void setMessageFilter(Filter filter);
    void pushDefaultProperties(const boost::property_tree::ptree& properties);
    void popDefaultProperties();

    // Filters, queues (with "timestamp" when it has none) and wakes the worker; never blocks on the network.
    void send(Message& message);

    // What the builders copy into a new message.
    boost::property_tree::ptree context() const;
    std::string userId() const;
    std::string anonymousId() const;
    // The top of the default-properties stack; false when it is empty.
    bool defaultProperties(boost::property_tree::ptree& out) const;

private:
    struct Shared;
    static void sendQueuedMessagesWorker(const std::shared_ptr<Shared>& shared, const Lifetime::Token& client);

    std::shared_ptr<Shared> shared_; // what the worker holds too
    Lifetime lifetime_;
    Worker worker_;
};

} // namespace Kestrion::SegmentAnalytics
