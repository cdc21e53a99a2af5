#include "model/ControllerStates.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/NoteData.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"

#include "XmlRecords.h"

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

const ptime slot = time_from_string("2026-03-29 01:50:00");
const ptime at = time_from_string("2026-03-29 01:57:12.125");

TEST(NoteRecords, NotesAndTaskRequestsRoundTrip)
{
    const NoteData note =
        xml_records::roundTrip(std::list<NoteData>{{11, 21, slot, at, "Fixed the <valve> & pump"}}).front();
    EXPECT_EQ(note.project_id, 11u);
    EXPECT_EQ(note.task_id, 21u);
    EXPECT_EQ(note.time_slot, slot);
    EXPECT_EQ(note.recorded_at, at);
    EXPECT_EQ(note.description, "Fixed the <valve> & pump");

    const std::list<TaskNoteAttachment> files{{"/tmp/a.jpg", "a.jpg", ""}, {"/tmp/b.pdf", "b.pdf", "size_limit"}};
    const std::list<TaskNoteData> notes =
        xml_records::roundTrip(std::list<TaskNoteData>{{21, at, "Photo", files}, {22, at, "No files", {}}});
    const TaskNoteData& withFiles = notes.front();
    EXPECT_EQ(withFiles.task_id, 21u);
    EXPECT_EQ(withFiles.recorded_at, at);
    EXPECT_EQ(withFiles.text, "Photo");
    ASSERT_EQ(withFiles.attachments.size(), 2u);
    EXPECT_EQ(withFiles.attachments.back().path, "/tmp/b.pdf");
    EXPECT_EQ(withFiles.attachments.back().filename, "b.pdf");
    EXPECT_EQ(withFiles.attachments.back().error, "size_limit");
    EXPECT_TRUE(notes.back().attachments.empty());
    const std::string noFiles = xml_records::write(TaskNoteData{22, at, "", {}});
    EXPECT_EQ(noFiles.substr(noFiles.find("<count>", noFiles.find("<attachments")), 16), "<count>0</count>");

    EXPECT_EQ(xml_records::roundTrip(std::list<TaskComplete>{{21}}).front().task_id, 21u);
    EXPECT_EQ(xml_records::roundTrip(std::list<TaskDelete>{{4000000000u}}).front().task_id, 4000000000u);
}

TEST(NoteRecords, TrackingStatesRoundTrip)
{
    const TrackingStateData state =
        xml_records::roundTrip(std::list<TrackingStateData>{{true, 11, 21, NotificationSource::IDLE_DETECTED, at}})
            .front();
    EXPECT_TRUE(state.tracking);
    EXPECT_EQ(state.project_id, 11u);
    EXPECT_EQ(state.task_id, 21u);
    EXPECT_EQ(state.source, NotificationSource::IDLE_DETECTED);
    EXPECT_EQ(state.occured_at, at);
    const std::string xml = xml_records::write(std::list<TrackingStateData>{state});
    EXPECT_TRUE(xml_records::has(xml, "occured_at"));
    EXPECT_EQ(xml_records::element(xml, "source"), "-2");

    TrackingFeatureState feature;
    feature.feature = Platform::FEATURE_AUTO_START_STOP;
    feature.enabled = false;
    feature.consent_granted = true;
    feature.permission_granted = false;
    feature.recorded_at = at;
    const TrackingFeatureState f = xml_records::roundTrip(std::list<TrackingFeatureState>{feature}).front();
    EXPECT_EQ(f.feature, Platform::FEATURE_AUTO_START_STOP);
    EXPECT_FALSE(f.enabled);
    EXPECT_TRUE(f.consent_granted);
    EXPECT_FALSE(f.permission_granted);
    EXPECT_EQ(f.recorded_at, at);

    LocationFeatureState location;
    location.enabled = true;
    location.location = {true, true, false, true};
    location.motion.permissions_enabled = true;
    location.recorded_at = at;
    const std::string locationXml = xml_records::write(std::list<LocationFeatureState>{location});
    const LocationFeatureState l = xml_records::readList<LocationFeatureState>(locationXml).front();
    EXPECT_TRUE(l.enabled);
    EXPECT_TRUE(l.location.services_enabled);
    EXPECT_TRUE(l.location.permissions_enabled);
    EXPECT_FALSE(l.location.precise_enabled);
    EXPECT_TRUE(l.location.accuracy_enabled);
    EXPECT_TRUE(l.motion.permissions_enabled);
    EXPECT_EQ(l.recorded_at, at);
    EXPECT_EQ(xml_records::element(locationXml, "location.precise_enabled"), "0");
    EXPECT_FALSE(xml_records::has(locationXml, "location")) << "no element for the nested members";
}

TEST(NoteRecords, LocationEventsRoundTrip)
{
    LocationData passive(0, slot, at, 52.5f, 13.25f, 8.5f, LocationPassiveExit);
    passive.org_id = 7;
    passive.site_ids = {3, 4};
    const LocationData site(11, 21, slot, at, -33.86882f, 151.20929f, 15.0f, 3, LocationMoveWhileTracking);
    const std::list<LocationData> out = xml_records::roundTrip(std::list<LocationData>{passive, site});

    const LocationData& p = out.front();
    EXPECT_EQ(p.org_id, 7u);
    EXPECT_EQ(p.project_id, 0u);
    EXPECT_EQ(p.task_id, 0u);
    EXPECT_EQ(p.site_id, 0u);
    EXPECT_EQ(p.site_ids, (std::set<uint32_t>{3, 4}));
    EXPECT_EQ(p.event, LocationPassiveExit);
    EXPECT_TRUE(isPassive(p.event));
    EXPECT_EQ(p.latitude, 52.5f);

    const LocationData& s = out.back();
    EXPECT_EQ(s.org_id, 0u);
    EXPECT_EQ(s.project_id, 11u);
    EXPECT_EQ(s.task_id, 21u);
    EXPECT_EQ(s.time_slot, slot);
    EXPECT_EQ(s.recorded_at, at);
    EXPECT_EQ(s.latitude, -33.86882f);
    EXPECT_EQ(s.longitude, 151.20929f);
    EXPECT_EQ(s.accuracy, 15.0f);
    EXPECT_EQ(s.site_id, 3u);
    EXPECT_TRUE(s.site_ids.empty());
    EXPECT_EQ(s.event, LocationMoveWhileTracking);
    EXPECT_FALSE(isPassive(s.event));
}

