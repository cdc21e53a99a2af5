// A browser sign-in on a machine that another user shares. The other user ("nobody") watches every command line
// and environment he can read and tries the sign-in's loopback port with a code of his own authorization; the
// run must neither show him the sign-in's state or challenge nor take his code.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/OtherUser.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

// A GET of an http://127.0.0.1 address over a plain socket (fork-safe, for the other user's process): the
// status and the Location of the answer.
struct Answer {
    int status = 0;
    std::string location;
};
Answer get(const std::string& url)
{
    Answer answer;
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return answer;
    const size_t slash = url.find('/', prefix.size());
    const int port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(got));
        if (reply.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(reply.c_str() + 9);
        const size_t at = reply.find("\r\nLocation: ");
        if (at != std::string::npos) answer.location = reply.substr(at + 12, reply.find("\r\n", at + 12) - at - 12);
    }
    ::close(fd);
    return answer;
}

// The raw (still escaped) value of a query parameter.
std::string rawParameter(const std::string& url, const std::string& name)
{
    size_t at = url.find('?');
    while (at != std::string::npos && url.compare(at + 1, name.size() + 1, name + "=") != 0) at = url.find('&', at + 1);
    if (at == std::string::npos) return "";
    ++at;
    const size_t start = at + name.size() + 1;
    return url.substr(start, url.find('&', start) - start);
}

// Every argument and environment entry of the machine's processes that the caller may read, but its own.
std::vector<std::string> readableProcessTexts()
{
    std::vector<std::string> texts;
    const std::string self = std::to_string(::getpid());
    boost::system::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        for (const char* part : {"cmdline", "environ"}) {
            std::ifstream in((it->path() / part).string(), std::ios::binary);
            for (std::string entry; std::getline(in, entry, '\0');) texts.push_back(entry);
        }
    }
    return texts;
}

// The other user: looks for an authorize address on the machine's command lines and environments, tries to read
// the page the browser was opened on, then completes an authorization of his own (with the sign-in's state and
// challenge when he found them) and sends its code to the loopback port. Exit code: 0 nothing learnt, 1 the
// address found, 2 the page read.
int otherUsersAttempt(const std::string& service, const std::string& clientId, const std::string& redirect,
                      const std::string& page)
{
    std::string found;
    for (const std::string& text : readableProcessTexts()) {
        const size_t at = text.find(service + "/oauth/authorize?");
        if (at != std::string::npos) found = text.substr(at);
    }
    if (std::ifstream(page).good()) return 2;
    const std::string authorize = !found.empty()
        ? found
        : service + "/oauth/authorize?client_id=" + clientId + "&response_type=code&redirect_uri=" + redirect +
            "&scope=kestrion%5Fclient&nonce=n&state=forged-state&code_challenge=attackers-own-challenge"
            "&code_challenge_method=S256";
    const Answer authorized = get(authorize);
    if (authorized.status == 302) get(authorized.location); // his code, to the sign-in's loopback port
    return found.empty() ? 0 : 1;
}

TEST(RunHostBrowserSignIn, AnotherUserLearnsNothingOfTheSignInAndHisCodeDoesNotSignIn)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    HelperEnvironment environment;
    // The root of the test's folders stays closed; the other user may enter (not list) it to reach the page.
    ::chmod(environment.root.path().c_str(), 0711);
    testing_service::DemoService service((environment.root.path() / "service").string(), false);
    testing_support::ScopedEnv server{"KESTRION_SERVER", service.url()};
    testing_support::ScopedEnv user{"KESTRION_USER", ""};
    testing_support::ScopedEnv password{"KESTRION_PASSWORD", ""};
    testing_support::ScopedEnv seconds{"KESTRION_RUN_SECONDS", "3"};
    testing_support::ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
    testing_support::ScopedEnv display("DISPLAY", ":79");
    // The browser stand-in records what it was given, keeps a copy of the page and lives on for a while, as a
    // browser does (its command line stays readable meanwhile).
    const fs::path bin = environment.root.path() / "bin";
    const fs::path opened = environment.root.path() / "opened.txt";
    const fs::path pageCopy = environment.root.path() / "page.html";
    fs::create_directories(bin);
    std::ofstream(bin.string() + "/xdg-open") << "#!/bin/sh\ncat \"$1\" > '" << pageCopy.string() << "'\nprintf '%s' \"$*\" > '"
                                              << opened.string() << "'\nsleep 8\n";
    fs::permissions(bin / "xdg-open", fs::owner_all);
    const char* path = std::getenv("PATH");
    testing_support::ScopedEnv searched("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));

    const fs::path outputFile = environment.root.path() / "run.txt";
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    const auto output = [&] { return testing_support::readFile(outputFile); };
    ASSERT_TRUE(eventually([&] { return fs::exists(opened) && !testing_support::readFile(opened).empty(); }, 60s))
        << output();
    const std::string marker = " in the browser: ";
    const std::string shown = output();
    ASSERT_NE(shown.find(marker), std::string::npos) << shown;
    const size_t at = shown.find(marker) + marker.size();
    const std::string address = shown.substr(at, shown.find('\n', at) - at);
    const std::string state = rawParameter(address, "state");
    const std::string challenge = rawParameter(address, "code_challenge");
    ASSERT_FALSE(state.empty()) << address;
    ASSERT_FALSE(challenge.empty()) << address;

    // No command line or environment of the machine holds them, the browser's included.
    for (const std::string& text : readableProcessTexts()) {
        EXPECT_EQ(text.find(state), std::string::npos) << text;
        EXPECT_EQ(text.find(challenge), std::string::npos) << text;
    }
    const std::string given = testing_support::readFile(opened);
    EXPECT_EQ(given.find(state), std::string::npos) << given;

    const int attempt = testing_support::runAs(other, [&] {
        return otherUsersAttempt(service.url(), rawParameter(address, "client_id"),
                                 rawParameter(address, "redirect_uri"), given);
    });
    EXPECT_EQ(attempt, 0) << "1: the address was on a command line, 2: the page was readable";
    EXPECT_EQ(service.codeExchanges(), 0u) << "the other user's code was taken";
    EXPECT_EQ(output().find("signed in as"), std::string::npos) << output();

    // The user's browser follows the page to the provider and back, and signs in.
    const std::string page = testing_support::readFile(pageCopy);
    const std::string refresh = "url=";
    ASSERT_NE(page.find(refresh), std::string::npos) << page;
    std::string target = page.substr(page.find(refresh) + refresh.size());
    target = target.substr(0, target.find('"'));
    for (size_t amp; (amp = target.find("&amp;")) != std::string::npos;) target.replace(amp, 5, "&");
    EXPECT_EQ(target, address);
    const Answer authorized = get(target);
    ASSERT_EQ(authorized.status, 302);
    EXPECT_EQ(get(authorized.location).status, 302);
    EXPECT_EQ(run.waitExit(90s), 0) << output();
    EXPECT_NE(output().find("signed in as Demo User <demo@kestrion.test>"), std::string::npos) << output();
    EXPECT_EQ(service.codeExchanges(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(given))) << "the page outlived the sign-in";
}

} // namespace
