// The run host as `make run` starts it: the whole agent against the embedded demo service.
#include "HelperProcess.h"

#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using system_test::helperBinary;
using system_test::waitUntil;

namespace {

fs::path runTool() { return helperBinary().parent_path() / "kestrion-run"; }

std::vector<nlohmann::json> journal(const fs::path& dataFolder)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in((dataFolder / "service" / "received.jsonl").string());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

bool acknowledged(const nlohmann::json& line) { return line["status"] >= 200 && line["status"] < 300; }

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

std::vector<fs::path> leftInRuntimeFolder(const fs::path& root)
{
    std::vector<fs::path> left;
    boost::system::error_code error;
    for (fs::directory_iterator it(root / "run", error), end; !error && it != end; ++it) {
        const std::string extension = it->path().extension().string();
        if (extension == ".shm" || extension == ".event") left.push_back(it->path().filename());
    }
    return left;
}

// The number after the text in the output, or -1.
long numberAfter(const std::string& output, const std::string& text)
{
    const size_t at = output.find(text);
    return at == std::string::npos ? -1 : std::stol(output.substr(at + text.size()));
}

pid_t helperPid(const std::string& output)
{
    const size_t at = output.find("(pid ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(output.substr(at + 5)));
}

TEST(RunHost, SignsInTracksUploadsAndLeavesNothingBehind)
{
    HelperEnvironment environment;
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "20");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const int exitCode = run.waitExit(120s);
    const std::string output = testing_support::readFile(outputFile);
    ASSERT_EQ(exitCode, 0) << output;

    EXPECT_NE(output.find("signed in as Demo User <demo@kestrion.test>"), std::string::npos) << output;
    EXPECT_NE(output.find("| tracking \"Demo project\""), std::string::npos) << output;
    EXPECT_NE(output.find("the service acknowledged:"), std::string::npos) << output;
    EXPECT_NE(output.find("still queued 0"), std::string::npos) << output;

    const std::vector<nlohmann::json> lines = journal(environment.dataFolder());
    int signIns = 0;
    std::vector<int> ranks;
    std::set<std::string> activityBodies;
    int activities = 0;
    long accepted = 0;
    for (const nlohmann::json& line : lines) {
        const std::string path = line["path"];
        if (path == "/api/v1/auth" && line["method"] == "POST" && acknowledged(line)) ++signIns;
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
    EXPECT_TRUE(waitUntil([&] { return ::kill(helper, 0) != 0; }, 10s)) << "the helper follows its parent";
    EXPECT_TRUE(leftInRuntimeFolder(environment.root.path()).empty());
    EXPECT_EQ(output.find("threads left"), std::string::npos) << output;
}

// A lost helper is named by its real id and started again, and a second run in the same runtime folder leaves
// the first one's segment alone.
TEST(RunHost, NamesTheLostHelperAndRefusesASecondRun)
{
    HelperEnvironment environment;
    testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "30");
    const fs::path firstOutput = environment.root.path() / "first-run.txt";
    Child first({runTool().string(), "--dataPath", environment.dataFolder().string()}, firstOutput);
    auto output = [&] { return testing_support::readFile(firstOutput); };
    ASSERT_TRUE(waitUntil([&] { return output().find("[2] ") != std::string::npos; }, 30s)) << output();

    Child second({runTool().string(), "--dataPath", environment.dataFolder().string()},
                 environment.root.path() / "second-run.txt");
    EXPECT_EQ(second.waitExit(10s), 1);
    EXPECT_NE(testing_support::readFile(environment.root.path() / "second-run.txt").find("already runs here"),
              std::string::npos);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(output().find("ended without stopping"), std::string::npos) << "the first run's helper went on";

    const pid_t helper = helperPid(output());
    ASSERT_GT(helper, 0) << output();
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return output().find("helper " + std::to_string(helper) + " ended without stopping; restarting") !=
                std::string::npos;
        },
        10s))
        << output();
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.waitExit(30s), 0) << output();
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
