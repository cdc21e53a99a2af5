#include "model/Organization.h"
#include "model/Project.h"
#include "model/Site.h"
#include "model/Task.h"
#include "model/UserInfo.h"

#include "XmlRecords.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

Project fullProject()
{
    Project p;
    p.id = 4000000000u;
    p.name = "Fit-out, level 2";
    p.last_activity = time_from_string("2026-03-29 01:59:59");
    p.server_tracked = hours(12) + seconds(5);
    p.total_tracked = hours(13);
    ProjectMetadata& m = p.metadata;
    m.categories = {"Acme", "Builds"};
    m.folders = {"Builds"};
    m.screen_frequency = 3;
    m.idle_timeout = 600;
    m.integration = {"jira", "acme.example", "a-1", "PRJ-2", "alt"};
    m.screen_blur = 1;
    m.organization_id = 7;
    m.app_tracking = 2;
    m.keep_idle = 1;
    m.location_tracking = true;
    m.allow_project_tracking = false;
    m.clients_allowed = 5;
    m.locked_until = time_from_string("2026-04-01 00:00:00");
    m.supports_breaks = true;
    m.input_tracking = false;
    m.type = "work_order";
    m.color = "#ff0000";
    m.overriden_fields.insert(ProjectMetadata::idle_timeout_override);
    return p;
}

TEST(AccountRecords, ProjectRoundTripsEveryMemberAndRebuildsTheDisplayName)
{
    const Project in = fullProject();
    const std::string xml = xml_records::write(std::list<Project>{in});
    const Project out = xml_records::readList<Project>(xml).front();
    EXPECT_EQ(out.id, in.id);
    EXPECT_EQ(out.name, in.name);
    EXPECT_EQ(out.displayName, "Acme\nBuilds\nFit-out, level 2");
    EXPECT_EQ(out.last_activity, in.last_activity);
    EXPECT_EQ(out.server_tracked, in.server_tracked);
    EXPECT_EQ(out.total_tracked, in.total_tracked);
    const ProjectMetadata& m = out.metadata;
    EXPECT_EQ(m.categories, in.metadata.categories);
    EXPECT_EQ(m.folders, in.metadata.folders);
    EXPECT_EQ(m.screen_frequency, 3u);
    EXPECT_EQ(m.idle_timeout, 600u);
    EXPECT_EQ(m.integration.name, "jira");
    EXPECT_EQ(m.integration.site, "acme.example");
    EXPECT_EQ(m.integration.account_id, "a-1");
    EXPECT_EQ(m.integration.remote_id, "PRJ-2");
    EXPECT_EQ(m.integration.remote_alt_id, "alt");
    EXPECT_EQ(m.screen_blur, 1u);
    EXPECT_EQ(m.organization_id, 7u);
    EXPECT_EQ(m.app_tracking, 2);
    EXPECT_EQ(m.keep_idle, 1);
    EXPECT_TRUE(m.location_tracking);
    EXPECT_FALSE(m.allow_project_tracking);
    EXPECT_EQ(m.clients_allowed, 5u);
    EXPECT_EQ(m.locked_until, in.metadata.locked_until);
    EXPECT_TRUE(m.supports_breaks);
    EXPECT_FALSE(m.input_tracking);
    EXPECT_EQ(m.type, "work_order");
    EXPECT_EQ(m.color, "#ff0000");
    EXPECT_EQ(m.overriden_fields, in.metadata.overriden_fields);

    // Today's form: the organisation under its own name, the nested integration, no display name.
    EXPECT_TRUE(xml_records::has(xml, "organization_id"));
    EXPECT_FALSE(xml_records::has(xml, "budget_group_id"));
    EXPECT_FALSE(xml_records::has(xml, "displayName"));
    EXPECT_NE(xml.find("<integration class_id="), std::string::npos);
    EXPECT_NE(xml.find("version=\"15\""), std::string::npos);
}

