// The progress watchdog: stalls, warnings, thread interruption and the caller's progress callback.
#include "TransportSupport.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/SilentListener.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "server/NetworkAccessDetail.h"
#include "server/RequestStop.h"

#include "ReplyHold.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The stop against what the request has done, however it is asked: the thread's interruption, or a RequestStop of
// the thread (nested in one that is not set, with the thread's interruption disabled, on a thread Boost cannot
// interrupt). A request that has not gone out whole ends at once; one that has waits for its reply up to the grace,
// and a reply whose declared length came in whole is never cut. An interruption stays pending.
TEST(WatchdogStop, EndsARequestThatWentOutWholeOnlyAfterTheReplyGrace)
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
    enum class Stop { Interruption, RequestStopWithInterruptionDisabled, RequestStopOnAPlainThread };
    testing_support::LogCapture log;
    for (const Stop stop :
         {Stop::Interruption, Stop::RequestStopWithInterruptionDisabled, Stop::RequestStopOnAPlainThread}) {
        SCOPED_TRACE(static_cast<int>(stop));
        const std::string aborted = stop == Stop::Interruption
            ? "Aborting network operation at request of thread interruption"
            : "Aborting network operation at request of its stop";
        const auto judge = [&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                NetworkAccess::MonitorProgress monitor("http://x/y", nullptr);
                monitor.requestIssued = c.issued;
                if (c.stopSeenSecondsAgo >= 0)
                    monitor.stopSeenAt = std::chrono::steady_clock::now() - std::chrono::seconds(c.stopSeenSecondsAgo);
                LogCapture::clear();
                EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, c.downTotal, c.down, c.upTotal, c.up),
                          c.answer);
                EXPECT_EQ(log.has(aborted), c.answer == 1);
                const bool replyWhole = c.downTotal > 0 && c.down >= c.downTotal;
                const bool graceBegins = c.answer == 0 && c.stopSeenSecondsAgo < 0 && !replyWhole;
                EXPECT_EQ(log.countContaining("http://x/y went out whole: waiting up to 5000 ms for its reply"),
                          graceBegins ? 1 : 0);
                if (stop == Stop::Interruption) {
                    EXPECT_TRUE(boost::this_thread::interruption_requested());
                }
            }
        };
        const std::atomic<bool> asked{true};
        const std::atomic<bool> notAsked{false};
        if (stop == Stop::RequestStopOnAPlainThread) {
            std::thread([&] {
                const NetworkAccess::RequestStop outer(asked);
                judge();
            }).join();
            continue;
        }
        std::promise<void> go;
        auto started = go.get_future().share();
        boost::thread worker([&] {
            started.wait();
            if (stop == Stop::Interruption) {
                judge();
                return;
            }
            const NetworkAccess::RequestStop outer(asked);
            const NetworkAccess::RequestStop inner(notAsked);
            boost::this_thread::disable_interruption off;
            judge();
        });
        if (stop == Stop::Interruption) worker.interrupt();
        go.set_value();
        ASSERT_TRUE(worker.try_join_for(boost::chrono::seconds(10)));
    }
}

// A RequestStop ends only the requests of its thread while it lives: none once it is gone, none of another thread.
TEST(WatchdogStop, ARequestStopEndsOnlyItsOwnThreadsRequestsWhileItLives)
{
    const std::atomic<bool> asked{true};
    NetworkAccess::MonitorProgress monitor("u", nullptr);
    {
        const NetworkAccess::RequestStop stop(asked);
        EXPECT_TRUE(NetworkAccess::RequestStop::Asked());
        int other = -1;
        std::thread([&] { other = NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0); }).join();
        EXPECT_EQ(other, 0);
        EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0), 1);
    }
    EXPECT_FALSE(NetworkAccess::RequestStop::Asked());
    EXPECT_EQ(NetworkAccess::monitorProgressFunction(monitor, 0, 0, 0, 0), 0);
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

namespace {

// Set once the watchdog has counted bytes of a reply: silence is measured from there.
std::atomic<bool> replyBytesCounted{false};

void noteReplyBytes(const NetworkAccess::MonitorProgress& monitor)
{
    if (monitor.downloaded > 0) replyBytesCounted = true;
}

} // namespace

