// The messaging service over the running backend and the service double: the answers to "request_location"
// by the location state, the answer that waits for a location, the messages it refuses, and sending.
#include "backend/BackendHost.h"
#include "backend/messaging/MessageJson.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "backend/messaging/MessagingService.h"
#include "core/Clock.h"
#include "model/Location.h"
#include "model/Project.h"
#include "server/NetworkAccess.h"
#include "server/Server.h"
#include "settings/Preferences.h"
#include "tracker/LocationProvider.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using boost::property_tree::ptree;
using namespace Kestrion;
using Kestrion::Messaging::Delivery;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

const char* const kMessaging = "/api/v1/messaging";

using messaging_testing::compact;
using messaging_testing::json;

// A location source whose answers the test sets.
class TestLocationProvider : public LocationProvider {
public:
    TestLocationProvider() : LocationProvider(LocationFeature) {}
    LocationPermissions getPermissions() override { return permissions; }
    bool isMonitoring() override { return monitoring; }
    bool requestPermissions() override
    {
        ++requests;
        return requestResult;
    }
    void allow()
    {
        permissions.services_enabled = true;
        permissions.permissions_enabled = true;
    }
    void locate() { onLocation.emit(Location()); }

    LocationPermissions permissions;
    bool monitoring = false;
    bool requestResult = false;
    std::atomic<int> requests{0};
};

// A request as the server delivers it, from user 7 (client "c7") unless told otherwise.
ptree request(const std::string& messageId, const std::string& extra = "", uint32_t from = 7)
{
    return json(R"({)" + extra + R"("from":{"server":"false","user":{"id":")" + std::to_string(from) +
                R"(","client":"c)" + std::to_string(from) + R"("},"message_id":")" + messageId +
                R"("},"message":{"type":"request_location","timestamp":"2026-01-01T00:00:00Z"}})");
}

// Backends earlier in this process leave the process-wide messaging service and the stub location provider
// behind (heap objects kept until the process ends). Frees both, the service first, as it listens to the
// provider, so that a test's own service becomes the process-wide one and its own provider can register.
void releaseProcessWideObjects()
{
    delete &Messaging::Service::Instance();
    delete &LocationProvider::Instance();
}

class MessagingTest : public backend_testing::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        releaseProcessWideObjects();
        provider = std::make_unique<TestLocationProvider>(); // before the backend, which uses the registered one
        host = std::make_unique<backend_testing::BackendHost>(data());
        host->start();
        host->service().reply("POST", kMessaging, Reply::Json(201, R"({"message_id":"m-1"})"));
        messaging = std::make_unique<Messaging::Impl::MessagingService>();
    }
    void TearDown() override
    {
        messaging.reset();
        host.reset();
        provider.reset();
        BackendTest::TearDown();
    }

    void dispatch(const ptree& message, const Delivery& delivery = Delivery{12, "client-1"})
    {
        messaging->DispatchMessageW(message, delivery);
    }

    // The bodies posted to the messaging endpoint, in order.
    std::vector<ptree> answers() const
    {
        std::vector<ptree> found;
        for (const RecordedRequest& r : host->service().requests())
            if (r.path == kMessaging) found.push_back(json(r.body));
        return found;
    }
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> found;
        for (const ptree& body : answers()) found.push_back(body.get<std::string>("message.status"));
        return found;
    }

    void startTracking()
    {
        backend_testing::consentToTracking();
        host->backend().updateAccountData([](BackendPrivate::AccountData& account) {
            account.user.user_id = 12;
            Project project;
            project.id = 7;
            project.name = "P7";
            account.projects.insert(project);
        });
        ASSERT_TRUE(host->backend().StartTrackingProject(7));
    }

    std::unique_ptr<TestLocationProvider> provider;
    std::unique_ptr<backend_testing::BackendHost> host;
    std::unique_ptr<Messaging::Impl::MessagingService> messaging;
};

