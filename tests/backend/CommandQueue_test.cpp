// The server command queue of the running backend against the service double: wake-ups by the response
// header, the entity tag chain and its storage, the command table, retries, failures and stopping.
#include "BackendHost.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"

#include "backend/BackendPrivate.h"
#include "backend/CommandQueueHandler.h"
#include "backend/SystemFactory.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "storage/Storage.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

using backend_testing::eventually;

const char* const kCommands = "/api/v1/client_commands";
const char* const kMessaging = "/api/v1/messaging";

Reply command(const std::string& name, const std::string& tag)
{
    Reply reply = Reply::Json(200, name.empty() ? "{}" : R"({"command":")" + name + R"("})");
    if (!tag.empty()) reply.header("X-ETag", tag);
    return reply;
}

class CommandQueueTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        service().reply("GET", "/api/v1/wake", Reply::Json(200, "{}").header("X-Kestrion-OOB", "1"));
    }
    void TearDown() override
    {
        Clock::SetSleepHook(nullptr);
        RunningBackendTest::TearDown();
    }

    testing_service::FakeService& service() { return host->service(); }
    CommandQueueHandler& queue() { return SystemFactory::DefaultInstance(&backend()).get<CommandQueueHandler>(); }

    // A reply of another request of the backend that carries the wake-up header.
    void wake() { NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service().apiUrl() + "/wake", {}); }

    // The replies of the queue in order; every later fetch gets 304.
    void script(std::vector<Reply> replies)
    {
        auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
        auto next = std::make_shared<std::atomic<size_t>>(0);
        service().on("POST", kCommands, [shared, next](const RecordedRequest&) {
            const size_t index = (*next)++;
            return index < shared->size() ? (*shared)[index] : Reply::Status(304);
        });
    }

    std::vector<RecordedRequest> fetches() const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : host->service().requests())
            if (request.path == kCommands) found.push_back(request);
        return found;
    }
    bool fetchCountReaches(size_t count)
    {
        return eventually([&] { return fetches().size() >= count; });
    }

    std::string storedTag()
    {
        std::string tag;
        host->storage().GetLastCommand(tag);
        return tag;
    }
    // The tag is stored after the drain's last fetch: wait until it holds the expected text.
    bool storedTagBecomes(const std::string& tag)
    {
        return eventually([&] { return storedTag() == tag; });
    }

    // The loop is blocked in its wait for a wake-up: whatever it fetches without one has been fetched.
    static bool loopWaits()
    {
        for (const char* name : {"CommandQueue", "work[CommandQueue]"})
            for (const pid_t thread : testing_support::threadsNamed(name))
                if (testing_support::blockedInFutex(thread)) return true;
        return false;
    }

    // The loop reloads the stored tag when it starts again.
    void restartWithStoredTag(const std::string& tag)
    {
        host->storage().SetLastCommand(tag);
        queue().Stop(true);
        queue().Start();
    }
};

TEST_F(CommandQueueTest, AWakeUpDrainsTheQueueAlongTheEntityTags)
{
    int updateChecks = 0;
    auto unsubscribe = UpdateCheckRequested.subscribe([&] { ++updateChecks; });
    restartWithStoredTag("t0");
    script({command("FetchUserInfo", "t1"), command("FetchStandard", "t2"), command("FetchProjects", "t3"),
            command("FetchTasks", "t4"), command("FetchConfiguration", "t5"), command("FetchBudgets", "t6"),
            command("CheckUpdates", "t7"), command("Bogus", "t8"), command("PrimaryDeviceChanged", "t9"),
            command("TrackingStateUpdate", "").header("ETag", "t10"), command("", "t11")});

    ASSERT_TRUE(eventually(loopWaits));
    EXPECT_TRUE(fetches().empty()) << "nothing is fetched before a reply carries the header";

    wake();
    ASSERT_TRUE(fetchCountReaches(11));
    ASSERT_TRUE(storedTagBecomes("t11"));
    const std::vector<RecordedRequest> sent = fetches();
    ASSERT_EQ(sent.size(), 11u) << "the empty command ends the drain";
    const char* const expectedTags[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].header("if-none-match"), expectedTags[i]) << "fetch " << i;
        EXPECT_EQ(sent[i].header("x-if-none-match"), expectedTags[i]) << "fetch " << i;
    }
    testing_support::drainNotifications();
    EXPECT_EQ(updateChecks, 1);
    EXPECT_EQ(LogCapture::count("Unknown command Bogus grabbed with eTag t8"), 1);
    EXPECT_EQ(LogCapture::count("Encountered an unknown error"), 0) << LogCapture::find("Encountered");
    unsubscribe();
}

