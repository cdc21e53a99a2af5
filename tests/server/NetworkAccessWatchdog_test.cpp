// The progress watchdog: stalls, warnings, thread interruption and the caller's progress callback.
#include "TransportSupport.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"

#include "ReplyHold.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <future>

using namespace transport_testing;
using boost::posix_time::seconds;
using boost::property_tree::ptree;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

const boost::posix_time::ptime kStart(boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(9));

// A request on its own thread that the double leaves stalled; code holds libcurl's result once it failed, answered
// is set once it returned.
struct StalledRequest {
    explicit StalledRequest(const std::function<void()>& send)
        : thread([this, send] {
              try {
                  send();
                  answered = true;
              } catch (const Exception::NetworkError& e) {
                  code = *boost::get_error_info<Exception::tag_curl_result_code>(e);
              }
          })
    {}
    // True when the request ended within the limit; otherwise the stall is released and the thread joined.
    bool endsWithin(testing_service::FakeService& service, int limitSeconds)
    {
        if (thread.try_join_for(boost::chrono::seconds(limitSeconds))) return true;
        service.releaseStalls();
        thread.join();
        return false;
    }

    std::atomic<unsigned> code{0};
    std::atomic<bool> answered{false};
    boost::thread thread;
};

// Another reply grace while it lives.
struct ReplyGrace {
    explicit ReplyGrace(std::chrono::milliseconds grace) { NetworkAccess::setReplyGraceForTest(grace); }
    ~ReplyGrace() { NetworkAccess::setReplyGraceForTest(std::chrono::milliseconds(0)); }
};

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override { Kestrion::Clock::SetNow(kStart); }
    void TearDown() override { Kestrion::Clock::Reset(); }
};

// One progress call after the clock moved: (seconds since start, bytes down, bytes up) -> answer.
struct Step {
    int at;
    double down;
    double up;
    int answer;
};

int run(NetworkAccess::MonitorProgress& monitor, const std::vector<Step>& steps)
{
    int last = -1;
    for (const Step& step : steps) {
        Kestrion::Clock::SetNow(kStart + seconds(step.at));
        last = NetworkAccess::monitorProgressFunction(monitor, 0, step.down, 0, step.up);
        EXPECT_EQ(last, step.answer) << "at " << step.at;
    }
    return last;
}

} // namespace

TEST_F(Watchdog, EndsATransferSilentForMoreThanSixtySeconds)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"silent_from_start", {{60, 0, 0, 0}, {61, 0, 0, 1}}},
        {"a_byte_every_59s_lives", {{59, 1, 0, 0}, {118, 2, 0, 0}, {177, 3, 0, 0}, {236, 3, 0, 0}}},
        {"ends_61s_after_the_last_byte", {{30, 5, 0, 0}, {90, 5, 0, 0}, {91, 5, 0, 1}}},
        {"upload_alone_is_traffic", {{50, 0, 100, 0}, {100, 0, 200, 0}, {150, 0, 300, 0}, {210, 0, 300, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kestrion::Clock::SetNow(kStart);
        NetworkAccess::MonitorProgress monitor("http://x/y", nullptr);
        run(monitor, c.steps);
    }
}

TEST_F(Watchdog, WarnsAfterTenSilentSecondsAtMostEveryFive)
{
    testing_support::LogCapture log;
    NetworkAccess::MonitorProgress monitor("http://x/y", nullptr);
    std::vector<int> warnedAt;
    for (int t = 1; t <= 20; ++t) {
        Kestrion::Clock::SetNow(kStart + seconds(t));
        const int before = log.count("http://x/y Possible traffic issue");
        EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0), 0);
        if (log.count("http://x/y Possible traffic issue") > before) warnedAt.push_back(t);
    }
    EXPECT_EQ(warnedAt, (std::vector<int>{11, 17}));
    Kestrion::Clock::SetNow(kStart + seconds(61));
    EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0), 1);
    EXPECT_EQ(log.count("http://x/y NO traffic for 60 seconds. Aborting request. Start Time : 2026-03-01 09:00:00Z"),
              1);
}

