// The analytics client against the service double: single messages, batches of up to 20 after the pause, the
// JSON form, failures that drop a message, and shutdown; the builders and the configuration filter as tables.
#include "upload/SegmentAnalytics.h"
#include "upload/SegmentMessages.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Lifetime.h"

#include "FakeService.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace analytics = Kestrion::SegmentAnalytics;
using analytics::Message;
using analytics::MessageType;
using boost::property_tree::ptree;
using testing_service::FakeService;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

ptree settingsFrom(const std::string& json)
{
    std::istringstream in(json);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

ptree bodyOf(const RecordedRequest& request) { return settingsFrom(request.body); }

Message track(const std::string& event)
{
    Message message{MessageType::track, {}};
    if (!event.empty()) message.tree.put("event", event);
    return message;
}

TEST(AnalyticsFilter, ConfigurationDecidesPerTypeAndItem)
{
    struct Case {
        const char* settings;
        Message message;
        bool sent;
        const char* integrations; // the "integrations.x" value put on the message, "" for none
    };
    Message screen{MessageType::screen, {}};
    screen.tree.put("name", "Main");
    const Case cases[] = {
        {R"({})", track("ClientApp_Login"), false, ""},
        {R"({"segment":{"default":{"enabled":"true"}}})", track("ClientApp_Login"), true, ""},
        {R"({"segment":{"default":{"enabled":"true"}}})", Message{MessageType::identify, {}}, true, ""},
        {R"({"segment":{"track":{"default":{"enabled":"false"},"items":{"ClientApp_Login":{"enabled":"true"}}}}})",
         track("ClientApp_Login"), true, ""},
        {R"({"segment":{"track":{"default":{"enabled":"false"},"items":{"ClientApp_Login":{"enabled":"true"}}}}})",
         track("ClientApp_Logout"), false, ""},
        // Not a boolean at the item level: the type's default decides.
        {R"({"segment":{"track":{"default":{"enabled":"true"},"items":{"E":{"enabled":"maybe"}}}}})", track("E"), true,
         ""},
        {R"({"segment":{"track":{"default":{"enabled":"true","integrations":{"x":"d"}},"items":{"E":{"integrations":{"x":"i"}}}}}})",
         track("E"), true, "i"},
        {R"({"segment":{"track":{"default":{"enabled":"true","integrations":{"x":"d"}}}}})", track("F"), true, "d"},
        {R"({"segment":{"track":{"items":{"<unknown>":{"enabled":"true"}}}}})", track(""), true, ""},
        {R"({"segment":{"screen":{"items":{"Main":{"enabled":"true"}}}}})", screen, true, ""},
        {R"({"segment":{"unknown":{"default":{"enabled":"true"}}}})", Message{MessageType::batch, {}}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Message message = c.message;
        EXPECT_EQ(analytics::applySettings(settingsFrom(c.settings), message), c.sent);
        EXPECT_EQ(message.tree.get<std::string>("integrations.x", ""), c.integrations);
    }
}

TEST(AnalyticsBuilders, MessagesStartFromTheClientsIdentity)
{
    analytics::Client client("key", "http://127.0.0.1:1/");
    ptree context;
    context.put("os.name", "Windows");
    context.put("os.version", "10.0");
    client.setContext(context);
    EXPECT_EQ(client.context().get<std::string>("userAgent"), "(Windows;10.0)");

    analytics::TrackMessageBuilder anonymous(client);
    EXPECT_FALSE(anonymous.get().tree.get_child_optional("userId"));
    EXPECT_FALSE(anonymous.get().tree.get_child_optional("anonymousId"));

    // An identify dropped by the filter still changes the ids; an empty anonymous id keeps the old one.
    client.setMessageFilter([](Message&) { return false; });
    analytics::IdentifyMessageBuilder(client).set("userId", "u1").set("anonymousId", "device-1").send();
    analytics::IdentifyMessageBuilder(client).set("userId", "u2").set("anonymousId", "").send();
    ptree defaults;
    defaults.put("plan", "team");
    client.pushDefaultProperties(defaults);
    const Message message =
        analytics::TrackMessageBuilder(client).event("ClientApp_StartTracking").property("project", 7).get();
    EXPECT_EQ(message.tree.get<std::string>("userId"), "u2");
    EXPECT_EQ(message.tree.get<std::string>("anonymousId"), "device-1");
    EXPECT_EQ(message.tree.get<std::string>("context.userAgent"), "(Windows;10.0)");
    EXPECT_EQ(message.tree.get<std::string>("properties.plan"), "team");
    EXPECT_EQ(message.tree.get<std::string>("properties.project"), "7");
    EXPECT_FALSE(message.tree.get_child_optional("properties.task"));
    EXPECT_EQ(analytics::PropertyBuilder(client).get().get<std::string>("plan"), "team");
    client.popDefaultProperties();
    EXPECT_TRUE(analytics::PropertyBuilder(client).get().empty());
    EXPECT_THROW(analytics::messageTypeName(static_cast<MessageType>(9)), std::runtime_error);
}

// Holds the worker's batching pause until released; like the real sleep, an interruption ends it.
class PauseGate {
public:
    PauseGate()
    {
        Kestrion::Clock::SetSleepHook([this](const boost::posix_time::time_duration&) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++pauses_;
            changed_.notify_all();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!open_ && !boost::this_thread::interruption_requested() && std::chrono::steady_clock::now() < until)
                changed_.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            boost::this_thread::interruption_point();
        });
    }
    ~PauseGate()
    {
        open();
        Kestrion::Clock::SetSleepHook(nullptr);
    }
    bool waitForPause()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return pauses_ > 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pauses_ = 0;
    bool open_ = false;
};