TEST_F(MessagingTest, TheAnswerFollowsPermissionsTrackingAndMonitoring)
{
    struct Case {
        const char* name;
        bool allowed;
        bool tracking;
        bool monitoring;
        const char* status;
        int permissionRequests;
    };
    // Not tracking first: tracking is started once, for the cases after.
    const Case cases[] = {
        {"permissions incomplete", false, false, true, "permissions", 0},
        {"not monitoring", true, false, false, "not_tracking", 0},
        {"monitoring but refused", true, false, true, "disabled", 1},
        {"tracking without monitoring", true, true, false, "success", 0},
        {"permissions incomplete while tracking", false, true, false, "permissions", 0},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tracking && !host->backend().IsTracking()) startTracking();
        provider->permissions = LocationPermissions();
        if (c.allowed) provider->allow();
        provider->monitoring = c.monitoring;
        provider->requests = 0;
        dispatch(request("r1"));
        ASSERT_EQ(answers().size(), ++sent);
        EXPECT_EQ(statuses().back(), c.status);
        EXPECT_EQ(provider->requests.load(), c.permissionRequests);
        provider->locate();
        EXPECT_EQ(answers().size(), sent) << "nothing was left waiting for a location";
    }
}

TEST_F(MessagingTest, AnAcquiringAnswerIsFollowedByOneSuccessToTheLastAsker)
{
    provider->allow();
    provider->monitoring = true;
    provider->requestResult = true;
    dispatch(request("r1"));
    dispatch(json(R"({"from":{"server":"true","user":{"id":"8","client":"c8"},"message_id":"r2"},)"
                  R"("message":{"type":"request_location"}})"));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"aquiring", "aquiring"}));

    provider->locate();
    provider->locate();
    ASSERT_EQ(statuses(), (std::vector<std::string>{"aquiring", "aquiring", "success"}));
    ptree success = answers().back();
    const std::string timestamp = success.get<std::string>("message.timestamp");
    EXPECT_EQ(timestamp.size(), 20u) << timestamp;
    EXPECT_EQ(compact(success), R"({"to":{"server":"true","user":{"id":"8","client":"c8"},"message_id":"r2"},)"
                                R"("message":{"status":"success","type":"request_location_response",)"
                                R"("timestamp":")" + timestamp + R"("}})");
    EXPECT_EQ(compact(answers().front().get_child("to")),
              R"({"user":{"id":"7","client":"c7"},"message_id":"r1"})");
}

TEST_F(MessagingTest, MessagesNotForThisClientAreRefusedWithALogLine)
{
    provider->allow();
    std::string deep = R"({"from":{"user":{"id":"7"}},"message":{"type":"request_location","x":)";
    for (int i = 0; i < 40; ++i) deep += R"({"a":)";
    deep += R"("1")" + std::string(40, '}') + "}}";
    std::string wide = R"({"from":{"user":{"id":"7"}},"message":{"type":"request_location","x":[)";
    for (int i = 0; i < 5000; ++i) wide += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    wide += "]}}";
    const std::string longText = R"({"from":{"user":{"id":"7"}},"message":{"type":"request_location","x":")" +
        std::string(300 * 1024, 'x') + R"("}})";

    struct Case {
        const char* name;
        ptree message;
        Delivery delivery;
        const char* logged; // the start of the line
    };
    const Case cases[] = {
        {"no type", json(R"({"from":{"user":{"id":"7"}},"message":{}})"), {12, "client-1"},
         "Unkown client message type: "},
        {"a type without handler", json(R"({"message":{"type":"wave"}})"), {12, "client-1"},
         "Unkown client message type: wave"},
        {"not fetched while signed in", request("r1"), {0, "client-1"},
         "Refused client message type: request_location id: r1: not delivered over the signed-in command queue"},
        {"another user", request("r1", R"("to":{"user":{"id":"99"}},)"), {12, "client-1"},
         "Refused client message type: request_location id: r1: addressed to another user"},
        {"another client", request("r1", R"("to":{"user":{"id":"12","client":"client-2"}},)"), {12, "client-1"},
         "Refused client message type: request_location id: r1: addressed to another client"},
        {"nested too deep", json(deep), {12, "client-1"},
         "Refused client message type: request_location: nested deeper than 32 levels"},
        {"too many elements", json(wide), {12, "client-1"},
         "Refused client message type: request_location: more than 4096 elements"},
        {"too much text", json(longText), {12, "client-1"},
         "Refused client message type: request_location: more than 262144 bytes of text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        dispatch(c.message, c.delivery);
        EXPECT_EQ(LogCapture::count(c.logged), 1) << LogCapture::find("Refused");
        if (std::string(c.name) == "no type") {
            EXPECT_TRUE(LogCapture::has(c.logged)) << "nothing after the text for a missing type";
        }
        EXPECT_EQ(LogCapture::count("Received message type: "), 0);
    }
    EXPECT_TRUE(answers().empty());

    // Addressed to this user and this client, it is answered.
    dispatch(request("r1", R"("to":{"user":{"id":"12","client":"client-1","filter":"primary"}},)"));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"not_tracking"}));
}