TEST_F(CommandQueueTest, FailedFetchesEndTheDrainAndKeepTheTag)
{
    struct Case {
        const char* name;
        Reply reply;
        const char* logged;
    };
    const Case cases[] = {
        {"not modified", Reply::Status(304), "Server error: "},
        {"server failure", Reply::Json(500, R"({"error":"down"})"), "Server error: "},
        {"no answer", Reply::Dropped(), "Network error: "},
    };
    restartWithStoredTag("t0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        service().reply("POST", kCommands, c.reply);
        const size_t before = fetches().size();
        wake();
        ASSERT_TRUE(fetchCountReaches(before + 1));
        ASSERT_TRUE(eventually([&] { return LogCapture::count(c.logged) == 1; }));
        EXPECT_EQ(fetches().back().header("if-none-match"), "t0");
        EXPECT_EQ(storedTag(), "t0");
    }
    // A success without either tag header empties the tag, and the empty tag is stored.
    service().reply("POST", kCommands, command("", ""));
    const size_t before = fetches().size();
    wake();
    ASSERT_TRUE(storedTagBecomes(""));
    ASSERT_TRUE(eventually(loopWaits));
    EXPECT_EQ(fetches().size(), before + 1);
}

// Replies to the loop's own fetches carry the header too: they need no further drain. A wake-up from another
// thread while a fetch runs gives one more drain.
TEST_F(CommandQueueTest, AWakeUpDuringAFetchIsNotLost)
{
    auto next = std::make_shared<std::atomic<int>>(0);
    service().on("POST", kCommands, [next](const RecordedRequest&) {
        Reply reply = command("", "t" + std::to_string(++*next)).header("X-Kestrion-OOB", "1");
        if (*next == 1) reply.delay = std::chrono::milliseconds(400);
        return reply;
    });
    wake();
    ASSERT_TRUE(fetchCountReaches(1));
    wake(); // while the first fetch waits for its answer
    ASSERT_TRUE(fetchCountReaches(2));
    ASSERT_TRUE(storedTagBecomes("t2"));
    ASSERT_TRUE(eventually(loopWaits));
    EXPECT_EQ(fetches().size(), 2u);
}

TEST_F(CommandQueueTest, AFailedLogReportIsFetchedAgainWithTheTagThatBroughtIt)
{
    service().reply("POST", "/api/v1/error_reports", Reply::Json(500, R"({"error":"down"})"));
    std::atomic<int> retryPauses{0};
    Clock::SetSleepHook([&](const boost::posix_time::time_duration& duration) {
        if (duration == boost::posix_time::seconds(60)) {
            ++retryPauses;
            return;
        }
        boost::this_thread::sleep_for(boost::chrono::microseconds(duration.total_microseconds())); // a real pause
    });
    restartWithStoredTag("t0");
    auto storedAtRefetch = std::make_shared<std::string>("unset");
    auto next = std::make_shared<std::atomic<int>>(0);
    Storage& storage = host->storage();
    service().on("POST", kCommands, [&storage, storedAtRefetch, next](const RecordedRequest&) {
        if ((*next)++ == 0) return command("SendLogs", "t1");
        storage.GetLastCommand(*storedAtRefetch);
        return command("", "t2");
    });
    wake();
    ASSERT_TRUE(fetchCountReaches(2));
    ASSERT_TRUE(storedTagBecomes("t2"));
    EXPECT_EQ(LogCapture::count("Error when running the command SendLogs. Retrying."), 1);
    EXPECT_EQ(retryPauses.load(), 1);
    EXPECT_EQ(*storedAtRefetch, "t0") << "the tag that brought the command is stored before the pause";
    EXPECT_EQ(fetches()[1].header("if-none-match"), "t0");
}

// A service that hands out its queue from the start when asked without a position: a retried report asks from
// the position that brought it, so the command before it runs once.
TEST_F(CommandQueueTest, ARetriedLogReportDoesNotReplayTheCommandsBeforeIt)
{
    service().reply("POST", "/api/v1/error_reports", Reply::Json(500, R"({"error":"down"})"));
    // Shared with the loop, which is still in its last pause when the test body ends.
    auto retryPauses = std::make_shared<std::atomic<int>>(0);
    Clock::SetSleepHook([retryPauses](const boost::posix_time::time_duration& duration) {
        if (duration == boost::posix_time::seconds(60) && ++*retryPauses <= 3) return;
        boost::this_thread::sleep_for(boost::chrono::microseconds(duration.total_microseconds())); // until shutdown
    });
    std::atomic<int> updateChecks{0};
    auto unsubscribe = UpdateCheckRequested.subscribe([&] { ++updateChecks; });
    restartWithStoredTag("t0");
    service().on("POST", kCommands, [](const RecordedRequest& request) {
        const std::string position = request.header("if-none-match");
        if (position == "t1") return command("SendLogs", "t2");
        if (position == "t2") return command("", "t3");
        return command("CheckUpdates", "t1");
    });
    wake();
    ASSERT_TRUE(
        eventually([] { return LogCapture::count("Error when running the command SendLogs. Retrying.") == 4; }));
    testing_support::drainNotifications();
    EXPECT_EQ(updateChecks.load(), 1);
    std::vector<std::string> positions;
    for (const RecordedRequest& fetch : fetches()) positions.push_back(fetch.header("if-none-match"));
    EXPECT_EQ(positions, (std::vector<std::string>{"t0", "t1", "t1", "t1", "t1"}));
    unsubscribe();
}

