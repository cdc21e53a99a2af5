#include "RestartingBackendTest.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "model/TrackedActivity.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/SyscallFaults.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <list>
#include <sstream>

namespace backend_testing {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

ptime receivedTime(std::string text)
{
    std::replace(text.begin(), text.end(), 'T', ' ');
    text.erase(std::remove(text.begin(), text.end(), 'Z'), text.end());
    return boost::posix_time::time_from_string(text);
}

void RestartingBackendTest::SetUp()
{
    RunningBackendTest::SetUp();
    clock.emplace(start_, true);
    testing_service::installServiceRoutes(host->service());
    signIn();
}

void RestartingBackendTest::TearDown()
{
    RunningBackendTest::TearDown();
    storage_testing::faultFolder.clear(); // once no thread of the backend writes
    clock.reset();
}

void RestartingBackendTest::signIn()
{
    host->signInAs(5);
    cacheOrganizationWithProject(backend(), legacyLoop());
}

boost::filesystem::path RestartingBackendTest::profileFolder()
{
    return Kestrion::Platform::Instance().GetStoragePath(host->storage().ServerQualifiedName(""));
}

void RestartingBackendTest::restart()
{
    host->start();
    signIn();
    backend().SelectProject(7); // what the sign-in selects from the trace's last project
    backend().resumeTracking(Kestrion::Clock::Now());
}

void RestartingBackendTest::uploadAll()
{
    host->uploader().Start();
    host->uploader().TriggerUpload();
    ASSERT_TRUE(eventually([&] { return host->storage().PendingCount() == 0; }))
        << host->storage().PendingCount() << " still queued";
}

std::vector<std::pair<ptime, ptime>> RestartingBackendTest::received()
{
    std::vector<std::pair<ptime, ptime>> spans;
    for (const testing_service::RecordedRequest& request : host->service().requests()) {
        if (request.method != "POST" || request.path != "/api/v1/activities") continue;
        boost::property_tree::ptree body;
        std::istringstream in(request.body);
        boost::property_tree::read_json(in, body);
        const ptime from = receivedTime(body.get<std::string>("activity.starts_at"));
        spans.emplace_back(from, from + seconds(body.get<long>("activity.tracked")));
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

std::string RestartingBackendTest::notReceivedOnce(long tracked)
{
    long total = 0;
    ptime reached;
    for (const auto& [from, to] : received()) {
        if (!reached.is_special() && from < reached)
            return boost::posix_time::to_simple_string(from) + " to " + boost::posix_time::to_simple_string(to) +
                " overlaps what was received before";
        reached = reached.is_special() ? to : std::max(reached, to);
        total += (to - from).total_seconds();
    }
    if (total != tracked)
        return std::to_string(total) + " seconds received of " + std::to_string(tracked);
    return "";
}

bool RestartingBackendTest::savedAsUnsent(const ptime& t)
{
    ptime end;
    std::list<Kestrion::TrackedActivity> unsent;
    host->storage().LoadTrackedActivities(unsent);
    for (const Kestrion::TrackedActivity& block : unsent)
        end = std::max(end.is_special() ? block.start : end, block.start + seconds(block.reading.tracked));
    return !end.is_special() && end >= t;
}

} // namespace backend_testing
