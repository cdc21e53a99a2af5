#include "core/Language/Catalogue.h"
#include "core/Notifications.h"
#include "model/BreakPolicy.h"
#include "model/Project.h"
#include "model/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace {

using Language::ScopePair;

struct FakeBackend : Language::TerminologySource {
    std::set<std::string> features;
    std::map<std::string, std::map<std::string, std::string>> labels;
    std::map<uint32_t, ScopePair> projects;
    std::map<uint32_t, uint32_t> taskProjects;

    bool HasOrganizationFeature(const std::string& feature) const override { return features.count(feature) > 0; }
    std::map<std::string, std::map<std::string, std::string>> GetIntegrationLabels() const override { return labels; }
    std::optional<ScopePair> GetProjectScopes(uint32_t id) const override
    {
        auto it = projects.find(id);
        return it == projects.end() ? std::nullopt : std::optional<ScopePair>(it->second);
    }
    uint32_t GetTaskProjectId(uint32_t id) const override
    {
        auto it = taskProjects.find(id);
        return it == taskProjects.end() ? 0 : it->second;
    }
};

Kestrion::Project project(uint32_t id, const std::string& name, const std::string& type,
                          const std::string& integration = "")
{
    Kestrion::Project p;
    p.id = id;
    p.name = name;
    p.metadata.type = type;
    p.metadata.integration.name = integration;
    return p;
}

Kestrion::Task task(uint32_t id, const std::string& summary, uint32_t projectId)
{
    Kestrion::Task t;
    t.id = id;
    t.summary = summary;
    t.project = projectId;
    return t;
}

class LanguageTest : public ::testing::Test {
protected:
    void install(std::function<void(FakeBackend&)> setUp)
    {
        auto backend = std::make_shared<FakeBackend>();
        setUp(*backend);
        Language::SetTerminologySource(backend);
        Language::selectCurrentScope();
    }
    void TearDown() override
    {
        Language::SetTerminologySource(nullptr);
        Language::selectCurrentScope();
    }
};

} // namespace

TEST_F(LanguageTest, CatalogueEntriesTable)
{
    const auto jira = [](FakeBackend& b) {
        b.labels["jira"] = {{"project", "Epic"}, {"Task", "Story"}};
        b.projects[42] = {"", "work_order"};
        b.taskProjects[7] = 42;
    };
    const auto fieldOrg = [](FakeBackend& b) { b.features = {"work_orders"}; };
    const auto bothOrg = [](FakeBackend& b) { b.features = {"projects", "work_orders"}; };
    const auto none = [](FakeBackend&) {};

    struct Case {
        const char* what;
        std::function<void(FakeBackend&)> backend; // null: no backend running
        std::function<std::string()> format;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no backend: desk scope", nullptr, [] { return Language::TaskTerm.str({}); }, "To-do"},
        {"field org, capitalised key", fieldOrg, [] { return Language::ProjectsTerm.str({}); }, "Work orders"},
        {"field org, lower-case key", fieldOrg, [] { return Language::YouBelongTo0Projects.str(); },
         "You belong to 0 work orders"},
        {"both features", bothOrg, [] { return Language::ProjectShortTerm.str({}); }, "Project/WO"},
        {"a word no scope holds prints as written", none, [] { return Language::ShowCompletedTasks.str({}, "yes"); },
         "Show completed to-dos: yes"},
        {"capitalised unknown word", none, [] { return Language::Complete.str({}); }, "Complete"},
        {"project: plain name and type scope", nullptr,
         [] { return Language::StartedTimerForProject.str(project(3, "Roof", "work_order")); },
         "Started timer for work order Roof"},
        {"empty project: empty pair, current scope", fieldOrg,
         [] { return Language::StoppedTimerForProject.str(Kestrion::Project()); },
         "Stopped timer for work order (No Project)"},
        {"project without type: cached project's scopes", jira,
         [] { return Language::ResumedTimerForProject.str(project(42, "Site B", "")); },
         "Resumed timer for work order Site B"},
        {"integration labels: lower-case key", jira,
         [] { return Language::StartedTimerForProject.str(project(5, "Auth", "project", "jira")); },
         "Started timer for epic Auth"},
        {"integration labels: capitalised key, stored word", jira,
         [] {
             return Language::ProjectName.str(project(5, "Auth", "project", "jira")) + "|" +
                 Language::TaskLabel.str(project(5, "Auth", "project", "jira"));
         },
         "Auth|To-do:"}, // the label key "Task" is never found: the type scope answers
        {"project and task", jira,
         [] { return Language::StartedTimerForTask.str(project(5, "Auth", "project", "jira"), task(9, "Login", 5)); },
         "Started timer for to-do Login in epic Auth"},
        {"task: project found through the cached task", jira,
         [] { return Language::AreYouSureYouWantTo.str(task(7, "Fix", 0)); },
         "Are you sure you want to delete the job 'Fix'?"},
        {"two records and a text", nullptr,
         [] { return Language::YoureNowTrackingTimeTo.str(project(1, "P", ""), task(2, "T", 1), "Org"); },
         "You're now tracking time to P/T in Org"},
        {"empty pair then text", fieldOrg, [] { return Language::RemovedAsIdleTime.str("0:05"); },
         "0:05 removed from the work order as idle time"},
        {"break policy", nullptr,
         [] {
             Kestrion::BreakPolicy lunch;
             lunch.name = "Lunch";
             return Language::ItsAlmostTimeForYour.str(lunch);
         },
         "It's almost time for your Lunch break."},
        {"surplus arguments are ignored", nullptr, [] { return Language::TodayLimit.str(1, 5, 9); }, "Today: 1:05"},
        {"positional integers", nullptr, [] { return Language::Weekly.str(12, 5, 0, 40, 7, 0); },
         "Weekly: 12:05 / 40:07"},
        {"counts", nullptr, [] { return Language::ShowingOf.str(3, 10, "tasks"); }, "Showing 3 of 10 tasks"},
        {"clock", nullptr, [] { return Language::TimerOverClock.str(1, 2, 3); }, "-01:02:03"},
        {"plain placeholder with a scope pair prints nothing", none,
         [] {
             return Language::DynamicString<ScopePair>("[%1%]").str({"jira", "project"});
         },
         "[]"},
        {"scope pair argument names its scopes", jira,
         [] {
             return Language::SelectATask.str({"jira", "work_order"});
         },
         "Select a job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.backend) {
            install(c.backend);
        } else {
            TearDown();
        }
        EXPECT_EQ(c.format(), c.expected);
    }
}