TEST(AccountRecords, OrganizationUserTaskAndSiteRoundTrip)
{
    Organization org;
    org.organization_id = 7;
    org.name = "Acme & Sons";
    OrganizationMetadata& m = org.metadata;
    m.screen_frequency = 2;
    m.idle_timeout = 120;
    m.screen_blur = 1;
    m.app_tracking = 2;
    m.keep_idle = 1;
    m.location_tracking = true;
    m.clients_allowed = 3;
    m.locked_until = time_from_string("2026-10-25 01:30:00");
    m.supports_breaks = true;
    m.features = {"new_tracking_loop", "projects"};
    m.permissions = {"manage_tasks"};
    m.work_session_gap = minutes(15);
    m.time_zone = "Europe/Berlin";
    m.start_week_on = Sunday;
    m.color = "blue";
    m.logo = "https://example.com/logo.png";
    const std::string orgXml = xml_records::write(std::list<Organization>{org});
    const Organization o = xml_records::readList<Organization>(orgXml).front();
    EXPECT_EQ(o.organization_id, 7u);
    EXPECT_EQ(o.name, "Acme & Sons");
    EXPECT_EQ(o.metadata.screen_frequency, 2u);
    EXPECT_EQ(o.metadata.idle_timeout, 120u);
    EXPECT_EQ(o.metadata.screen_blur, 1u);
    EXPECT_EQ(o.metadata.app_tracking, 2);
    EXPECT_EQ(o.metadata.keep_idle, 1);
    EXPECT_TRUE(o.metadata.location_tracking);
    EXPECT_EQ(o.metadata.clients_allowed, 3u);
    EXPECT_EQ(o.metadata.locked_until, m.locked_until);
    EXPECT_FALSE(o.metadata.supports_breaks) << "in memory only";
    EXPECT_EQ(o.metadata.features, m.features);
    EXPECT_EQ(o.metadata.permissions, m.permissions);
    EXPECT_EQ(o.metadata.work_session_gap, minutes(15));
    EXPECT_EQ(o.metadata.time_zone, "Europe/Berlin");
    EXPECT_EQ(o.metadata.start_week_on, Sunday);
    EXPECT_EQ(o.metadata.color, "blue");
    EXPECT_EQ(o.metadata.logo, m.logo);
    EXPECT_LT(orgXml.find("<permissions"), orgXml.find("<features")) << "permissions are stored first";

    UserInfo user;
    user.user_id = 99;
    user.name = "Zoë";
    user.email = "zoe@example.com";
    user.channel = "beta";
    user.avatar = "https://example.com/a.png";
    user.durationFormat = 1;
    const UserInfo u = xml_records::read<UserInfo>(xml_records::write(user));
    EXPECT_EQ(u.user_id, 99u);
    EXPECT_EQ(u.name, "Zoë");
    EXPECT_EQ(u.email, user.email);
    EXPECT_EQ(u.channel, "beta");
    EXPECT_EQ(u.avatar, user.avatar);
    EXPECT_EQ(u.durationFormat, 1);

    Task task;
    task.id = 21;
    task.summary = "Wire the <panel>";
    task.project = 11;
    task.next = 3;
    task.details = "line one\nline two";
    task.createdAt = time_from_string("2026-03-01 10:00:00");
    task.attributes = {{"status", "completed"}, {"due_at", "2026-03-05T17:00:00Z"}};
    task.memoryStatus = Task::Status::Completing;
    const std::string taskXml = xml_records::write(std::list<Task>{task, Task()});
    const std::list<Task> tasks = xml_records::readList<Task>(taskXml);
    const Task& t = tasks.front();
    EXPECT_EQ(t.id, 21u);
    EXPECT_EQ(t.summary, task.summary);
    EXPECT_EQ(t.project, 11u);
    EXPECT_EQ(t.next, 3u);
    EXPECT_EQ(t.details, task.details);
    EXPECT_EQ(t.createdAt, task.createdAt);
    EXPECT_TRUE(t.updatedAt.is_not_a_date_time());
    EXPECT_EQ(t.attributes, task.attributes);
    EXPECT_EQ(t.memoryStatus, Task::Status::Unknown) << "in memory only";
    EXPECT_TRUE(tasks.back().attributes.empty());
    const auto firstMap = taskXml.find("<attributes");
    const auto secondMap = taskXml.find("<attributes", firstMap + 1);
    EXPECT_EQ(taskXml.substr(taskXml.find("<count>", firstMap), 16), "<count>2</count>");
    EXPECT_EQ(taskXml.substr(taskXml.find("<count>", secondMap), 16), "<count>0</count>")
        << "an empty map is written with count 0";
    EXPECT_LT(taskXml.find("<details>"), taskXml.find("<project>"));

    Site site;
    site.id = 3;
    site.organization_id = 7;
    site.latitude = 52.520008f;
    site.longitude = -13.404954f;
    site.radius = 150.5f;
    site.name = "Depot";
    site.address = "Hauptstraße 1";
    const std::string siteXml = xml_records::write(std::list<Site>{site});
    const Site s = xml_records::readList<Site>(siteXml).front();
    EXPECT_EQ(s.id, 3u);
    EXPECT_EQ(s.organization_id, 7u);
    EXPECT_EQ(s.latitude, site.latitude);
    EXPECT_EQ(s.longitude, site.longitude);
    EXPECT_EQ(s.radius, site.radius);
    EXPECT_EQ(s.name, "Depot");
    EXPECT_EQ(s.address, site.address);
    EXPECT_GT(siteXml.find("<organization_id>"), siteXml.find("<address>")) << "stored last";
}