// Every worker of a client is blocked in its wait for messages: what it took has been sent.
bool workersWait()
{
    const std::vector<pid_t> workers = testing_support::threadsNamed("SegmentIO_MessageThread");
    return !workers.empty() && std::all_of(workers.begin(), workers.end(), testing_support::blockedInFutex);
}

// Counts the wake-ups of its worker: a message the filter drops wakes none.
class CountingClient : public analytics::Client {
public:
    using analytics::Client::Client;
    void wakeWorker() override
    {
        ++wakes;
        analytics::Client::wakeWorker();
    }
    std::atomic<int> wakes{0};
};

class AnalyticsClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetworkAccess::Initialize();
        for (const char* type : {"track", "batch", "identify", "screen"})
            service.reply("POST", std::string("/v1/") + type, Reply::Json(200, R"({"success":true})"));
        client = std::make_unique<analytics::Client>("Wr1teKey", service.url() + "/v1/");
    }
    FakeService service;
    std::unique_ptr<analytics::Client> client;
};

TEST_F(AnalyticsClient, FirstMessageAloneThenBurstsInBatchesOfTwenty)
{
    PauseGate gate;
    Message first = track("ClientApp_Login");
    first.tree.put("properties.flag", "true");
    first.tree.put("properties.count", 3);
    client->send(first);
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    const RecordedRequest alone = service.last();
    EXPECT_EQ(alone.path, "/v1/track");
    EXPECT_EQ(alone.header("authorization"), "Basic " + Utility::Base64Encode("Wr1teKey:", 9));
    EXPECT_NE(alone.body.find("\"flag\": true"), std::string::npos) << alone.body;
    EXPECT_NE(alone.body.find("\"count\": \"3\""), std::string::npos);
    EXPECT_EQ(bodyOf(alone).get<std::string>("timestamp").size(), 20u);
    EXPECT_FALSE(bodyOf(alone).get_child_optional("type"));

    // A burst while the worker waits: the pause gathers it.
    ASSERT_TRUE(testing_support::eventually(workersWait)); // the worker is back waiting
    Message stamped = track("E");
    stamped.tree.put("timestamp", "2020-01-01T00:00:00Z");
    client->send(stamped);
    ASSERT_TRUE(gate.waitForPause());
    for (int i = 1; i < 25; ++i) {
        Message message = track("E" + std::to_string(i));
        client->send(message);
    }
    gate.open();
    ASSERT_TRUE(service.waitForRequests(3, std::chrono::seconds(10)));
    const auto requests = service.requests();
    EXPECT_EQ(requests[1].path, "/v1/batch");
    const ptree batch = bodyOf(requests[1]).get_child("batch");
    EXPECT_EQ(batch.size(), 20u);
    EXPECT_EQ(batch.front().second.get<std::string>("type"), "track");
    EXPECT_EQ(batch.front().second.get<std::string>("timestamp"), "2020-01-01T00:00:00Z");
    EXPECT_EQ(batch.back().second.get<std::string>("event"), "E19");
    EXPECT_EQ(requests[2].path, "/v1/batch");
    EXPECT_EQ(bodyOf(requests[2]).get_child("batch").size(), 5u);
}