TEST(NoteRecords, ControllerStatesRoundTrip)
{
    LocationControllerState state;
    state.active_site.id = 3;
    state.active_site.name = "Depot";
    state.current_sites = {3, 5};
    state.passive_sites = {5};
    const LocationControllerState out = xml_records::read<LocationControllerState>(xml_records::write(state));
    EXPECT_EQ(out.active_site.id, 3u);
    EXPECT_EQ(out.active_site.name, "Depot");
    EXPECT_EQ(out.previous_site.id, 0u);
    EXPECT_EQ(out.current_sites, state.current_sites);
    EXPECT_EQ(out.passive_sites, state.passive_sites);

    // No active site: both sites are still written whole.
    const std::string empty = xml_records::write(LocationControllerState());
    for (const char* name : {"active_site", "previous_site"}) {
        const auto start = empty.find("<" + std::string(name));
        const auto end = empty.find("</" + std::string(name) + ">");
        ASSERT_NE(start, std::string::npos) << name;
        const std::string site = empty.substr(start, end - start);
        for (const char* member : {"id", "latitude", "longitude", "radius", "name", "address", "organization_id"}) {
            EXPECT_TRUE(xml_records::has(site, member)) << name << " " << member;
        }
    }

    AutoStartStopControllerPersistentState attempt;
    attempt.m_last_attempt = at;
    EXPECT_EQ(xml_records::read<AutoStartStopControllerPersistentState>(xml_records::write(attempt)).m_last_attempt,
              at);
    const std::string never = xml_records::write(AutoStartStopControllerPersistentState());
    EXPECT_EQ(xml_records::element(never, "date"), "not-a-date-time");
    EXPECT_FALSE(xml_records::has(never, "ptime_time_duration"));
    EXPECT_TRUE(xml_records::read<AutoStartStopControllerPersistentState>(never).m_last_attempt.is_not_a_date_time());
}

// Older stored versions: fields the version lacks keep their defaults, and saving writes today's version.
TEST(NoteRecords, LocationDataVersionOne)
{
    const std::list<LocationData> old =
        xml_records::readList<LocationData>(xml_records::fixture("LocationData_v1.xml"));
    ASSERT_EQ(old.size(), 1u);
    const LocationData& l = old.front();
    EXPECT_EQ(l.project_id, 11u);
    EXPECT_EQ(l.time_slot, time_from_string("2026-03-29 01:50:00"));
    EXPECT_EQ(l.latitude, 52.5f);
    EXPECT_EQ(l.longitude, 13.25f);
    EXPECT_EQ(l.accuracy, 8.0f);
    EXPECT_EQ(l.site_id, 0u);
    EXPECT_EQ(l.event, LocationSiteEnter);
    EXPECT_EQ(l.task_id, 0u);
    EXPECT_TRUE(l.site_ids.empty());
    EXPECT_EQ(l.org_id, 0u);

    const std::string again = xml_records::write(old);
    EXPECT_NE(again.find("version=\"5\""), std::string::npos);
    for (const char* name : {"project_id", "time_slot", "recorded_at", "latitude", "longitude", "accuracy", "site_id",
                             "event", "task_id", "site_ids", "org_id"}) {
        EXPECT_TRUE(xml_records::has(again, name)) << name;
    }
}

TEST(NoteRecords, NoteDataVersionOneAndLocationFeatureStateVersionZero)
{
    const NoteData note = xml_records::readList<NoteData>(xml_records::fixture("NoteData_v1.xml")).front();
    EXPECT_EQ(note.project_id, 11u);
    EXPECT_EQ(note.description, "Old note");
    EXPECT_EQ(note.task_id, 0u);

    const LocationFeatureState state =
        xml_records::readList<LocationFeatureState>(xml_records::fixture("LocationFeatureState_v0.xml")).front();
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(state.location.services_enabled);
    EXPECT_TRUE(state.location.permissions_enabled);
    EXPECT_FALSE(state.location.precise_enabled);
    EXPECT_TRUE(state.location.accuracy_enabled);
    EXPECT_TRUE(state.motion.permissions_enabled);
    EXPECT_EQ(state.recorded_at, time_from_string("2026-03-29 01:57:12"));
}

TEST(NoteRecords, AnElementSpeltOtherwiseFailsTheLoad)
{
    std::string xml = xml_records::write(std::list<TrackingStateData>{{false, 1, 0, NotificationSource::USER, at}});
    for (std::size_t p = xml.find("occured_at"); p != std::string::npos; p = xml.find("occured_at", p)) {
        xml.replace(p, 10, "occurred_at");
    }
    EXPECT_THROW(xml_records::readList<TrackingStateData>(xml), boost::archive::archive_exception);
}

} // namespace
