// Stops of the upload loop while the service holds its answer to an upload: a sign-in, a sign-out and a
// shutdown, each while the request waits for its reply and while its reply is being read. A reply that comes
// within the grace is the answer, so every record reaches the service once; a request given up before its reply
// came in whole goes out once more, and only that one.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "model/ActivityData.h"
#include "model/TrackedActivity.h"
#include "server/NetworkAccessDetail.h"
#include "storage/Storage.h"

#include "ReplyHold.h"
#include "common/Watchdog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace Kestrion;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

constexpr const char* kEmail = "ann@example.test";
const char* const kStarts[] = {"2026-03-02T10:00:00Z", "2026-03-02T10:10:00Z", "2026-03-02T10:20:00Z"};
const std::string kHeldStart = kStarts[1];

std::string startOf(const RecordedRequest& request)
{
    boost::property_tree::ptree body;
    std::istringstream in(request.body);
    boost::property_tree::read_json(in, body);
    return body.get<std::string>("activity.starts_at", "");
}

// The activity posts the service received, by block start.
std::map<std::string, int> postsByStart(testing_service::FakeService& service)
{
    std::map<std::string, int> posts;
    for (const RecordedRequest& request : service.requests())
        if (request.method == "POST" && request.path == "/api/v1/activities") ++posts[startOf(request)];
    return posts;
}

enum class Stop { SignIn, SignOut, Shutdown };
// When the held reply goes on: as soon as the stop waits for the loop (the reply may come in whole before the
// transfer sees the stop), once the transfer waits for it, or once the transfer has given the request up.
enum class Release { AtTheStop, InTheGrace, PastTheGrace };

// The log line after which the reply goes on, past the stop's own.
const char* releasedAfter(Release release)
{
    switch (release) {
    case Release::InTheGrace: return "went out whole: waiting up to";
    case Release::PastTheGrace: return "Network Error uploading ActivityData";
    default: return nullptr;
    }
}

struct Case {
    const char* name;
    Stop stop;
    bool midReply; // held halfway through the reply's body, else before any reply
    Release release;
};

class BackendUploadStopsTest : public backend_testing::BackendTest {};

TEST_F(BackendUploadStopsTest, ARecordReachesTheServiceOnceUnlessTheStopGaveItsRequestUpBeforeItsReply)
{
    const Case cases[] = {
        {"sign_in_before_the_reply", Stop::SignIn, false, Release::AtTheStop},
        {"sign_in_waiting_for_the_reply", Stop::SignIn, false, Release::InTheGrace},
        {"sign_in_while_the_reply_is_read", Stop::SignIn, true, Release::InTheGrace},
        {"sign_in_gives_up_before_the_reply", Stop::SignIn, false, Release::PastTheGrace},
        {"sign_out_before_the_reply", Stop::SignOut, false, Release::AtTheStop},
        {"sign_out_waiting_for_the_reply", Stop::SignOut, false, Release::InTheGrace},
        {"sign_out_while_the_reply_is_read", Stop::SignOut, true, Release::InTheGrace},
        {"sign_out_gives_up_while_the_reply_is_read", Stop::SignOut, true, Release::PastTheGrace},
        {"shutdown_while_the_reply_is_read", Stop::Shutdown, true, Release::AtTheStop},
        {"shutdown_waiting_for_the_reply", Stop::Shutdown, false, Release::InTheGrace},
        {"shutdown_while_the_reply_is_read_in_the_grace", Stop::Shutdown, true, Release::InTheGrace},
        {"shutdown_gives_up_before_the_reply", Stop::Shutdown, false, Release::PastTheGrace},
    };
    testing_support::Watchdog watchdog("a stop of the upload loop", std::chrono::seconds(60));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture::clear();
        const bool answered = c.release != Release::PastTheGrace;
        NetworkAccess::setReplyGraceForTest(answered ? std::chrono::milliseconds(std::chrono::seconds(20))
                                                     : std::chrono::milliseconds(200));
        backend_testing::BackendHost host(data() / c.name);
        testing_service::installServiceRoutes(host.service());
        testing_service::ReplyHold hold;
        std::atomic<bool> heldOnce{false};
        host.service().on("POST", "/api/v1/activities", [&](const RecordedRequest& request) {
            Reply reply = Reply::Json(201, R"({"id":"1234567890"})");
            if (startOf(request) != kHeldStart || heldOnce.exchange(true)) return reply;
            if (c.midReply)
                reply.holdMidBody = [&hold] { hold.hold(); };
            else
                hold.hold();
            return reply;
        });
        host.start();
        BackendPrivate& backend = host.backend();
        backend.Login(kEmail, "secret");
        ASSERT_TRUE(backend.IsLoggedIn());
        for (const char* start : kStarts) {
            TrackedActivity block;
            block.project = 5;
            block.start = boost::posix_time::from_iso_extended_string(std::string(start, 19));
            block.reading.tracked = 600;
            backend.RecordActivity(block);
        }
        backend.WakeUploader();
        ASSERT_TRUE(hold.waitUntilHeld(std::chrono::seconds(20)));

        std::thread stopper([&] {
            switch (c.stop) {
            case Stop::SignIn: backend.Login(kEmail, "secret"); break;
            case Stop::SignOut: backend.Logout(true); break;
            case Stop::Shutdown: host.shutdown(); break;
            }
        });
        // The loop's thread is interrupted once the stop waits for it.
        EXPECT_TRUE(backend_testing::eventually(
            [] { return testing_support::LogCapture::count("Waiting for network") > 0; }));
        if (const char* line = releasedAfter(c.release)) {
            EXPECT_TRUE(backend_testing::eventually(
                [line] { return testing_support::LogCapture::countContaining(line) > 0; }));
        }
        hold.release();
        stopper.join();
        watchdog.progress();

        // The next session of the same user sends what is left.
        if (c.stop == Stop::Shutdown) host.start();
        if (c.stop != Stop::SignIn) host.backend().Login(kEmail, "secret");
        host.backend().WakeUploader();
        EXPECT_TRUE(backend_testing::eventually([&] { return host.storage().pending<ActivityData>().empty(); }));
        const std::map<std::string, int> posts = postsByStart(host.service());
        EXPECT_EQ(posts, (std::map<std::string, int>{
                             {kStarts[0], 1}, {kStarts[1], answered ? 1 : 2}, {kStarts[2], 1}}));
        host.shutdown();
        watchdog.progress();
    }
    NetworkAccess::setReplyGraceForTest(std::chrono::milliseconds(0));
}

} // namespace