TEST_F(LanguageTest, ArgumentCountsAndReplacementTexts)
{
    Language::DynamicString<std::string> twoNeeded("%s and %s");
    EXPECT_THROW(twoNeeded.str("one"), boost::io::too_few_args);

    try {
        Language::LeftToday.set("%s and %s left today.");
        FAIL() << "a replacement needing more arguments must be refused";
    } catch (const boost::io::too_few_args& e) {
        EXPECT_EQ(e.get_cur(), 2u);
        EXPECT_EQ(e.get_expected(), 1u);
    }
    EXPECT_EQ(Language::LeftToday.str("1:00"), "1:00 left today.");
    Language::LeftToday.set("Heute noch %s.");
    EXPECT_EQ(Language::LeftToday.str("1:00"), "Heute noch 1:00.");
    Language::LeftToday.set("");
    EXPECT_EQ(Language::LeftToday.str("1:00"), "1:00 left today.");

    EXPECT_STREQ(Language::OK.set(""), "OK");
    EXPECT_STREQ(Language::OK.set("Okay"), "Okay");
    Language::OK.reset();
    EXPECT_STREQ(Language::OK.c_str(), "OK");

    const std::string about = Language::AboutText.str("1.2.3", "build", "abc");
    EXPECT_EQ(about.rfind("Kestrion\n\n1.2.3\nbuild abc\n\n", 0), 0u);
    EXPECT_NE(about.find(Language::RightsNotice.c_str()), std::string::npos);
    EXPECT_NE(about.find(Language::Credits.c_str()), std::string::npos);
}

TEST_F(LanguageTest, PlaceholderRewriting)
{
    const std::size_t project = Language::ModifierRegistry::instance().idOf("project");
    EXPECT_EQ(project, 0u) << "entry 34 registers the first word";
    EXPECT_EQ(Language::rewriteScopedPlaceholders("a %|1$:project| b"), "a %|1$_0.0| b");
    EXPECT_EQ(Language::rewriteScopedPlaceholders("%|1$:work_order|"), "%|1$:work_order|");
    EXPECT_EQ(Language::rewriteScopedPlaceholders("%|2$:|"), "%|2$:|");
    EXPECT_EQ(Language::rewriteScopedPlaceholders("ends $:"), "ends $:");
    const std::size_t fresh = Language::ModifierRegistry::instance().idOf("Freshly.new");
    EXPECT_EQ(*Language::ModifierRegistry::instance().nameOf(fresh), "Freshly.new");
    EXPECT_EQ(Language::ModifierRegistry::instance().nameOf(100000), nullptr);
}

TEST_F(LanguageTest, ConfigurationNoticeReselectsTheScope)
{
    Kestrion::SetMainThreadExecutor([](std::function<void()> call) { call(); });
    auto backend = std::make_shared<FakeBackend>();
    Language::SetTerminologySource(backend);
    Language::selectCurrentScope();
    EXPECT_EQ(Language::currentScopeName(), "desk");
    backend->features = {"work_orders"};
    backend->labels["asana"] = {{"task", "Card"}};
    Kestrion::ConfigurationChanged.notify();
    EXPECT_EQ(Language::currentScopeName(), "field");
    EXPECT_EQ(Language::scopeWords("asana").at("task"), "Card");
    EXPECT_EQ(Language::scopeWords("work_break").count("task"), 0u);
    Kestrion::SetMainThreadExecutor(nullptr);
}

// Formatting on one thread while the configuration notice rewrites the scopes on another.
TEST_F(LanguageTest, ScopesMayChangeWhileOtherThreadsFormat)
{
    auto backend = std::make_shared<FakeBackend>();
    backend->features = {"work_orders"};
    for (int i = 0; i < 20; ++i) {
        backend->labels["integration" + std::to_string(i)] = {{"project", "Board " + std::to_string(i)}};
    }
    Language::SetTerminologySource(backend);
    Language::selectCurrentScope();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            Language::selectCurrentScope();
        }
    });
    int formatted = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text =
            Language::StartedTimerForProject.str(project(5, "P", "x", "integration" + std::to_string(i % 20)));
        formatted += text == "Started timer for board " + std::to_string(i % 20) + " P";
    }
    stop = true;
    writer.join();
    EXPECT_EQ(formatted, 20000);
}
