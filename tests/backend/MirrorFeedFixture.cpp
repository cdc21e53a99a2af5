#include "MirrorFeedFixture.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/TimeUtil.h"
#include "model/ActivityData.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "w32platform/W32PlatformBase.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <cctype>
#include <list>

namespace backend_testing {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

const ptime MirrorFeedTest::kBase = boost::posix_time::time_from_string("2026-03-02 08:00:00");

namespace {

constexpr uint32_t kMirroringUser = 42;

} // namespace

class InputPlatform : public W32PlatformBase {
public:
    using W32PlatformBase::W32PlatformBase;
    void poke() { pending_ = true; }
    // The base probes input once per process and keeps the answer: its probe gets the plain platform's (none),
    // so that a later test's platform is not taken for one with input.
    int GetSupportedFeatures() override
    {
        probing_ = true;
        const int features = W32PlatformBase::GetSupportedFeatures();
        probing_ = false;
        return features | FEATURE_INPUT;
    }
    bool QueryInputActivity(bool& mouse, bool& keyboard) override
    {
        if (probing_) return W32PlatformBase::QueryInputActivity(mouse, keyboard);
        mouse = pending_.exchange(false);
        keyboard = false;
        return true;
    }

private:
    static thread_local bool probing_;
    std::atomic<bool> pending_{false};
};

thread_local bool InputPlatform::probing_ = false;

std::unique_ptr<BackendHost> MirrorFeedTest::inputHost()
{
    auto platform = std::make_unique<InputPlatform>(data().string(), "", true);
    input = platform.get();
    return std::make_unique<BackendHost>(std::move(platform));
}

void MirrorFeedTest::poke()
{
    ASSERT_NE(input, nullptr) << "the fixture's host has no input";
    input->poke();
    Clock::Advance(seconds(1));
}

void MirrorFeedTest::SetUp()
{
    RunningBackendTest::SetUp();
    clock.emplace(kBase);
    host->signInAs(kMirroringUser);
    Server::Instance().clearEtags();
    consentToTracking();
    host->service().reply("GET", "/api/v1/config",
                          Reply::Json(200, R"({"config":{"features":{"core":["delta_feed","tracking_state"]}}})"));
    host->storage().SaveConfigFile(boost::property_tree::ptree());
    backend().fetchConfig();
    ASSERT_TRUE(backend().HasFeature("tracking_state"));
    host->service().on("POST", "/api/v1/combined", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return Reply::Json(200, body_).header("ETag", "\"d-" + std::to_string(++version_) + "\"");
    });
}

void MirrorFeedTest::TearDown()
{
    host.reset();
    clock.reset();
    RunningBackendTest::TearDown();
}

void MirrorFeedTest::seed(const ptime& around)
{
    backend().updateAccountData([&around](BackendPrivate::AccountData& account) {
        const UserInfo user = account.user;
        account = BackendPrivate::AccountData();
        account.user = user;
        Organization acme;
        acme.organization_id = 3;
        acme.name = "Acme";
        account.organizations.push_back(acme);
        for (const uint32_t id : {12u, 13u}) {
            Project p;
            p.id = id;
            p.name = "P" + std::to_string(id);
            p.metadata.organization_id = 3;
            account.projects.insert(p);
        }
        LimitGroup group;
        group.group_id = "all";
        group.organization_id = 3;
        group.type = LimitGroup::Daily;
        account.limitGroups.insert(group);
        LimitPeriod period;
        period.period_id = "days";
        period.limit_group_id = "all";
        period.start_time = around - hours(72);
        period.stop_time = around + hours(72);
        period.allowed = hours(1000);
        account.limitPeriods.insert(period);
        BackendPrivate::assignLimitPeriodOrganizations(account.limitGroups, account.limitPeriods);
    });
    backend().updateAccountData([this](BackendPrivate::AccountData& account) {
        Storage& store = host->storage();
        store.UpdateOrganizations(account.organizations);
        store.UpdateProjects(account.projects);
        store.UpdateLimits(account.limitGroups, account.limitPeriods);
    });
}

time_duration MirrorFeedTest::counted()
{
    time_duration used;
    backend().updateAccountData([&used](BackendPrivate::AccountData& account) {
        used = account.limitPeriods.get<LimitPeriodIndex::ById>().find("days")->used;
    });
    return used;
}

long MirrorFeedTest::recorded()
{
    long total = 0;
    for (const ActivityData& block : host->storage().PendingActivities()) total += block.reading.tracked;
    return total;
}

void MirrorFeedTest::deliver(const std::string& trackingState)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = R"({"tracking_state":)" + withTimes(trackingState, Clock::NowSeconds()) + "}";
    }
    ASSERT_TRUE(backend().fetchDelta(true));
}

void MirrorFeedTest::settle()
{
    const auto loops = [this] {
        return LogCapture::countContaining("Tracking Started: [") -
            LogCapture::countContaining("Tracking Stopped: [") - (backend().IsTracking() ? 1 : 0);
    };
    ASSERT_TRUE(eventually([&] { return loops() == 0; })) << "loops started but not ended, less the running one: "
                                                          << loops();
}

NotificationSource MirrorFeedTest::source()
{
    return backend().IsTracking() ? backend().GetTrackingSource() : NotificationSource::NONE;
}

void MirrorFeedTest::pass(long wait)
{
    const ptime to = Clock::Now() + seconds(wait);
    const NotificationSource running = source();
    if (running != NotificationSource::NONE && running != NotificationSource::SLAVE) {
        ASSERT_TRUE(passTime(to));
    } else {
        Clock::SetNow(to);
    }
}

void MirrorFeedTest::restart(long gone)
{
    host->shutdown();
    Clock::SetNow(Clock::Now() + seconds(gone));
    host->start();
    host->signInAs(kMirroringUser);
    backend().Initialize();
}

void MirrorFeedTest::endRow()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        body_ = "{}"; // the server holds no state of another client from here
    }
    if (source() == NotificationSource::USER) backend().StopTracking();
    if (source() == NotificationSource::SLAVE) {
        Clock::Advance(hours(1));
        EXPECT_TRUE(eventually([this] { return !backend().IsTracking(); })) << "the row's mirror ends";
    }
    settle();
}

std::string withTimes(const std::string& text, const ptime& now)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t end = i + 2;
        bool digits = false;
        if (text.compare(i, 2, "\"@") == 0) {
            if (end < text.size() && text[end] == '-') ++end;
            for (; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])); ++end) digits = true;
        }
        if (digits && end < text.size() && text[end] == '"') {
            out += '"' + Utility::FormatRFC3339(now + seconds(std::stol(text.substr(i + 2, end - i - 2))), false);
            i = end - 1; // the closing quote is copied next
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace backend_testing