TEST_F(Watchdog, PassesProgressOnAndStopsWhenTheCallerSaysSo)
{
    std::vector<double> seen;
    NetworkAccess::TransferProgress progress = [&](double dt, double d, double ut, double u) {
        seen = {dt, d, ut, u};
        return d < 10;
    };
    NetworkAccess::MonitorProgress monitor("u", &progress);
    EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, 100, 5, 7, 1), 0);
    EXPECT_EQ(seen, (std::vector<double>{100, 5, 7, 1}));
    EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, 100, 10, 7, 1), 1);
}

TEST(WatchdogInterruption, EndsOnlyWhereInterruptionIsEnabledAndLeavesItPending)
{
    std::promise<void> go;
    auto started = go.get_future().share();
    int disabledAnswer = -1;
    int enabledAnswer = -1;
    bool stillPending = false;
    boost::thread worker([&] {
        started.wait();
        NetworkAccess::MonitorProgress monitor("u", nullptr);
        {
            boost::this_thread::disable_interruption off;
            disabledAnswer = NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0);
        }
        enabledAnswer = NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0);
        stillPending = boost::this_thread::interruption_requested();
    });
    worker.interrupt();
    go.set_value();
    ASSERT_TRUE(worker.try_join_for(boost::chrono::seconds(10)));
    EXPECT_EQ(disabledAnswer, 0);
    EXPECT_EQ(enabledAnswer, 1);
    EXPECT_TRUE(stillPending);
}

// The interruption against what the request has done: a request that has not gone out whole ends at once; one
// that has waits for its reply up to the grace, and a reply whose declared length came in whole is never cut.
TEST(WatchdogInterruption, EndsARequestThatWentOutWholeOnlyAfterTheReplyGrace)
{
    struct Case {
        const char* name;
        bool issued;
        double up, upTotal, down, downTotal;
        int stopSeenSecondsAgo; // -1: not seen before this call
        int answer;
    };
    const Case cases[] = {
        {"not_issued_yet", false, 0, 0, 0, 0, -1, 1},
        {"body_partly_sent", true, 100, 256, 0, 0, -1, 1},
        {"answered_whole_before_the_body_went_out", true, 100, 256, 4, 4, -1, 0},
        {"sent_whole", true, 256, 256, 0, 0, -1, 0},
        {"bodiless_request_issued", true, 0, 0, 0, 0, -1, 0},
        {"within_the_grace", true, 256, 256, 0, 0, 4, 0},
        {"past_the_grace", true, 256, 256, 0, 0, 6, 1},
        {"reply_half_in_past_the_grace", true, 256, 256, 2, 4, 6, 1},
        {"reply_whole_past_the_grace", true, 256, 256, 4, 4, 6, 0},
    };
    testing_support::LogCapture log;
    std::promise<void> go;
    auto started = go.get_future().share();
    boost::thread worker([&] {
        started.wait();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            NetworkAccess::MonitorProgress monitor("http://x/y", nullptr);
            monitor.requestIssued = c.issued;
            if (c.stopSeenSecondsAgo >= 0)
                monitor.stopSeenAt = std::chrono::steady_clock::now() - std::chrono::seconds(c.stopSeenSecondsAgo);
            LogCapture::clear();
            EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, c.downTotal, c.down, c.upTotal, c.up), c.answer);
            EXPECT_EQ(log.has("Aborting network operation at request of thread interruption"), c.answer == 1);
            const bool replyWhole = c.downTotal > 0 && c.down >= c.downTotal;
            const bool graceBegins = c.answer == 0 && c.stopSeenSecondsAgo < 0 && !replyWhole;
            EXPECT_EQ(log.countContaining("http://x/y went out whole: waiting up to 5000 ms for its reply"),
                      graceBegins ? 1 : 0);
            EXPECT_TRUE(boost::this_thread::interruption_requested());
        }
    });
    worker.interrupt();
    go.set_value();
    ASSERT_TRUE(worker.try_join_for(boost::chrono::seconds(10)));
}