// Older project metadata: the one-text integration, the organisation as "budget_group_id", and fields
// added later at the record's defaults.
TEST(AccountRecords, ProjectMetadataVersionNine)
{
    const Project p = xml_records::readList<Project>(xml_records::fixture("Project_metadata_v9.xml")).front();
    EXPECT_EQ(p.id, 11u);
    EXPECT_EQ(p.displayName, "Acme\nBuilds");
    const ProjectMetadata& m = p.metadata;
    EXPECT_EQ(m.categories, (std::vector<std::string>{"Acme"}));
    EXPECT_EQ(m.organization_id, 7u);
    EXPECT_EQ(m.clients_allowed, 2u);
    EXPECT_EQ(m.locked_until, time_from_string("2026-04-01 00:00:00"));
    EXPECT_FALSE(m.allow_project_tracking);
    EXPECT_EQ(m.integration.name, "jira");
    EXPECT_EQ(m.integration.site, "");
    EXPECT_EQ(m.integration.account_id, "");
    EXPECT_EQ(m.integration.remote_id, "");
    EXPECT_EQ(m.integration.remote_alt_id, "");
    EXPECT_TRUE(m.folders.empty());
    EXPECT_FALSE(m.supports_breaks);
    EXPECT_TRUE(m.input_tracking);
    EXPECT_EQ(m.type, "");
    EXPECT_TRUE(m.overriden_fields.empty());

    // Written again in today's form.
    const std::string xml = xml_records::write(std::list<Project>{p});
    EXPECT_FALSE(xml_records::has(xml, "budget_group_id"));
    EXPECT_EQ(xml_records::element(xml, "organization_id"), "7");
    EXPECT_EQ(xml_records::readList<Project>(xml).front().metadata.integration.name, "jira");
}

TEST(AccountRecords, ProjectMetadataVersionTwo)
{
    const Project p = xml_records::readList<Project>(xml_records::fixture("Project_metadata_v2.xml")).front();
    const ProjectMetadata& m = p.metadata;
    EXPECT_EQ(m.screen_frequency, 2u);
    EXPECT_EQ(m.idle_timeout, 900u);
    EXPECT_EQ(m.screen_blur, 1u);
    EXPECT_EQ(m.integration.name, "asana");
    EXPECT_EQ(m.organization_id, 0u);
    EXPECT_TRUE(m.allow_project_tracking);
    EXPECT_TRUE(m.input_tracking);
    EXPECT_TRUE(m.locked_until.is_not_a_date_time());
}

// A project of class version 0 holds no metadata: the settings stay at their defaults and the display name
// is not rebuilt.
TEST(AccountRecords, ProjectVersionZero)
{
    const std::list<Project> loaded = xml_records::read<std::list<Project>>(xml_records::fixture("Project_v0.xml"));
    ASSERT_EQ(loaded.size(), 1u);
    const Project& p = loaded.front();
    EXPECT_EQ(p.id, 11u);
    EXPECT_EQ(p.name, "Old");
    EXPECT_EQ(p.server_tracked, hours(1));
    EXPECT_EQ(p.displayName, "") << "not rebuilt";
    EXPECT_EQ(p.metadata.screen_frequency, 1u);
    EXPECT_EQ(p.metadata.idle_timeout, 300u);
    EXPECT_TRUE(p.metadata.categories.empty());
}