TEST_F(AnalyticsClient, FailuresDropTheMessageAndTheNextOneGoesOut)
{
    Kestrion::Clock::SetSleepHook([](const boost::posix_time::time_duration&) {});
    LogCapture log;
    // The answers in turn: too large, a server error, accepted.
    auto answered = std::make_shared<std::atomic<int>>(0);
    service.on("POST", "/v1/track", [answered](const RecordedRequest&) {
        const int n = (*answered)++;
        return n == 0 ? Reply::Json(400, R"({"error":"too large"})") : Reply::Json(n == 1 ? 500 : 200, "{}");
    });
    int sent = 0;
    for (const char* event : {"Big", "Failing", "Next"}) {
        Message message = track(event);
        client->send(message);
        ASSERT_TRUE(service.waitForRequests(++sent, std::chrono::seconds(10)));
    }
    EXPECT_EQ(bodyOf(service.last()).get<std::string>("event"), "Next");
    client.reset(); // joins the worker, so its log lines are written
    EXPECT_EQ(log.count("Segment Request size is too large. Response:\n"), 1);
    EXPECT_EQ(log.count("Discarding segment message, sending failed"), 1);
    EXPECT_EQ(service.requestCount(), 3u);
    Kestrion::Clock::SetSleepHook(nullptr);
}

// A message whose type has no name is dropped when queued; the batch after it goes out whole.
TEST_F(AnalyticsClient, AMessageOfAnUnnamedTypeIsDroppedAndTheOthersGoOut)
{
    Kestrion::Clock::SetSleepHook([](const boost::posix_time::time_duration&) {});
    LogCapture log;
    // The first answer waits until the test has queued the rest.
    auto queued = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = queued->get_future().share();
    service.on("POST", "/v1/track", [released](const RecordedRequest&) {
        released.wait_for(std::chrono::seconds(10));
        return Reply::Json(200, R"({"success":true})");
    });
    Message first = track("First");
    client->send(first);
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    // Queued while the worker waits for the first answer: one batch once it is back.
    Message unnamed = track("Unnamed");
    unnamed.type = static_cast<MessageType>(9);
    client->send(unnamed);
    for (int i = 0; i < 13; ++i) {
        Message message = track("E" + std::to_string(i));
        client->send(message);
    }
    queued->set_value();
    ASSERT_TRUE(service.waitForRequests(2, std::chrono::seconds(10)));
    const RecordedRequest batch = service.requests()[1];
    EXPECT_EQ(batch.path, "/v1/batch");
    EXPECT_EQ(bodyOf(batch).get_child("batch").size(), 13u);
    client.reset();
    EXPECT_EQ(log.count("Dropped an analytics message of unnamed type 9"), 1);
    EXPECT_EQ(log.count("SegmentThread died"), 0);
    Kestrion::Clock::SetSleepHook(nullptr);
}

TEST_F(AnalyticsClient, DestroyingTheClientDiscardsWhatIsQueued)
{
    PauseGate gate;
    Message first = track("First");
    client->send(first);
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(testing_support::eventually(workersWait));
    Message queued = track("Queued");
    client->send(queued);
    ASSERT_TRUE(gate.waitForPause());
    client.reset(); // interrupts the pause and joins the worker: the queued message is neither sent nor kept
    EXPECT_EQ(service.requestCount(), 1u);

    // A filter that drops everything: nothing is queued, no worker starts.
    CountingClient filtered("k", service.url() + "/v1/");
    filtered.setMessageFilter([](Message& message) { return analytics::applySettings(ptree(), message); });
    service.clearRequests();
    Message dropped = track("Dropped");
    filtered.send(dropped);
    // Woken, a worker would have sent the message once it waits again.
    ASSERT_TRUE(testing_support::eventually([&] { return filtered.wakes == 0 || workersWait(); }));
    EXPECT_EQ(service.requestCount(), 0u);
}

