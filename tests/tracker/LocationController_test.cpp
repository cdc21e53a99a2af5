// The location controller with a provider that the test drives across site borders.
#include "tracker/LocationController.h"
#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/LocationData.h"
#include "model/NotificationSource.h"
#include "tracker/LocationProvider.h"
#include "tracker/Metrics.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <tuple>
#include <vector>

namespace {

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

ptime at(const char* text) { return time_from_string(text); }

Location fix(const char* time) { return Location{at(time), 52.5f, 13.4f, 10}; }

class Provider : public LocationProvider {
public:
    Provider() : LocationProvider(LocationFeature) {}
    bool monitoring = false;
    bool monitorLocation(bool on) override
    {
        monitoring = on;
        return true;
    }
    bool isMonitoring() override { return monitoring; }
    bool monitorSites(const SiteMap&) override { return true; }
};

class Backend : public tracker_testing::FakeTrackingBackend {
public:
    std::vector<LocationData> records;
    std::vector<std::tuple<unsigned, unsigned, NotificationSource>> starts;
    std::vector<NotificationSource> stops;
    std::vector<LocationControllerState> savedStates;
    bool tracking = false;

    bool AddLocationData(const LocationData& data) override
    {
        records.push_back(data);
        return true;
    }
    bool StartTracking(unsigned int p, unsigned int t, NotificationSource s, const ptime&, const ptime&) override
    {
        starts.emplace_back(p, t, s);
        tracking = true;
        return true;
    }
    void stopTrackingWithSource(NotificationSource s, const ptime&) override
    {
        stops.push_back(s);
        tracking = false;
    }
    bool IsTracking() override { return tracking; }
    void SaveLocationState(const LocationControllerState& state) override { savedStates.push_back(state); }

    std::vector<LocationEventType> kinds() const
    {
        std::vector<LocationEventType> result;
        for (const LocationData& r : records) result.push_back(r.event);
        return result;
    }
};

class Codes : public core::metrics::Listener, public core::metrics::Location {
public:
    std::vector<std::pair<char, unsigned>> codes;
    void siteEntered(unsigned code, unsigned, unsigned, unsigned) override { codes.emplace_back('+', code); }
    void siteExited(unsigned code, unsigned, unsigned, unsigned) override { codes.emplace_back('-', code); }
};

Site site(uint32_t id)
{
    Site s;
    s.id = id;
    s.organization_id = 7;
    return s;
}

class LocationControllerTest : public ::testing::Test {
protected:
    LocationControllerTest()
    {
        SetMainThreadExecutor([](std::function<void()> call) { call(); });
        Clock::SetNow(at("2026-03-02 10:00:00"));
        core::metrics::addListener(&codes);
        rules.addSiteRule({7, 3, SiteRule::Track, SiteRule::Track, 11, 21});
        rules.addProjectRule({7, {11}, {3, 4}, false});
        rules.addProjectRule({7, {12}, {4}, true});
    }
    ~LocationControllerTest() override
    {
        core::metrics::removeListener(&codes);
        Clock::Reset();
        SetMainThreadExecutor(nullptr);
    }
    void begin(bool primary)
    {
        controller.setPrimaryDevice(primary);
        controller.updatePrimaryDeviceMonitoring(primary);
        controller.updateRules(rules);
        controller.monitorSites(sites);
        controller.start();
    }

