// The run host and the service on this machine, among what the machine around it does: a proxy that the
// environment names sees nothing of a run against the embedded service or a named server on this machine, and
// the embedded service answers this user's programs only, so a neighbour's posts plant nothing and count nothing.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/Eventually.h"
#include "common/OtherUser.h"
#include "common/ProxyVariables.h"
#include "common/TempDir.h"

#include <curl/curl.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

struct ProxiedRun {
    const char* name;
    bool embedded; // else a plain-http server on this machine that KESTRION_SERVER names
};

class RunHostBesideAProxy : public ::testing::TestWithParam<ProxiedRun> {};

// Every proxy variable names the stand-in proxy; the run signs in, tracks and uploads as without one.
TEST_P(RunHostBesideAProxy, SignsInAndUploadsWithoutTheProxySeeingAnything)
{
    HelperEnvironment environment;
    testing_service::FakeService proxy;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    const testing_support::ProxyVariables variables(
        {{"http_proxy", proxyUrl}, {"https_proxy", proxyUrl}, {"all_proxy", proxyUrl}});
    std::unique_ptr<testing_service::DemoService> named;
    std::string server;
    std::string user;
    std::string password;
    if (!GetParam().embedded) {
        named = std::make_unique<testing_service::DemoService>((environment.root.path() / "service").string(), false);
        server = named->url();
        user = testing_service::DemoService::kEmail;
        password = testing_service::DemoService::kPassword;
    }
    const testing_support::ScopedEnv serverVariable("KESTRION_SERVER", server);
    const testing_support::ScopedEnv userVariable("KESTRION_USER", user);
    const testing_support::ScopedEnv passwordVariable("KESTRION_PASSWORD", password);
    const testing_support::ScopedEnv display("DISPLAY", "");
    const testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "3");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const int exitCode = run.waitExit(60s);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("signed in as Demo User <demo@kestrion.test>"), std::string::npos) << output;
    EXPECT_NE(output.find("| tracking \"Demo project\""), std::string::npos) << output;
    EXPECT_EQ(proxy.connectionsAccepted(), 0) << "the proxy saw the run";
    if (named) {
        EXPECT_EQ(named->signIns(), 1u);
        EXPECT_GE(named->acknowledged()["/activities"], 1u) << output;
    } else {
        EXPECT_GE(numberAfter(output, "the service acknowledged: /activities "), 1) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunHostBesideAProxy,
                         ::testing::Values(ProxiedRun{"embedded_https", true}, ProxiedRun{"named_plain_http", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The port of the embedded service, from the run's first line about it.
int servicePort(const std::string& output)
{
    const std::string marker = "local service https://127.0.0.1:";
    const size_t at = output.find(marker);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + marker.size());
}

// The neighbour's posts to the service (its certificate unchecked, as he need not trust it): a file for the object
// store and an activity. How many of them got an answer.
int neighboursPosts(int port)
{
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    int answered = 0;
    for (const bool file : {true, false}) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return 100;
        const std::string url = base + (file ? "/storage/" : "/api/v1/activities");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_mime* form = nullptr;
        curl_slist* headers = nullptr;
        const std::string activity = R"({"activity":{"project_id":"5","tracked":"60","planted":"by-the-neighbour"}})";
        if (file) {
            form = curl_mime_init(curl);
            curl_mimepart* key = curl_mime_addpart(form);
            curl_mime_name(key, "key");
            curl_mime_data(key, "planted-by-the-neighbour", CURL_ZERO_TERMINATED);
            curl_mimepart* content = curl_mime_addpart(form);
            curl_mime_name(content, "file");
            curl_mime_data(content, "a file of the neighbour's", CURL_ZERO_TERMINATED);
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        } else {
            headers = curl_slist_append(headers, "Content-Type: application/json");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, activity.c_str());
        }
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0) ++answered;
        curl_mime_free(form);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    return answered;
}

