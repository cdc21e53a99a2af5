// The run host as `make run` starts it: the whole agent against the embedded demo service.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/TempDir.h"

#include <curl/curl.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <cctype>
#include <cstdlib>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::helperBinary;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

// Ranks of the upload queues in the uploader's fixed order; -1 for what is not an upload of a queue.
int queueRank(const std::string& path)
{
    static const std::map<std::string, int> ranks = {
        {"/api/v1/client/tracking_state", 0}, {"/api/v1/client/settings", 1},     {"/api/v1/activities", 2},
        {"/api/v1/activities/applications", 3}, {"/api/v1/activities/urls", 4},   {"/api/v1/notes", 5},
        {"/api/v1/locations", 6},             {"/api/v1/screens", 7},
    };
    auto found = ranks.find(path);
    return found == ranks.end() ? -1 : found->second;
}

// One GET as a browser sends it, without following a redirect (and, to this computer, past any proxy).
struct Page {
    long status = 0;
    std::string location; // of a redirect
};
Page browse(const std::string& url)
{
    Page page;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location != nullptr) page.location = location;
    }
    curl_easy_cleanup(curl);
    return page;
}

// The sign-in address the run printed, once it did.
std::string signInAddress(const fs::path& outputFile)
{
    const std::string marker = " in the browser: ";
    std::string address;
    eventually(
        [&] {
            const std::string output = testing_support::readFile(outputFile);
            const size_t at = output.find(marker);
            const size_t end = at == std::string::npos ? at : output.find('\n', at);
            if (end == std::string::npos) return false;
            address = output.substr(at + marker.size(), end - at - marker.size());
            return true;
        },
        30s);
    return address;
}

// A run against a deployment named by KESTRION_SERVER, with neither a password nor a cached token: the sign-in
// goes through the browser.
struct NamedServiceRun {
    HelperEnvironment environment;
    testing_service::DemoService service{(environment.root.path() / "service").string(), false};
    testing_support::ScopedEnv server{"KESTRION_SERVER", service.url()}; // as a person names it
    testing_support::ScopedEnv user{"KESTRION_USER", ""};
    testing_support::ScopedEnv password{"KESTRION_PASSWORD", ""};
    testing_support::ScopedEnv display{"DISPLAY", ""}; // the test is the browser
    testing_support::ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
    testing_support::ScopedEnv seconds{"KESTRION_RUN_SECONDS", "5"};