// A transfer silent past the limit ends; a service that took the request and sent nothing back did not answer
// (Exception::NoAnswerError, which says so), one whose answer stopped halfway is a network error like any other.
TEST_F(TransportTest, StalledTransferIsAbortedByTheWatchdog)
{
    struct Case {
        const char* name;
        bool midBody;
        bool unanswered;
    };
    for (const Case& c :
         {Case{"silent_from_the_start", false, true}, Case{"silent_halfway_through_the_body", true, false}}) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture log;
        Kestrion::Clock::SetNow(kStart);
        testing_service::ReplyHold hold;
        if (c.midBody) {
            Reply reply = Reply::Json(200, R"({"id":"1234567890"})");
            reply.holdMidBody = [&hold] { hold.hold(); };
            service.reply("GET", "/stall", reply);
        } else {
            service.reply("GET", "/stall", Reply::Stalled());
        }
        bool unanswered = false;
        std::string detail;
        StalledRequest request([&] {
            try {
                NetworkAccess::GET(NetworkAccess::NullCredentials::Instance(), service.url() + "/stall", ptree());
            } catch (const Exception::NoAnswerError& e) {
                unanswered = true;
                detail = *boost::get_error_info<Exception::tag_curl_error_message>(e);
                throw;
            }
        });
        ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
        replyBytesCounted = false;
        NetworkAccess::setProgressObserverForTest(&noteReplyBytes);
        if (c.midBody) {
            ASSERT_TRUE(hold.waitUntilHeld(std::chrono::seconds(10)));
            EXPECT_TRUE(testing_support::eventually([] { return replyBytesCounted.load(); }));
        }
        NetworkAccess::setProgressObserverForTest(nullptr);
        Kestrion::Clock::Advance(seconds(61));
        // libcurl asks the watchdog about once a second while nothing moves.
        const bool ended = request.endsWithin(service, 15);
        hold.release();
        Kestrion::Clock::Reset();
        EXPECT_TRUE(ended);
        EXPECT_EQ(request.code, static_cast<unsigned>(CURLE_ABORTED_BY_CALLBACK));
        EXPECT_EQ(log.count(service.url() + "/stall NO traffic for 60 seconds"), 1);
        EXPECT_EQ(unanswered, c.unanswered);
        if (c.unanswered) {
            EXPECT_NE(detail.find("detailed error: the connection was taken and nothing came back for 60 s"),
                      std::string::npos)
                << detail;
        }
        service.clearRequests();
    }
}

// A connection taken whose TLS handshake is never answered did not answer either, when the connect time-out ends
// it; a refused connection, and a connect that itself times out, are no such case.
TEST(TransportUnanswered, ATlsHandshakeThatIsNeverAnsweredIsNoAnswer)
{
    NetworkAccess::Initialize();
    testing_support::SilentListener silent;
    const auto attempt = [](const std::string& url, CURLcode expected) {
        NetworkAccess::EasyHandle handle;
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, 300L);
        curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
        const CURLcode result = curl_easy_perform(handle.get());
        EXPECT_EQ(result, expected) << curl_easy_strerror(result);
        const NetworkAccess::MonitorProgress monitor(url, nullptr, handle.get());
        return NetworkAccess::unansweredText(handle.get(), result, monitor);
    };
    EXPECT_EQ(attempt(silent.url("https"), CURLE_OPERATION_TIMEDOUT),
              "the connection was taken and the TLS handshake was not answered in time");
    // A listener whose queue of connections is full drops the next one's opening: the connect itself times out.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    EXPECT_EQ(attempt("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), CURLE_OPERATION_TIMEDOUT), "");
    for (const int fd : queued) ::close(fd);
    ::close(full);
    const int closed = [] {
        testing_support::SilentListener gone;
        return gone.port();
    }();
    EXPECT_EQ(attempt("https://127.0.0.1:" + std::to_string(closed), CURLE_COULDNT_CONNECT), "");
}

// A RequestStop set from another thread ends the running request of its thread, and one set before the request
// began ends it too: within the reply grace, or at once before it went out.
TEST_F(TransportTest, ARequestStopEndsTheRequestsOfItsThread)
{
    ReplyGrace grace(std::chrono::milliseconds(200));
    service.reply("POST", "/stall", Reply::Stalled());
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "asked before the request" : "asked while it waits");
        testing_support::LogCapture log;
        std::atomic<bool> stop{before};
        StalledRequest request([&] {
            const NetworkAccess::RequestStop scope(stop);
            NetworkAccess::JsonPOST(NetworkAccess::NullCredentials::Instance(), service.url() + "/stall", ptree());
        });
        if (!before) {
            ASSERT_TRUE(service.waitForRequests(1, std::chrono::seconds(10)));
            stop = true;
        }
        EXPECT_TRUE(request.endsWithin(service, 10));
        EXPECT_EQ(request.code, static_cast<unsigned>(CURLE_ABORTED_BY_CALLBACK));
        EXPECT_TRUE(log.has("Aborting network operation at request of its stop"));
        service.clearRequests();
    }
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