// An interrupted request that went out whole takes the reply that comes within the grace, held before it or
// halfway through its body; held past the grace, it ends as a network error.
TEST_F(TransportTest, AnInterruptedRequestThatWentOutWholeTakesTheReplyThatComesWithinTheGrace)
{
    struct Case {
        const char* name;
        bool midBody;
        bool withinGrace;
    };
    const Case cases[] = {
        {"held_before_the_reply", false, true},
        {"held_halfway_through_the_body", true, true},
        {"held_before_the_reply_past_the_grace", false, false},
        {"held_halfway_past_the_grace", true, false},
    };
    testing_support::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        ReplyGrace grace(c.withinGrace ? std::chrono::seconds(20) : std::chrono::milliseconds(200));
        testing_service::ReplyHold hold;
        service.on("POST", "/held", [&](const testing_service::RecordedRequest&) {
            Reply reply = Reply::Json(201, R"({"id":"1234567890"})");
            if (c.midBody)
                reply.holdMidBody = [&hold] { hold.hold(); };
            else
                hold.hold();
            return reply;
        });
        std::string id;
        StalledRequest request([&] {
            ptree body;
            body.put("record", "r1");
            id = NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), service.url() + "/held", body)
                     .get<std::string>("id", "");
        });
        ASSERT_TRUE(hold.waitUntilHeld(std::chrono::seconds(10)));
        request.thread.interrupt();
        const std::string seen = c.withinGrace ? "went out whole: waiting up to"
                                               : "Aborting network operation at request of thread interruption";
        EXPECT_TRUE(testing_support::eventually([&] { return log.countContaining(seen) == 1; }));
        hold.release();
        ASSERT_TRUE(request.thread.try_join_for(boost::chrono::seconds(10)));
        EXPECT_EQ(request.answered.load(), c.withinGrace);
        EXPECT_EQ(id, c.withinGrace ? "1234567890" : "");
        EXPECT_EQ(request.code, c.withinGrace ? 0u : static_cast<unsigned>(CURLE_ABORTED_BY_CALLBACK));
        EXPECT_EQ(service.requestCount(), 1u);
        service.clearRequests();
    }
}

TEST_F(TransportTest, StalledTransferIsAbortedByTheWatchdog)
{
    testing_support::LogCapture log;
    Kestrion::Clock::SetNow(kStart);
    service.reply("GET", "/stall", Reply::Stalled());
    StalledRequest request([this] {
        NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/stall", ptree());
    });
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    Kestrion::Clock::Advance(seconds(61));
    // libcurl asks the watchdog about once a second while nothing moves.
    const bool ended = request.endsWithin(service, 15);
    Kestrion::Clock::Reset();
    EXPECT_TRUE(ended);
    EXPECT_EQ(request.code, static_cast<unsigned>(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_EQ(log.count(service.url() + "/stall NO traffic for 60 seconds"), 1);
}

TEST_F(TransportTest, InterruptingTheThreadEndsItsRunningRequest)
{
    testing_support::LogCapture log;
    ReplyGrace grace(std::chrono::milliseconds(200)); // the request went out whole: its reply is awaited that long
    service.reply("POST", "/stall", Reply::Stalled());
    StalledRequest request([this] {
        NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), service.url() + "/stall", ptree());
    });
    ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
    request.thread.interrupt();
    EXPECT_TRUE(request.endsWithin(service, 10));
    EXPECT_EQ(request.code, static_cast<unsigned>(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_TRUE(log.has("Aborting network operation at request of thread interruption"));
}

TEST_F(TransportTest, ManyThreadsSendAtOnce)
{
    service.on("POST", "/n", [](const testing_service::RecordedRequest& r) { return Reply::Json(200, r.body); });
    std::atomic<int> ok{0};
    std::vector<boost::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                ptree body;
                body.put("n", std::to_string(t * 100 + i));
                const ptree reply =
                    NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), service.url() + "/n", body);
                if (reply.get<std::string>("n") == std::to_string(t * 100 + i)) ++ok;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, 60);
}