TEST(RunHostLocalService, ANeighboursPostsAreRefusedAndTheRunIsStillServed)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    HelperEnvironment environment;
    const testing_support::ScopedEnv display("DISPLAY", "");
    const testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "6");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    ASSERT_TRUE(eventually(
        [&] { return testing_support::readFile(outputFile).find("signed in as ") != std::string::npos; }, 30s))
        << testing_support::readFile(outputFile);
    const int port = servicePort(testing_support::readFile(outputFile));
    ASSERT_GT(port, 0) << testing_support::readFile(outputFile);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    EXPECT_EQ(testing_support::runAs(other, [&] { return neighboursPosts(port); }), 0) << "the service answered him";

    EXPECT_EQ(run.waitExit(60s), 0);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_FALSE(fs::exists(environment.dataFolder() / "service" / "storage" / "planted-by-the-neighbour"));
    long activities = 0;
    for (const nlohmann::json& line : journal(environment.dataFolder())) {
        EXPECT_EQ(line.dump().find("neighbour"), std::string::npos) << line.dump();
        if (line["path"] == "/api/v1/activities" && acknowledged(line)) ++activities;
    }
    EXPECT_GE(activities, 1) << output;
    EXPECT_EQ(numberAfter(output, "the service acknowledged: /activities "), activities) << output;
    EXPECT_EQ(numberAfter(output, "; it refused "), 2) << output;
}

// The program of that name in a folder of PATH; empty when none.
std::string onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    for (std::string folders = path ? path : ""; !folders.empty();) {
        const size_t colon = std::min(folders.find(':'), folders.size());
        const fs::path candidate = fs::path(folders.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        folders.erase(0, colon + 1);
    }
    return "";
}

// The run in a mount namespace whose /proc shows the processes only (subset=pid), as some sandboxes mount it:
// /proc/net/tcp and tcp6 are not there.
std::vector<std::string> withoutSocketTables(const std::vector<std::string>& command)
{
    const std::string script = "mount -t proc -o subset=pid proc /proc && exec \"$0\" \"$@\"";
    std::vector<std::string> wrapped{onPath("unshare"), "--mount", "--propagation", "private", "sh", "-c", script};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

// Without the kernel's socket tables the embedded service cannot tell its own user's programs from others: it
// refuses every connection, the agent's too, and the run counts those apart and names the cause.
TEST(RunHostLocalService, WithoutTheSocketTablesTheRunNamesWhyItsServiceRefusedItsOwnAgent)
{
    if (onPath("unshare").empty()) GTEST_SKIP() << "no unshare here";
    HelperEnvironment environment;
    {
        Child probe(withoutSocketTables({"sh", "-c", "test ! -e /proc/net/tcp && test -e /proc/self/exe"}),
                    environment.root.path() / "probe.txt");
        if (probe.waitExit(30s) != 0)
            GTEST_SKIP() << "no mount namespace with a /proc of the processes only here: "
                         << testing_support::readFile(environment.root.path() / "probe.txt");
    }
    const testing_support::ScopedEnv display("DISPLAY", "");
    const testing_support::ScopedEnv seconds("KESTRION_RUN_SECONDS", "3");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run(withoutSocketTables({runTool().string(), "--dataPath", environment.dataFolder().string()}), outputFile);
    EXPECT_EQ(run.waitExit(90s), 1);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("sign-in failed: "), std::string::npos) << output;
    EXPECT_EQ(output.find("that no program of this user made"), std::string::npos) << output;
    const std::string refused = "; it refused ";
    ASSERT_GE(numberAfter(output, refused), 1) << output;
    const size_t at = output.find(refused);
    const std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_NE(line.find(" whose owner it could not read: the kernel's socket tables cannot be read "
                        "(/proc/net/tcp: No such file or directory; /proc/net/tcp6: No such file or directory), "
                        "so the service cannot tell this user's programs from others'"),
              std::string::npos)
        << line;
}

} // namespace