TEST_F(MessagingTest, FailedSendsAreLoggedAndTheWaitingAnswerIsSentOnlyOnce)
{
    provider->allow();
    provider->monitoring = true;
    provider->requestResult = true;
    host->service().reply("POST", kMessaging, Reply::Json(500, R"({"error":"down"})"));
    dispatch(json(R"({"from":{"user":{"id":"7"},"message_id":"r1"},"message":{"type":"request_location"}})"));
    EXPECT_TRUE(LogCapture::has("Received message type: request_location id: r1 timestamp:<missing>"));
    EXPECT_EQ(LogCapture::count("Unable to send request_location response"), 1);

    // The success answer was kept although "aquiring" did not go out.
    host->service().reply("POST", kMessaging, Reply::Json(201, R"({"message_id":"m-2"})"));
    provider->locate();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"aquiring", "success"}));

    // A deferred answer that fails is not tried again.
    dispatch(request("r2"));
    host->service().reply("POST", kMessaging, Reply::Json(500, R"({"error":"down"})"));
    provider->locate();
    EXPECT_EQ(LogCapture::count("Unable to send request_location response"), 2);
    host->service().reply("POST", kMessaging, Reply::Json(201, R"({"message_id":"m-3"})"));
    provider->locate();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"aquiring", "success", "aquiring", "success"}))
        << "the failed success answer reached the service once (the double records it too)";
}

// Sending needs no backend: the server client and the clock only.
TEST(MessagingSend, TheSendTimeStampsTheMessageInPlace)
{
    testing_support::LogCapture log;
    // Frees the transport's pooled handles at the end, as the backend does when it goes.
    struct Transport {
        Transport() { NetworkAccess::Initialize(); }
        ~Transport() { NetworkAccess::Cleanup(); }
    } transport;
    testing_service::FakeService service;
    service.reply("POST", kMessaging, Reply::Json(201, R"({"message_id":"m-1"})"));
    Server::Instance().SetEndpoint(service.apiUrl());
    Clock::SetNow(boost::posix_time::ptime(boost::gregorian::date(2026, 3, 4), boost::posix_time::time_duration(5, 6, 7)));
    releaseProcessWideObjects();
    Messaging::Impl::MessagingService messaging;

    Messaging::Message message;
    message.to.user.id = 3;
    message.type = "note";
    message.setPayload(json(R"({"a":"1","timestamp":"old","b":"2"})"));
    EXPECT_EQ(messaging.SendMessageW(message), "m-1");
    EXPECT_EQ(compact(json(service.last().body)),
              R"({"to":{"user":{"id":"3"}},"message":{"a":"1","timestamp":"2026-03-04T05:06:07Z","b":"2",)"
              R"("type":"note"}})");

    Messaging::requestLocation(messaging, 42);
    EXPECT_EQ(compact(json(service.last().body)), R"({"to":{"user":{"id":"42","filter":"primary"}},)"
                                                  R"("message":{"type":"request_location",)"
                                                  R"("timestamp":"2026-03-04T05:06:07Z"}})");
    EXPECT_TRUE(LogCapture::has("Sending message type: request_location id:  / m-1 timestamp:2026-03-04T05:06:07Z"));
    EXPECT_EQ(&Messaging::Service::Instance(), &messaging) << "the service registered itself";
    Clock::Reset();
}

} // namespace