    Child start(const fs::path& outputFile) const
    {
        return Child({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    }
    std::string logs() const
    {
        std::string text;
        for (fs::recursive_directory_iterator it(environment.dataFolder() / "logs"), end; it != end; ++it)
            if (fs::is_regular_file(it->path())) text += testing_support::readFile(it->path());
        return text;
    }
};

// The wall clock set back fifteen minutes while the run tracks (libfaketime steps it for the run and its helper;
// the monotonic clock goes on, as a real step leaves it): the status lines' tracking clock goes on with the time
// the tracking has run, and so does the stop's, never below zero. A step longer than the slot of ten minutes lands
// in an earlier slot however late in its own the step comes, so the slot shown tells the step.
TEST(RunHost, TheTrackingClockGoesOnThroughAClockSetBack)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    HelperEnvironment environment;
    const FakeClock clock = FakeClock::steppable(environment.root.path() / "offset");
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    ASSERT_TRUE(eventually([&] { return lastShownTracked(output()) >= 5; }, 90s)) << output();
    const auto slotShown = [&] { return lineWith(output(), "| slot ", output().rfind("\n[")); };
    const std::string slot = slotShown().substr(slotShown().find("| slot "), 15);
    clock.set("-15m");
    // The step shows in the status lines' slot; a few more lines follow it.
    long stepped = -1;
    ASSERT_TRUE(eventually(
        [&] {
            if (slotShown().find(slot) != std::string::npos) return false;
            if (stepped < 0) stepped = lastStatusSecond(output());
            return lastStatusSecond(output()) >= stepped + 3;
        },
        30s))
        << output();
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    ASSERT_EQ(run.waitExit(60s), 0) << output();
    const std::string text = output();

    // Once a second on the steady clock, each line's tracking clock a second on.
    const std::vector<std::pair<long, long>> shown = trackingClocks(text);
    ASSERT_GE(shown.size(), 5u) << text;
    for (size_t line = 1; line < shown.size(); ++line) {
        const long ran = shown[line].first - shown[0].first;
        EXPECT_GE(shown[line].second, shown[0].second + ran - 1) << "line [" << shown[line].first << "]\n" << text;
        EXPECT_LE(shown[line].second, shown[0].second + ran + 1) << "line [" << shown[line].first << "]\n" << text;
    }
    const long stopped = secondsAfter(text, "\nstopping: tracked ");
    EXPECT_GE(stopped, shown.back().second) << text;
    EXPECT_LE(stopped, shown.back().second + 2) << text;
    // The stop names the step, which the summary's wall-clock figures went through.
    const std::string step = " on \"Demo project\" (the clock was set back ";
    const std::string stop = lineWith(text, "stopping: tracked ");
    ASSERT_EQ(stop.substr(std::string("stopping: tracked ").size() + 8, step.size()), step) << stop;
    EXPECT_NEAR(secondsAfter(stop, step), 900, 1) << stop;
    EXPECT_EQ(stop.substr(stop.size() - std::string(" meanwhile)").size()), " meanwhile)") << stop;
}

TEST(RunHost, SignsInTracksUploadsAndLeavesNothingBehind)
{
    HelperEnvironment environment;
    testing_support::ScopedEnv display("DISPLAY", "");
    auto seconds = std::make_unique<testing_support::ScopedEnv>("KESTRION_RUN_SECONDS", "20");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const int exitCode = run.waitExit(120s);
    const std::string output = testing_support::readFile(outputFile);
    ASSERT_EQ(exitCode, 0) << output;

    EXPECT_NE(output.find("signed in as Demo User <demo@kestrion.test>"), std::string::npos) << output;
    EXPECT_NE(output.find("| tracking \"Demo project\""), std::string::npos) << output;
    EXPECT_NE(output.find("the service acknowledged:"), std::string::npos) << output;
    EXPECT_NE(output.find("still queued 0"), std::string::npos) << output;
    // Without a display the desktop has no screen: its captures are not counted as screenshots taken.
    const size_t summary = output.find("recorded: ");
    ASSERT_NE(summary, std::string::npos) << output;
    EXPECT_EQ(numberAfter(output.substr(summary), "screenshots taken "), 0) << output;

    // No installation settings: nothing to say about them.
    EXPECT_EQ(output.find("Error opening: 2"), std::string::npos) << output;
    EXPECT_EQ(testing_support::readFile(environment.dataFolder() / "logs" / "console.txt").find("Error opening: 2"),
              std::string::npos);

    const std::vector<nlohmann::json> lines = journal(environment.dataFolder());
    int signIns = 0;
    std::vector<int> ranks;
    std::set<std::string> activityBodies;
    int activities = 0;
    long accepted = 0;
    for (const nlohmann::json& line : lines) {
        const std::string path = line["path"];
        if (path == "/api/v1/auth" && line["method"] == "POST" && acknowledged(line)) ++signIns;
        // The full picture of a screenshot is a record of its own that goes to the object store only.
        if (path == "/storage/" && acknowledged(line) &&
            line["key"].get<std::string>().find("_thumb") == std::string::npos)
            ++accepted;
        if (!acknowledged(line) || queueRank(path) < 0) continue;
        ++accepted;
        if (queueRank(path) == 0) ranks.clear(); // the stop's tracking state opens the last pass
        ranks.push_back(queueRank(path));
        if (path != "/api/v1/activities") continue;
        ++activities;
        EXPECT_TRUE(activityBodies.insert(line["body"].get<std::string>()).second)
            << "acknowledged twice: " << line["body"];
        const nlohmann::json body = nlohmann::json::parse(line["body"].get<std::string>());
        const nlohmann::json& activity = body.at("activity");
        EXPECT_EQ(activity.at("project_id"), "5");
        EXPECT_EQ(activity.at("source"), "desktop");
        EXPECT_EQ(activity.at("starts_at").get<std::string>().size(), 20u) << activity; // RFC 3339, UTC, no fraction
        const int tracked = std::stoi(activity.at("tracked").get<std::string>());
        EXPECT_GT(tracked, 0);
        EXPECT_LE(tracked, 60);
        for (const char* field : {"keyboard", "mouse", "overall"})
            EXPECT_LE(std::stoi(activity.at(field).get<std::string>()), tracked) << field;
        for (const char* field : {"flags"}) EXPECT_TRUE(activity.contains(field)) << field;
    }
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(numberAfter(output, "records uploaded "), accepted) << "the summary counts what the service accepted";
    EXPECT_GE(activities, 1) << output;
    EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << "the last pass walks the queues in their order";

    const pid_t helper = helperPid(output);
    ASSERT_GT(helper, 0) << output;
    EXPECT_NE(::kill(helper, 0), 0) << "the run ended its helper and waited for it before it exited";
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
    EXPECT_EQ(output.find("threads left"), std::string::npos) << output;

    // So a second run can start at once.
    seconds.reset();
    seconds = std::make_unique<testing_support::ScopedEnv>("KESTRION_RUN_SECONDS", "1");
    const fs::path againFile = environment.root.path() / "again.txt";
    Child again({runTool().string(), "--dataPath", environment.dataFolder().string()}, againFile);
    EXPECT_EQ(again.waitExit(60s), 0) << testing_support::readFile(againFile);
    EXPECT_EQ(testing_support::readFile(againFile).find("already runs here"), std::string::npos);
}

// A lost helper is named by its real id and started again, and a second run in the same runtime folder leaves
// the first one's segment alone: on the same data folder its lock names the live run at once, on another one the
// live run's presence in the runtime folder does; neither waits for a helper of an ended run.
TEST(RunHost, NamesTheLostHelperAndRefusesASecondRun)
{
    HelperEnvironment environment;
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "30");
    const fs::path firstOutput = environment.root.path() / "first-run.txt";
    Child first({runTool().string(), "--dataPath", environment.dataFolder().string()}, firstOutput);
    auto output = [&] { return testing_support::readFile(firstOutput); };
    ASSERT_TRUE(eventually([&] { return output().find("[2] ") != std::string::npos; }, 30s)) << output();

