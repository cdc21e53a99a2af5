// Uploads and reports of the running backend against the local service double: what the backend's intakes
// queue goes out in the fixed queue order, a shutdown while an upload stalls keeps the record for the next
// start, and error reports go out as the signed-in user's.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "model/ActivityData.h"
#include "model/LocationData.h"
#include "model/NotificationSource.h"
#include "model/TaskRequests.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace Kestrion;
using boost::posix_time::time_from_string;
using testing_service::Reply;

namespace {

const char* const kPaths[] = {"/api/v1/client/tracking_state", "/api/v1/client/settings", "/api/v1/activities",
                              "/api/v1/tasks/7/complete",      "/api/v1/activities/applications",
                              "/api/v1/activities/urls",       "/api/v1/locations"};

boost::property_tree::ptree json(const std::string& body)
{
    boost::property_tree::ptree tree;
    std::istringstream in(body);
    boost::property_tree::read_json(in, tree);
    return tree;
}

TrackedActivity block()
{
    TrackedActivity b;
    b.project = 7;
    b.task = 9;
    b.start = time_from_string("2026-03-02 10:00:00");
    b.reading.tracked = 600;
    b.reading.keyboard = 12;
    Activity::Application app;
    app.id = "editor";
    app.tracked = 300;
    b.applications.push_back(app);
    Activity::Url url;
    url.url = "https://example.org/";
    url.tracked = 100;
    b.urls.push_back(url);
    return b;
}

class BackendUploadsTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        for (const char* path : kPaths) host->service().reply("POST", path, Reply::Json(201, "{}"));
        host->service().reply("DELETE", "/api/v1/tasks/8", Reply::Json(200, "{}"));
        host->signInAs(5);
    }
    Storage& storage() { return host->storage(); }
    void startUploads()
    {
        host->uploader().Start();
        host->uploader().TriggerUpload();
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& request : host->service().requests())
            if (request.path.rfind("/api/v1/", 0) == 0) out.push_back(request.method + " " + request.path);
        return out;
    }
};

// Queued out of order by the backend's intakes; sent by the queue order, each body as recorded.
TEST_F(BackendUploadsTest, WhatTheIntakesQueueGoesOutInTheQueueOrder)
{
    const auto slot = time_from_string("2026-03-02 10:00:00");
    backend().AddLocationData(LocationData(7, 9, slot, slot, 1.5f, 2.5f, 10.0f, 3, LocationSiteEnter));
    backend().RecordActivity(block());
    backend().addTaskDelete(TaskDelete{8});
    backend().addTaskComplete(TaskComplete{7});
    backend().queueTrackingState(TrackingStateData(true, 7, 9, NotificationSource::USER, slot));
    backend().queueFeatureStates(); // five feature reports (the location one needs a server feature)
    startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return storage().PendingCount() == 0; }));

    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "POST /api/v1/client/tracking_state", "POST /api/v1/client/settings",
                           "POST /api/v1/client/settings", "POST /api/v1/client/settings",
                           "POST /api/v1/client/settings", "POST /api/v1/client/settings", "POST /api/v1/activities", "POST /api/v1/tasks/7/complete", "DELETE /api/v1/tasks/8",
                           "POST /api/v1/activities/applications", "POST /api/v1/activities/urls",
                           "POST /api/v1/locations"}));
    for (const auto& request : host->service().requests()) {
        if (request.path != "/api/v1/activities") continue;
        const auto body = json(request.body);
        EXPECT_EQ(body.get<std::string>("activity.project_id"), "7");
        EXPECT_EQ(body.get<std::string>("activity.task_id"), "9");
        EXPECT_EQ(body.get<std::string>("activity.tracked"), "600");
        EXPECT_EQ(body.get<std::string>("activity.keyboard"), "12");
        EXPECT_EQ(body.get<std::string>("activity.source"), "desktop");
    }
}

// The upload under way never answers: the shutdown still ends, the record stays queued across the restart and
// goes out once with the next start.
TEST_F(BackendUploadsTest, AShutdownWhileAnUploadStallsEndsAndKeepsTheRecord)
{
    host->service().reply("POST", "/api/v1/activities", Reply::Stalled());
    TrackedActivity work = block();
    work.applications.clear();
    work.urls.clear();
    backend().RecordActivity(work);
    startUploads();
    ASSERT_TRUE(host->service().waitForRequests(1, std::chrono::seconds(20)));

    const auto before = std::chrono::steady_clock::now();
    host->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
    EXPECT_TRUE(log.count("Backend Shutdown") >= 1);

    host->service().releaseStalls();
    host->service().reply("POST", "/api/v1/activities", Reply::Json(201, "{}"));
    host->service().clearRequests();
    host->start();
    host->signInAs(5);
    EXPECT_EQ(storage().pending<ActivityData>().size(), 1u);
    startUploads();
    ASSERT_TRUE(backend_testing::eventually([&] { return storage().PendingCount() == 0; }));
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/v1/activities"});
}

// A client error goes out as a "send_logs" report of the signed-in user, also when the settings name no user.
TEST_F(BackendUploadsTest, AClientErrorReportGoesOutAsTheSignedInUsers)
{
    host->service().reply("POST", "/api/v1/error_reports", Reply::Json(201, "{}"));
    EXPECT_TRUE(backend().ReportClientError("the widget froze"));
    const auto reports = host->service().requests();
    const auto report = std::find_if(reports.begin(), reports.end(),
                                     [](const auto& request) { return request.path == "/api/v1/error_reports"; });
    ASSERT_NE(report, reports.end());
    const auto body = json(report->body);
    EXPECT_EQ(body.get<std::string>("error_report.user_id", ""), "5");
    EXPECT_EQ(body.get<std::string>("error_report.classification"), "send_logs");
    EXPECT_NE(body.get<std::string>("error_report.details").find("the widget froze"), std::string::npos);

    host->service().reply("POST", "/api/v1/error_reports", Reply::Json(503, "{}"));
    EXPECT_FALSE(backend().ReportClientError("again"));
}

} // namespace
