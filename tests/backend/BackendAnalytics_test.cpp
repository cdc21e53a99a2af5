// The backend's analytics events against the service double: what a tracked event carries (the client's
// context, the device as the anonymous id, the user while signed in, the properties) and what the analytics
// configuration from the server lets through.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "core/Version.h"
#include "model/UserInfo.h"
#include "platform/Platform.h"
#include "settings/SystemConfigStore.h"
#include "upload/SegmentAnalytics.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::property_tree::ptree;
using testing_service::RecordedRequest;
using testing_service::Reply;

namespace {

const char* const kTrackPath = "/analytics/track";
const char* const kBatchPath = "/analytics/batch";

ptree json(const std::string& body)
{
    ptree tree;
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
    return tree;
}

class BackendAnalyticsTest : public backend_testing::BackendTest {
protected:
    void TearDown() override
    {
        host.reset();
        BackendTest::TearDown();
    }

    // A backend over a data folder of its own whose analytics client posts to the double (the installation setting
    // is read when the backend is made), with the server's analytics configuration fetched.
    void startWith(const std::string& analyticsConfig)
    {
        host = std::make_unique<backend_testing::BackendHost>(root / ("data-" + std::to_string(++backends)));
        ASSERT_TRUE(Configuration::SystemConfigStore::Instance().SetValue(
            SegmentAnalytics::kBaseUrlSetting, {host->service().url() + "/analytics/", false}));
        host->service().reply("GET", "/api/v1/config/segment", Reply::Json(200, analyticsConfig));
        host->service().reply("POST", kTrackPath, Reply::Json(200, "{}"));
        host->service().reply("POST", kBatchPath, Reply::Json(200, "{}"));
        host->start();
        ASSERT_TRUE(host->backend().fetchAnalyticsConfig());
    }

    // The messages posted, alone or in batches.
    std::vector<ptree> posted() const
    {
        std::vector<ptree> found;
        for (const RecordedRequest& request : host->service().requests()) {
            if (request.path == kTrackPath) found.push_back(json(request.body));
            if (request.path != kBatchPath) continue;
            const ptree batch = json(request.body);
            for (const auto& item : batch.get_child("batch")) found.push_back(item.second);
        }
        return found;
    }

    std::unique_ptr<backend_testing::BackendHost> host;
    int backends = 0;
};

TEST_F(BackendAnalyticsTest, ATrackedEventGoesOutWithTheClientsIdentityWhenTheConfigurationLetsItThrough)
{
    struct Case {
        const char* name;
        const char* config; // the server's analytics configuration
        bool signedIn;
        bool sent;
        const char* integration; // "integrations.x" of the message sent, "" for none
    };
    // Where the event is dropped, a marker event that goes out after it shows that it was dropped, not slow.
    const Case cases[] = {
        {"enabled by default, signed out", R"({"segment":{"default":{"enabled":"true"}}})", false, true, ""},
        {"enabled by default, signed in", R"({"segment":{"default":{"enabled":"true"}}})", true, true, ""},
        {"the event switched off",
         R"({"segment":{"track":{"default":{"enabled":"true"},"items":{"ClientApp_Test":{"enabled":"false"}}}}})",
         true, false, ""},
        {"no default, only the marker switched on",
         R"({"segment":{"track":{"items":{"ClientApp_Marker":{"enabled":"true"}}}}})", false, false, ""},
        {"the event's integrations",
         R"({"segment":{"default":{"enabled":"true","integrations":{"x":"d"}},)"
         R"("track":{"items":{"ClientApp_Test":{"integrations":{"x":"i"}}}}}})",
         true, true, "i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWith(c.config));
        if (c.signedIn) {
            UserInfo user;
            user.user_id = 12;
            host->backend().setUserInfo(user, false);
        }

        host->backend().TrackAnalyticsEvent("ClientApp_Test", {{"module", std::string("Backend")}, {"count", 3}});
        if (!c.sent) host->backend().TrackAnalyticsEvent("ClientApp_Marker", {});
        ASSERT_TRUE(backend_testing::eventually([&] { return !posted().empty(); }));
        const std::vector<ptree> messages = posted();
        ASSERT_EQ(messages.size(), 1u);
        const ptree& message = messages.front();
        if (!c.sent) {
            EXPECT_EQ(message.get<std::string>("event"), "ClientApp_Marker");
        } else {
            EXPECT_EQ(message.get<std::string>("event"), "ClientApp_Test");
            EXPECT_EQ(message.get<std::string>("properties.module"), "Backend");
            EXPECT_EQ(message.get<std::string>("properties.count"), "3");
            EXPECT_EQ(message.get<std::string>("context.app.name"), "KestrionClient");
            EXPECT_EQ(message.get<std::string>("context.app.version"), ClientVersion);
            EXPECT_EQ(message.get<std::string>("context.os.name"), "Windows");
            const std::string osVersion = Platform::Instance().GetOSVersion();
            EXPECT_EQ(message.get<std::string>("context.os.version"), osVersion);
            EXPECT_EQ(message.get<std::string>("context.userAgent"), "(Windows;" + osVersion + ")");
            EXPECT_EQ(message.get<std::string>("anonymousId"), host->backend().GetDeviceId());
            EXPECT_FALSE(message.get<std::string>("anonymousId").empty());
            EXPECT_EQ(message.get<std::string>("userId", ""), c.signedIn ? "12" : "");
            EXPECT_EQ(message.get<std::string>("integrations.x", ""), c.integration);
            EXPECT_FALSE(message.get<std::string>("timestamp", "").empty());
        }
        host.reset();
    }
}

} // namespace