TEST(AccountRecords, OlderUserSiteAndOrganization)
{
    for (const char* name : {"UserInfo_v0.xml", "UserInfo_v1.xml"}) {
        const UserInfo u = xml_records::read<UserInfo>(xml_records::fixture(name));
        EXPECT_EQ(u.user_id, 99u) << name;
        EXPECT_EQ(u.avatar, "a.png") << name;
        EXPECT_EQ(u.durationFormat, 2) << name;
    }

    const Site s = xml_records::readList<Site>(xml_records::fixture("Site_v0.xml")).front();
    EXPECT_EQ(s.id, 3u);
    EXPECT_EQ(s.radius, 100.0f);
    EXPECT_EQ(s.address, "Main St");
    EXPECT_EQ(s.organization_id, 0u);

    // Version 0 metadata: no features, gap, zone, first weekday, colour or logo.
    const Organization o = xml_records::readList<Organization>(xml_records::fixture("Organization_v0.xml")).front();
    EXPECT_EQ(o.organization_id, 7u);
    EXPECT_EQ(o.metadata.idle_timeout, 120u);
    EXPECT_EQ(o.metadata.permissions, (std::set<std::string>{"manage_tasks"}));
    EXPECT_TRUE(o.metadata.features.empty());
    EXPECT_EQ(o.metadata.work_session_gap, seconds(0));
    EXPECT_EQ(o.metadata.start_week_on, Monday);
    EXPECT_EQ(o.metadata.logo, "");
}

TEST(AccountRecords, TheFirstWeekdayHasAStatedDefaultThatIsWrittenAsItsNumber)
{
    EXPECT_EQ(OrganizationMetadata().start_week_on, Monday);
    Organization org;
    EXPECT_EQ(xml_records::element(xml_records::write(std::list<Organization>{org}), "start_week_on"), "1");
}

TEST(AccountRecords, OrganizationAppliesItsSettingsToAProject)
{
    Organization org;
    org.name = "Acme";
    org.metadata.screen_frequency = 4;
    org.metadata.idle_timeout = 60;
    org.metadata.screen_blur = 2;
    org.metadata.app_tracking = 1;
    org.metadata.keep_idle = 2;
    org.metadata.location_tracking = true;
    org.metadata.clients_allowed = 6;
    org.metadata.locked_until = time_from_string("2026-05-01 00:00:00");
    org.metadata.supports_breaks = true;

    Project plain;
    plain.name = "Roof";
    plain.metadata.categories = {"Old", "Path"};
    plain.metadata.type = "work_order";
    org.applyTo(plain);
    EXPECT_EQ(plain.metadata.categories, (std::vector<std::string>{"Acme"}));
    EXPECT_EQ(plain.displayName, "Acme\nRoof");
    EXPECT_EQ(plain.metadata.screen_frequency, 4u);
    EXPECT_EQ(plain.metadata.idle_timeout, 60u);
    EXPECT_EQ(plain.metadata.screen_blur, 2u);
    EXPECT_EQ(plain.metadata.app_tracking, 1);
    EXPECT_EQ(plain.metadata.keep_idle, 2);
    EXPECT_TRUE(plain.metadata.location_tracking);
    EXPECT_EQ(plain.metadata.clients_allowed, 6u);
    EXPECT_EQ(plain.metadata.locked_until, org.metadata.locked_until);
    EXPECT_TRUE(plain.metadata.supports_breaks);
    EXPECT_EQ(plain.metadata.type, "work_order") << "not an organisation setting";

    Project own;
    own.metadata.idle_timeout = 900;
    own.metadata.overriden_fields.insert(ProjectMetadata::idle_timeout_override);
    org.applyTo(own);
    EXPECT_EQ(own.metadata.idle_timeout, 900u) << "the project sets its own idle timeout";
    EXPECT_EQ(own.metadata.screen_frequency, 4u);
}

TEST(AccountRecords, DisplayNameIsTheCategoriesThenTheName)
{
    Project p;
    p.name = "Roof";
    p.updateDisplayName();
    EXPECT_EQ(p.displayName, "Roof");
    p.metadata.categories = {"A", "B"};
    p.updateDisplayName();
    EXPECT_EQ(p.displayName, "A\nB\nRoof");
}

} // namespace