// Messages sent from several threads at once, in rounds: whichever thread starts the worker, each goes out once.
TEST_F(AnalyticsClient, SendsFromSeveralThreadsAtOnceGoOutOnceEach)
{
    Kestrion::Clock::SetSleepHook([](const boost::posix_time::time_duration&) {});
    const auto events = [&] {
        std::vector<std::string> out;
        for (const RecordedRequest& request : service.requests()) {
            const ptree body = bodyOf(request);
            if (request.path == "/v1/track") out.push_back(body.get<std::string>("event"));
            if (request.path != "/v1/batch") continue;
            for (const auto& item : body.get_child("batch")) out.push_back(item.second.get<std::string>("event"));
        }
        return out;
    };
    const testing_support::TempDir dir;
    testing_support::withinSeconds(120, dir.path(), [&] {
        for (int round = 0; round < 5; ++round) {
            service.clearRequests();
            auto sender = std::make_unique<analytics::Client>("Wr1teKey", service.url() + "/v1/");
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 25; ++i) {
                        Message message = track("E" + std::to_string(t) + "-" + std::to_string(i));
                        sender->send(message);
                    }
                });
            for (std::thread& thread : threads) thread.join();
            EXPECT_TRUE(testing_support::eventually([&] { return events().size() >= 100; }, std::chrono::seconds(10)));
            sender.reset();
            const std::vector<std::string> sent = events();
            EXPECT_EQ(sent.size(), 100u) << "round " << round;
            EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 100u) << "round " << round;
        }
    });
    Kestrion::Clock::SetSleepHook(nullptr);
}

// The last owner goes on the worker itself (here in its batching pause): the worker ends without touching the
// client and sends nothing of what was queued; its thread ends with it.
TEST_F(AnalyticsClient, DestroyedFromItsOwnWorkerTheWorkerEnds)
{
    auto owner = std::make_shared<analytics::Client>("Wr1teKey", service.url() + "/v1/");
    std::promise<std::thread::id> destroyedOn;
    // A pause before the second message (a late wake of the first) is not the one that drops the owner.
    std::atomic<bool> armed{false};
    Kestrion::Clock::SetSleepHook([&](const boost::posix_time::time_duration&) {
        if (!armed || !owner) return;
        std::shared_ptr<analytics::Client> last = std::move(owner);
        last.reset();
        destroyedOn.set_value(std::this_thread::get_id());
    });
    Message first = track("First"); // sent at once by the new worker
    owner->send(first);
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(testing_support::eventually(workersWait)); // back in its wait
    Message queued = track("Queued");
    armed = true;
    owner->send(queued);
    auto destroyed = destroyedOn.get_future();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(destroyed.get(), std::this_thread::get_id());
    EXPECT_TRUE(testing_support::eventually(
        [] { return testing_support::threadsNamed("SegmentIO_MessageThread").empty(); }, std::chrono::seconds(10)));
    Kestrion::Clock::SetSleepHook(nullptr);
    EXPECT_EQ(service.requestCount(), 1u);
}

// A worker busy past the bound a client's end used to wait for it (ten seconds, then ten more for the orphan): the
// end waits for it instead of leaving it running behind.
// However long the worker stays busy, the client's end waits for it, reporting each interval, and goes only once
// the worker is done.
TEST_F(AnalyticsClient, DestroyingTheClientWaitsForABusyWorkerAcrossItsReports)
{
    testing_support::Watchdog watchdog("a client's end behind a busy worker", std::chrono::seconds(60));
    LogCapture log;
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = false;
    bool release = false;
    std::promise<void> ended;
    auto destroyed = ended.get_future();
    std::thread destroyer;
    // Also when an assertion leaves early: the worker is let go, and the report interval and the clock's sleeps
    // are the usual ones again.
    struct End {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& release;
        std::thread& destroyer;
        ~End()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
            }
            changed.notify_all();
            if (destroyer.joinable()) destroyer.join();
            Kestrion::Clock::SetSleepHook(nullptr);
            Kestrion::Lifetime::SetReportInterval(std::chrono::seconds(10));
        }
    } end{mutex, changed, release, destroyer};
    Kestrion::Lifetime::SetReportInterval(std::chrono::milliseconds(20));
    // The batching pause stands in for a long send: it ignores the interruption until released.
    Kestrion::Clock::SetSleepHook([&](const boost::posix_time::time_duration&) {
        std::unique_lock<std::mutex> lock(mutex);
        busy = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    Message first = track("First");
    client->send(first);
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(testing_support::eventually(workersWait));
    Message second = track("Second");
    client->send(second);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return busy; }));
    }
    destroyer = std::thread([&] {
        client.reset();
        ended.set_value();
    });
    // Three reports: the end has waited three intervals, and waits on.
    ASSERT_TRUE(testing_support::eventually([] { return LogCapture::countContaining("still waiting") >= 3; },
                                            std::chrono::seconds(30)));
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the client went while its worker still ran";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    destroyer.join();
    // The body has ended; its work item's thread ends just after.
    EXPECT_TRUE(testing_support::eventually(
        [] { return testing_support::threadsNamed("SegmentIO_MessageThread").empty(); }, std::chrono::seconds(10)));
}

} // namespace