    tracker_testing::FakePlatform platform;
    Provider provider;
    Backend backend;
    Codes codes;
    Rules rules;
    SiteMap sites{[] {
        SiteMap m;
        m.push_back(site(3));
        m.push_back(site(4));
        return m;
    }()};
    LocationController controller;
};

TEST_F(LocationControllerTest, EnteringATrackSiteStartsItsProjectOnThePrimaryDeviceOnly)
{
    begin(false);
    provider.onSiteEntered.emit(fix("2026-03-02 10:00:00"), 3);
    EXPECT_TRUE(backend.starts.empty());
    provider.onSiteExited.emit(fix("2026-03-02 10:05:00"), 3);
    EXPECT_EQ(codes.codes, (std::vector<std::pair<char, unsigned>>{{'+', 1}, {'-', 4}}));

    controller.updatePrimaryDeviceMonitoring(true);
    provider.onSiteEntered.emit(fix("2026-03-02 10:10:00"), 3);
    ASSERT_EQ(backend.starts.size(), 1u);
    EXPECT_EQ(backend.starts[0], std::make_tuple(11u, 21u, NotificationSource::SITE));
    EXPECT_EQ(controller.state().previous_site.id, 3u);
    EXPECT_EQ(controller.state().current_sites, (std::set<uint32_t>{3}));
    ASSERT_FALSE(backend.savedStates.empty());
    EXPECT_EQ(backend.savedStates.back().current_sites, (std::set<uint32_t>{3}));

    // Already tracking: no second start; an unknown site joins nothing.
    provider.onSiteExited.emit(fix("2026-03-02 10:15:00"), 3);
    provider.onSiteEntered.emit(fix("2026-03-02 10:20:00"), 3);
    provider.onSiteEntered.emit(fix("2026-03-02 10:20:00"), 99);
    EXPECT_EQ(backend.starts.size(), 1u);
    EXPECT_EQ(controller.state().current_sites, (std::set<uint32_t>{3}));
    EXPECT_EQ(codes.codes.back(), std::make_pair('+', 2u));
}

TEST_F(LocationControllerTest, TrackedLocationsFollowTheActiveSite)
{
    begin(true);
    controller.setTrackedProject(11, 21);
    EXPECT_TRUE(controller.setTracking(true));
    EXPECT_TRUE(controller.setTracking(true));
    EXPECT_TRUE(controller.isTracking());

    provider.onSiteEntered.emit(fix("2026-03-02 10:17:45"), 4);
    provider.onLocation.emit(fix("2026-03-02 10:18:00"));
    provider.onSiteEntered.emit(fix("2026-03-02 10:19:00"), 3); // not taken: a site is active
    EXPECT_EQ(controller.state().active_site.id, 4u);
    ASSERT_EQ(backend.kinds(), (std::vector<LocationEventType>{LocationSiteEnter, LocationMoveWhileTracking}));
    EXPECT_EQ(backend.records[0].time_slot, at("2026-03-02 10:10:00"));
    EXPECT_EQ(backend.records[0].site_id, 4u);
    EXPECT_EQ(backend.records[0].project_id, 11u);

    // Leaving the active site hands over to the other current site the project may use.
    backend.tracking = true;
    provider.onSiteExited.emit(fix("2026-03-02 10:30:00"), 4);
    EXPECT_EQ(controller.state().active_site.id, 3u);
    EXPECT_EQ(backend.records[2].event, LocationSiteExit);
    EXPECT_EQ(backend.records[2].site_id, 4u);
    EXPECT_EQ(backend.records[3].event, LocationSiteEnter);
    EXPECT_EQ(backend.records[3].site_id, 3u);
    EXPECT_TRUE(backend.stops.empty()); // site 4 has no rule

    // Leaving the rule's site while tracking its project and task stops tracking.
    provider.onSiteExited.emit(fix("2026-03-02 10:40:00"), 3);
    EXPECT_EQ(backend.stops, (std::vector<NotificationSource>{NotificationSource::SITE}));
    EXPECT_EQ(codes.codes.back(), std::make_pair('-', 0u));
    EXPECT_EQ(controller.state().active_site.id, 0u);
    EXPECT_EQ(controller.state().previous_site.id, 3u);
    // What a restart would restore is what the controller holds now.
    ASSERT_FALSE(backend.savedStates.empty());
    EXPECT_EQ(backend.savedStates.back(), controller.state());

    controller.setTracking(false);
    EXPECT_FALSE(controller.isTracking());
}

// Leaving the active site by its rule makes the stop request with the state lock released; the passive visit
// that closes afterwards is saved all the same, so a restart opens the next visit with a PassiveEnter.
TEST_F(LocationControllerTest, LeavingTheActiveSiteSavesTheClosedPassiveVisit)
{
    PassiveTrackingRule always;
    always.org_id = 7;
    always.type = PassiveTrackingRule::Always;
    always.site_ids = {3};
    rules.addPassiveTrackingRule(always);
    begin(true);
    controller.setTrackedProject(11, 21);
    controller.setTracking(true);
    provider.onSiteEntered.emit(fix("2026-03-02 10:00:00"), 3);
    ASSERT_EQ(controller.state().active_site.id, 3u);
    ASSERT_EQ(controller.state().passive_sites, (std::set<uint32_t>{3}));

    backend.tracking = true;
    provider.onSiteExited.emit(fix("2026-03-02 10:30:00"), 3);
    EXPECT_EQ(backend.stops, (std::vector<NotificationSource>{NotificationSource::SITE}));
    EXPECT_EQ(backend.kinds().back(), LocationPassiveExit);
    EXPECT_TRUE(controller.state().passive_sites.empty());
    ASSERT_FALSE(backend.savedStates.empty());
    EXPECT_EQ(backend.savedStates.back(), controller.state());

    // A restart from the saved state: the next visit opens.
    controller.stop();
    LocationController restarted;
    restarted.setPrimaryDevice(true);
    restarted.updatePrimaryDeviceMonitoring(true);
    restarted.updateRules(rules);
    restarted.restoreState(backend.savedStates.back());
    restarted.monitorSites(sites);
    restarted.start();
    backend.records.clear();
    provider.onSiteEntered.emit(fix("2026-03-02 11:00:00"), 3);
    EXPECT_EQ(backend.kinds(), (std::vector<LocationEventType>{LocationPassiveEnter}));
    restarted.stop();
}

TEST_F(LocationControllerTest, PassiveVisitsOpenAndCloseAtShiftBorders)
{
    PassiveTrackingRule shifts;
    shifts.org_id = 7;
    shifts.type = PassiveTrackingRule::WithinShifts;
    shifts.site_ids = {3};
    shifts.shifts = {{at("2026-03-02 08:00:00"), at("2026-03-02 16:00:00")}};
    rules.addPassiveTrackingRule(shifts);
    Clock::SetNow(at("2026-03-02 07:30:00"));
    begin(true);
    provider.onSiteEntered.emit(fix("2026-03-02 07:30:00"), 3); // before the shift: no visit
    EXPECT_TRUE(controller.state().passive_sites.empty());

    provider.onLocation.emit(fix("2026-03-02 09:00:00"));
    provider.onLocation.emit(fix("2026-03-02 16:00:00")); // still inside the shift
    provider.onLocation.emit(fix("2026-03-02 16:01:00"));
    ASSERT_EQ(backend.kinds(),
              (std::vector<LocationEventType>{LocationPassiveEnter, LocationPassiveMove, LocationPassiveMove,
                                              LocationPassiveExit}));
    EXPECT_EQ(backend.records[0].recorded_at, at("2026-03-02 08:00:00"));
    EXPECT_EQ(backend.records[0].org_id, 7u);
    EXPECT_EQ(backend.records[0].site_ids, (std::set<uint32_t>{3}));
    EXPECT_EQ(backend.records[1].site_ids, (std::set<uint32_t>{3}));
    EXPECT_EQ(backend.records[3].recorded_at, at("2026-03-02 16:00:00"));
    EXPECT_TRUE(controller.state().passive_sites.empty());

    // Not the primary device any more: nothing passive is recorded.
    controller.setPrimaryDevice(false);
    provider.onLocation.emit(fix("2026-03-03 09:00:00"));
    EXPECT_EQ(backend.records.size(), 4u);
}

TEST_F(LocationControllerTest, RestrictedProjectsStartOnlyInsideTheirSites)
{
    begin(true);
    EXPECT_TRUE(controller.isProjectStartAllowed(11));
    EXPECT_FALSE(controller.isProjectStartAllowed(12));
    provider.onSiteEntered.emit(fix("2026-03-02 10:00:00"), 4);
    EXPECT_TRUE(controller.isProjectStartAllowed(12));
    provider.onSiteExited.emit(fix("2026-03-02 10:10:00"), 4);
    EXPECT_FALSE(controller.isProjectStartAllowed(12));
}

TEST_F(LocationControllerTest, ARemovedActiveSiteIsExitedAndReplaced)
{
    begin(true);
    controller.setTrackedProject(11, 21);
    controller.setTracking(true);
    provider.onSiteEntered.emit(fix("2026-03-02 10:00:00"), 4);
    provider.onSiteEntered.emit(fix("2026-03-02 10:01:00"), 3);
    ASSERT_EQ(controller.state().active_site.id, 4u);
    backend.records.clear();

    SiteMap without4;
    without4.push_back(site(3));
    EXPECT_TRUE(controller.monitorSites(without4));
    EXPECT_EQ(backend.kinds(), (std::vector<LocationEventType>{LocationSiteExit, LocationSiteEnter}));
    EXPECT_EQ(backend.records[0].site_id, 4u);
    EXPECT_EQ(backend.records[1].site_id, 3u);
    EXPECT_EQ(controller.state().active_site.id, 3u);
    EXPECT_EQ(controller.state().current_sites, (std::set<uint32_t>{3}));

    // stop forgets everything without saving it.
    const std::size_t saves = backend.savedStates.size();
    controller.stop();
    EXPECT_EQ(backend.savedStates.size(), saves);
    EXPECT_TRUE(controller.state().current_sites.empty());
    provider.onSiteEntered.emit(fix("2026-03-02 11:00:00"), 3); // disconnected
    EXPECT_TRUE(controller.state().current_sites.empty());
}

} // namespace