    const fs::path otherData = environment.root.path() / "other-data";
    const struct {
        fs::path data;
        std::string refusal;
    } starts[] = {
        {environment.dataFolder(),
         "kestrion-run: the data folder " + environment.dataFolder().string() + " is in use by another run"},
        {otherData,
         "kestrion-run: another run lives in the runtime folder " + environment.runtimeFolder().string() +
             " (it holds the event KestrionRun); stop it first"},
    };
    for (const auto& second : starts) {
        SCOPED_TRACE(second.data.string());
        const fs::path secondOutput = environment.root.path() / "second-run.txt";
        fs::remove(secondOutput);
        Child run({runTool().string(), "--dataPath", second.data.string()}, secondOutput);
        EXPECT_EQ(run.waitExit(30s), 1);
        const std::string refusal = testing_support::readFile(secondOutput);
        EXPECT_NE(refusal.find(second.refusal), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("waiting up to"), std::string::npos) << refusal;
    }
    // Two more status lines of the first run, each of which asks its helper.
    const long shown = lastStatusSecond(output());
    ASSERT_TRUE(eventually([&] { return lastStatusSecond(output()) >= shown + 2; }, 30s)) << output();
    EXPECT_EQ(output().find("ended without stopping"), std::string::npos) << "the first run's helper went on";

    const pid_t helper = helperPid(output());
    ASSERT_GT(helper, 0) << output();
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    EXPECT_TRUE(eventually(
        [&] {
            return output().find("helper " + std::to_string(helper) + " ended without stopping; restarting") !=
                std::string::npos;
        },
        10s))
        << output();
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.waitExit(30s), 0) << output();
}

