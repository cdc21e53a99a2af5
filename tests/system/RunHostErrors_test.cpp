// What the run host says when it cannot go on: a sign-in that fails names its cause, a refused start of tracking
// its reason, and a variable that should hold a number but does not is refused before anything starts.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "FakeService.h"
#include "TestPki.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

// A port on 127.0.0.1 that nothing listens on.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the host against the server with the password; its exit code and output.
int runAgainst(const HelperEnvironment& environment, const std::string& server, const std::string& password,
               std::string& output)
{
    ScopedEnv named("KESTRION_SERVER", server);
    ScopedEnv user("KESTRION_USER", "ann@example.test");
    ScopedEnv secret("KESTRION_PASSWORD", password);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "20");
    ScopedEnv display("DISPLAY", "");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const int exitCode = run.waitExit(90s);
    output = testing_support::readFile(outputFile);
    return exitCode;
}

struct SignInCase {
    const char* name;
    const char* expected; // in the "sign-in failed: " line
};

class RunHostSignIn : public ::testing::TestWithParam<SignInCase> {};

TEST_P(RunHostSignIn, NamesTheCauseOfAFailedSignIn)
{
    HelperEnvironment environment;
    const std::string name = GetParam().name;
    const testing_service::TestPki unknownAuthority = testing_service::TestPki::Generate("Unknown CA");
    std::unique_ptr<testing_service::FakeService> service;
    std::string server;
    if (name == "RefusedConnection") {
        server = "https://127.0.0.1:" + std::to_string(closedPort());
    } else {
        service = std::make_unique<testing_service::FakeService>(
            testing_service::FakeService::Options{name == "UntrustedCertificate", &unknownAuthority});
        testing_service::installServiceRoutes(*service);
        server = service->url();
    }
    std::string output;
    EXPECT_EQ(runAgainst(environment, server, name == "WrongPassword" ? "wrong" : "secret", output), 1) << output;
    const size_t line = output.find("sign-in failed: ");
    ASSERT_NE(line, std::string::npos) << output;
    const std::string text = output.substr(line, output.find('\n', line) - line);
    EXPECT_NE(text.find(GetParam().expected), std::string::npos) << text;
    EXPECT_EQ(output.find("std::exception"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Causes, RunHostSignIn,
                         ::testing::Values(SignInCase{"RefusedConnection", "the service cannot be reached: "},
                                           SignInCase{"UntrustedCertificate", "certificate"},
                                           SignInCase{"WrongPassword", "the service answered HTTP 401"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A project of an organization that allows other clients only: the line names that reason.
TEST(RunHost, NamesTheReasonOfARefusedStart)
{
    HelperEnvironment environment;
    testing_service::DemoService demo((environment.root.path() / "service").string(), false);
    demo.service().reply(
        "POST", "/api/v1/combined",
        testing_service::Reply::Json(
            200,
            R"({"config":{},"organizations":[{"id":"3","name":"Other clients",)"
            R"("settings":{"platforms_allowed":"2","screenshot_frequency":"0"},"features":["projects"]}],)"
            R"("projects":[{"id":"5","name":"Elsewhere","organization_id":"3"}],"tasks":[]})"));
    ScopedEnv named("KESTRION_SERVER", demo.url());
    ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
    ScopedEnv secret("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "30");
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(90s), 1);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("tracking of project 5 was refused: the project cannot be tracked from this client "
                          "(PROJECT_CONFIGURATION_CLIENT)"),
              std::string::npos)
        << output;
}

struct VariableCase {
    const char* name;
    const char* variable;
    const char* value;
};

class RunHostVariables : public ::testing::TestWithParam<VariableCase> {};

TEST_P(RunHostVariables, RefusesAValueThatIsNotAWholeNumber)
{
    HelperEnvironment environment;
    ScopedEnv bad(GetParam().variable, GetParam().value);
    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    EXPECT_EQ(run.waitExit(10s), 2);
    const std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find(std::string("kestrion-run: ") + GetParam().variable + " must be"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("signed in"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Values, RunHostVariables,
                         ::testing::Values(VariableCase{"SecondsInLetters", "KESTRION_RUN_SECONDS", "abc"},
                                           VariableCase{"SecondsWithAUnit", "KESTRION_RUN_SECONDS", "10s"},
                                           VariableCase{"NegativeSeconds", "KESTRION_RUN_SECONDS", "-5"},
                                           VariableCase{"ProjectByName", "KESTRION_PROJECT", "Demo"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