// A queue that does not move on ends its drain: the same tag handed back, no tag at all (a proxy that strips
// the headers), or commands without end. Each wake-up then runs a bounded number of fetches.
TEST_F(CommandQueueTest, AQueueThatDoesNotEmptyWaitsForTheNextWakeUp)
{
    struct Case {
        const char* name;
        const char* startTag;
        std::function<Reply(int)> reply; // by the number of the fetch
        const char* endLine;
        size_t fetchesAfterFirstWakeUp;
        size_t fetchesAfterSecondWakeUp;
        int unknownLines;
    };
    const size_t bound = CommandQueueHandler::kMaxCommandsPerWakeUp;
    const Case cases[] = {
        {"same tag", "t0", [](int) { return command("Bogus", "r1"); }, "The command queue stays at its position", 2, 3,
         1},
        {"no tag", "", [](int) { return command("Bogus", ""); }, "The command queue stays at its position", 1, 2, 1},
        {"a new tag each time", "t0", [](int n) { return command("Bogus", "n" + std::to_string(n)); },
         "Ran 32 commands of the queue", bound, 2 * bound, static_cast<int>(2 * bound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartWithStoredTag(c.startTag);
        LogCapture::clear();
        service().clearRequests();
        auto count = std::make_shared<std::atomic<int>>(0);
        const auto reply = c.reply;
        service().on("POST", kCommands, [count, reply](const RecordedRequest&) { return reply(++*count); });
        wake();
        ASSERT_TRUE(eventually([&] { return LogCapture::count(c.endLine) == 1; }));
        EXPECT_EQ(fetches().size(), c.fetchesAfterFirstWakeUp);
        wake();
        ASSERT_TRUE(eventually([&] { return LogCapture::count(c.endLine) == 2; }));
        EXPECT_EQ(fetches().size(), c.fetchesAfterSecondWakeUp);
        EXPECT_EQ(LogCapture::count("Unknown command Bogus"), c.unknownLines) << "once per tag";
    }
}

TEST_F(CommandQueueTest, ShutdownEndsTheRetryPause)
{
    service().reply("POST", "/api/v1/error_reports", Reply::Json(500, R"({"error":"down"})"));
    Clock::SetSleepHook([](const boost::posix_time::time_duration& duration) {
        boost::this_thread::sleep_for(boost::chrono::microseconds(duration.total_microseconds())); // until shutdown
    });
    service().reply("POST", kCommands, command("SendLogs", "t1"));
    wake();
    ASSERT_TRUE(eventually([] { return LogCapture::count("Error when running the command SendLogs") == 1; }));
    const auto before = std::chrono::steady_clock::now();
    host->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(backend_testing::stepsLogged({"Waiting for command thread to stop.", "Command thread stopped."}),
              (std::vector<std::string>{"Waiting for command thread to stop.", "Command thread stopped."}));
    EXPECT_EQ(fetches().size(), 1u);
}

TEST_F(CommandQueueTest, ShutdownEndsAFetchThatGetsNoAnswer)
{
    service().reply("POST", kCommands, Reply::Stalled());
    wake();
    ASSERT_TRUE(fetchCountReaches(1));
    const auto before = std::chrono::steady_clock::now();
    host->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_TRUE(LogCapture::has("Command thread stopped."));
    EXPECT_TRUE(LogCapture::has("Backend Thread Exit"));
}

// A failure that escapes a drain (here: the tag cannot be stored) is logged, and the next wake-up drains again.
TEST_F(CommandQueueTest, TheLoopOutlivesAFailedDrain)
{
    namespace fs = boost::filesystem;
    host->signInAs(12); // a profile folder, where the state file is written
    host->storage().SetLastCommand("t0");
    fs::path stateFile;
    for (fs::recursive_directory_iterator it(data()), end; it != end; ++it)
        if (it->path().filename() == "state.json" && fs::is_regular_file(it->status()))
            stateFile = it->path();
    ASSERT_FALSE(stateFile.empty());
    fs::remove(stateFile);
    fs::create_directories(stateFile / "blocked");

    service().reply("POST", kCommands, command("", "t1"));
    wake();
    ASSERT_TRUE(eventually([] { return LogCapture::count("Exception occurred, ignoring : type: ") == 1; }));

    fs::remove_all(stateFile);
    service().reply("POST", kCommands, command("", "t2"));
    wake();
    ASSERT_TRUE(storedTagBecomes("t2"));
    EXPECT_EQ(fetches().size(), 2u);
    EXPECT_EQ(LogCapture::count("Command thread stopped."), 0);
}

// "ClientMessage" hands its payload to the messaging service, which answers only a message that the fetch
// signed for a signed-in user brought in; a message that does not load is the command's failure.
TEST_F(CommandQueueTest, ClientMessagesAreAnsweredOnlyWhenFetchedWhileSignedIn)
{
    service().reply("POST", kMessaging, Reply::Json(201, R"({"message_id":"m-9"})"));
    const std::string request = R"({"command":"ClientMessage","payload":{"from":{"server":"false",)"
                                R"("user":{"id":"7","client":"c-7"},"message_id":"r1"},)"
                                R"("message":{"type":"request_location","timestamp":"2026-01-01T00:00:00Z"}}})";
    auto messages = [&] {
        size_t count = 0;
        for (const RecordedRequest& r : service().requests()) count += r.path == kMessaging;
        return count;
    };

    script({Reply::Json(200, request).header("X-ETag", "t1"), command("", "t1")});
    wake();
    ASSERT_TRUE(storedTagBecomes("t1"));
    ASSERT_TRUE(eventually([] { return LogCapture::count("Refused client message type: request_location") == 1; }));
    EXPECT_EQ(LogCapture::find("Refused client message"),
              "Refused client message type: request_location id: r1: not delivered over the signed-in command queue");
    EXPECT_EQ(messages(), 0u);

    host->signInAs(12);
    script({Reply::Json(200, request).header("X-ETag", "t2"), command("", "t2")});
    wake();
    ASSERT_TRUE(eventually([&] { return messages() == 1; }));
    RecordedRequest answer;
    for (const RecordedRequest& r : service().requests())
        if (r.path == kMessaging) answer = r;
    boost::property_tree::ptree body;
    std::istringstream in(answer.body);
    boost::property_tree::read_json(in, body);
    EXPECT_EQ(body.get<std::string>("to.user.id"), "7");
    EXPECT_EQ(body.get<std::string>("to.user.client"), "c-7");
    EXPECT_EQ(body.get<std::string>("to.message_id"), "r1");
    EXPECT_EQ(body.get<std::string>("message.type"), "request_location_response");
    EXPECT_EQ(body.get<std::string>("message.status"), "permissions") << "this platform grants no location";

    // A sender id that is not a number: the message is not delivered, the command fails and the drain goes on.
    const std::string broken = R"({"command":"ClientMessage","payload":{"from":{"user":{"id":"seven"}},)"
                               R"("message":{"type":"request_location"}}})";
    script({Reply::Json(200, broken).header("X-ETag", "t3"), command("", "t3")});
    wake();
    ASSERT_TRUE(storedTagBecomes("t3"));
    ASSERT_TRUE(eventually([] {
        return LogCapture::count("Encountered an unknown error while running the command ClientMessagewith eTag t3") ==
            1;
    }));
    EXPECT_EQ(messages(), 1u);
}

} // namespace

namespace {

// A stop from the loop's own thread (here a command's handler asks it) neither waits for itself nor aborts: the
// loop ends once the command returns, and starts again on the next Start.
TEST_F(CommandQueueTest, AStopFromTheLoopItselfEndsItOnceTheCommandReturns)
{
    const testing_support::InlineNotifications inside; // the handler's notice runs on the loop's thread
    std::atomic<int> stopsInside{0};
    auto unsubscribe = UpdateCheckRequested.subscribe([&] {
        queue().Stop(true);
        ++stopsInside;
    });
    script({command("CheckUpdates", "t1"), command("", "t2")});
    wake();
    ASSERT_TRUE(eventually([&] { return stopsInside.load() == 1; }));
    ASSERT_TRUE(eventually([] { return LogCapture::count("Command thread stopped.") == 1; }));
    unsubscribe();
    const size_t fetched = fetches().size();
    queue().Start();
    wake();
    ASSERT_TRUE(fetchCountReaches(fetched + 1));
}

// Stops from several threads at once, waiting and not, in rounds: every one returns, and once the waiting ones
// have, the loop has ended.
TEST_F(CommandQueueTest, StopsFromSeveralThreadsAtOnceEndTheLoop)
{
    CommandQueueHandler& handler = queue();
    testing_support::withinSeconds(60, {}, [&] {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            handler.Start();
            const int ended = LogCapture::count("Command thread stopped.");
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { handler.Stop(t % 2 == 0); });
            for (std::thread& thread : threads) thread.join();
            handler.Stop(true);
            EXPECT_EQ(LogCapture::count("Command thread stopped."), ended + 1);
        }
    });
}

} // namespace