// The test plays the browser: it opens the printed address, whose authorize step sends it to the run's
// loopback server with a code, which sends it on to the final page. The run then tracks; the next run signs in
// from the token it stored, without the browser.
TEST(RunHost, SignsInThroughTheBrowserAndNextTimeFromTheStoredToken)
{
    NamedServiceRun named;
    const fs::path outputFile = named.environment.root.path() / "run.txt";
    Child run = named.start(outputFile);
    const std::string address = signInAddress(outputFile);
    ASSERT_EQ(address.rfind(named.service.url() + "/oauth/authorize?", 0), 0u)
        << testing_support::readFile(outputFile);
    EXPECT_NE(address.find("&state="), std::string::npos);
    EXPECT_NE(address.find("&code_challenge_method=S256"), std::string::npos);

    const Page authorized = browse(address);
    ASSERT_EQ(authorized.status, 302);
    ASSERT_EQ(authorized.location.rfind("http://127.0.0.1:", 0), 0u) << authorized.location;
    const size_t codeAt = authorized.location.find("code=");
    ASSERT_NE(codeAt, std::string::npos) << authorized.location;
    const std::string code = authorized.location.substr(codeAt + 5, authorized.location.find('&', codeAt) - codeAt - 5);
    const Page returned = browse(authorized.location);
    EXPECT_EQ(returned.status, 302);
    EXPECT_EQ(returned.location, named.service.url() + "/desktop/auth/success");
    EXPECT_EQ(browse(returned.location).status, 200);

    ASSERT_EQ(run.waitExit(60s), 0) << testing_support::readFile(outputFile);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("open it in a browser on this machine"), std::string::npos) << output;
    EXPECT_NE(output.find("signed in as Demo User <demo@kestrion.test>"), std::string::npos) << output;
    EXPECT_NE(output.find("| tracking \"Demo project\""), std::string::npos) << output;
    EXPECT_EQ(named.service.codeExchanges(), 1u);
    EXPECT_EQ(named.service.signIns(), 0u) << "no password sign-in";
    EXPECT_EQ(output.find("threads left"), std::string::npos) << output;
    for (const std::string& secret : {code, std::string("demo-access-"), std::string("demo-refresh-")}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        EXPECT_EQ(named.logs().find(secret), std::string::npos) << secret;
    }

    const pid_t helper = helperPid(output);
    ASSERT_TRUE(eventually([&] { return helper > 0 && ::kill(helper, 0) != 0; }, 10s));
    const fs::path secondOutput = named.environment.root.path() / "second-run.txt";
    Child second = named.start(secondOutput);
    ASSERT_EQ(second.waitExit(60s), 0) << testing_support::readFile(secondOutput);
    const std::string again = testing_support::readFile(secondOutput);
    EXPECT_EQ(again.find(" in the browser: "), std::string::npos) << again;
    EXPECT_NE(again.find("signed in as Demo User"), std::string::npos) << again;
    EXPECT_EQ(named.service.codeExchanges(), 1u);
}

// On a desktop xdg-open gets the local page that leads to the address; a sign-in the browser brings back
// refused ends the run with an error, at once.
TEST(RunHost, OpensTheSystemBrowserAndEndsWhenItBringsBackARefusal)
{
    NamedServiceRun named;
    const fs::path bin = named.environment.root.path() / "bin";
    const fs::path opened = named.environment.root.path() / "opened.txt";
    fs::create_directories(bin);
    std::ofstream(bin.string() + "/xdg-open") << "#!/bin/sh\nprintf '%s' \"$*\" > '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::owner_all);
    const char* path = std::getenv("PATH");
    testing_support::ScopedEnv searched("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    testing_support::ScopedEnv display("DISPLAY", ":79");

    const fs::path outputFile = named.environment.root.path() / "run.txt";
    Child run = named.start(outputFile);
    const std::string address = signInAddress(outputFile);
    ASSERT_FALSE(address.empty()) << testing_support::readFile(outputFile);
    ASSERT_TRUE(eventually([&] { return fs::exists(opened) && !testing_support::readFile(opened).empty(); }, 10s));
    // Only the page that leads to the address: a command line is every local user's to read.
    EXPECT_EQ(testing_support::readFile(opened), (named.environment.dataFolder() / "sign-in.html").string());
    // The run says so once xdg-open has returned, a little after it wrote its file.
    EXPECT_TRUE(eventually(
        [&] { return testing_support::readFile(outputFile).find("opened in the system browser") != std::string::npos; },
        10s))
        << testing_support::readFile(outputFile);
    const std::string query = address.substr(address.find('?'));
    std::string redirect;
    std::string state;
    {
        testing_service::RecordedRequest parsed;
        parsed.query = query.substr(1);
        redirect = parsed.queryParameter("redirect_uri");
        state = parsed.queryParameter("state");
    }
    EXPECT_EQ(browse(redirect + "?error=access_denied&state=" + state).status, 302);
    EXPECT_EQ(run.waitExit(30s), 1) << testing_support::readFile(outputFile);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("the sign-in in the browser failed"), std::string::npos) << output;
    EXPECT_EQ(named.service.codeExchanges(), 0u);
}

// A machine hive that cannot be read is a real error: its lines reach the terminal.
TEST(RunHost, ShowsRegistryErrorsOtherThanAnAbsentKey)
{
    HelperEnvironment environment;
    fs::create_directories(environment.root.path() / "compat" / "registry" / "HKLM" / "hive.json");
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "1");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(60s), 0);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("Error opening: 1012\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("no installation settings here"), std::string::npos) << output;
}

TEST(RunHost, RefusesABadCommandLine)
{
    HelperEnvironment environment;
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--unknown"}, outputFile);
    EXPECT_EQ(run.waitExit(10s), 2);
    EXPECT_NE(testing_support::readFile(outputFile).find("usage: kestrion-run"), std::string::npos);
}

} // namespace
