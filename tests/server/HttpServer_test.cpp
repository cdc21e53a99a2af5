#include "server/HttpServer.h"

#include "SignInSupport.h"

#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "core/Log.h"
#include "platform/WorkScheduler.h"

#include <gtest/gtest.h>
#include <nng/nng.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <future>
#include <thread>
#include <vector>

using signin_testing::browse;

namespace {

void holdPort(int& fd, uint16_t& port)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

// A connection to 127.0.0.1:port, non-blocking; -1 when it cannot be made.
int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Whether the server has closed the connection (end of data or a reset), without waiting.
bool closedByServer(int fd)
{
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

TEST(HttpServer, ServesRegisteredPathsOnAFreePortAndLeavesTheRestToNng)
{
    HttpServer server;
    std::atomic<int> calls{0};
    std::string seenUri;
    server.addEndpoint("/auth/success", [&](const HttpReq& req, HttpRes& res) {
        ++calls;
        seenUri = req.uri();
        const std::string body = "hello";
        res.setHeader("X-Test", "1");
        res.setBody(body.data(), body.size());
    });
    server.addEndpoint("/empty", [](const HttpReq&, HttpRes&) {});
    const uint16_t port = server.start(0);
    EXPECT_GE(port, 1024);
    EXPECT_LE(port, 65534);
    EXPECT_TRUE(server.isRunning());

    const auto ok = browse(port, "/auth/success?code=a%20b&state=x");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_EQ(ok.header("X-Test"), "1");
    EXPECT_EQ(seenUri, "/auth/success?code=a%20b&state=x");

    const auto empty = browse(port, "/empty");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");

    EXPECT_EQ(browse(port, "/other").status, 404);
    EXPECT_EQ(browse(port, "/auth/success", "POST").status, 405);
    EXPECT_EQ(calls.load(), 1);
}

TEST(HttpServer, AThrowingEndpointStillSendsWhatItSet)
{
    HttpServer server;
    server.addEndpoint("/r", [](const HttpReq&, HttpRes& res) {
        res.redirect("http://example.test/done", 302);
        throw std::runtime_error("late failure");
    });
    const uint16_t port = server.start(0);
    const auto answer = browse(port, "/r");
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("Location"), "http://example.test/done");
}

TEST(HttpServer, RepeatedEndpointsAndClearWhileRunning)
{
    HttpServer server;
    server.addEndpoint("/a", [](const HttpReq&, HttpRes&) {});
    server.addEndpoint("/a", [](const HttpReq&, HttpRes&) {});
    try {
        server.start(0);
        FAIL() << "started with a repeated endpoint";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Repeated endpoint");
    }
    EXPECT_FALSE(server.isRunning());
    server.clear();
    server.addEndpoint("/b", [](const HttpReq&, HttpRes& res) { res.setStatus(204); });
    const uint16_t port = server.start(0);
    EXPECT_EQ(browse(port, "/b").status, 204);

    try {
        server.clear();
        FAIL() << "cleared while running";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unable to clear() server while running.");
    }
    EXPECT_EQ(browse(port, "/b").status, 204) << "the endpoints stay";
    server.stop();
    EXPECT_FALSE(server.isRunning());
    server.clear();
}

TEST(HttpServer, AGivenPortInUseFailsWithNngsText)
{
    int fd = -1;
    uint16_t port = 0;
    holdPort(fd, port);
    HttpServer server;
    server.addEndpoint("/a", [](const HttpReq&, HttpRes&) {});
    try {
        server.start(port);
        FAIL() << "started on a taken port";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to start server using port " + std::to_string(port) + ". Error: " + nng_strerror(10) +
                      "(10)");
    }
    EXPECT_FALSE(server.isRunning());
    ::close(fd);
}

TEST(HttpServer, TwoServersOfTheProcessNeverShareAPort)
{
    HttpServer first;
    first.addEndpoint("/a", [](const HttpReq&, HttpRes& res) { res.setStatus(201); });
    const uint16_t port = first.start(0);
    HttpServer second;
    second.addEndpoint("/b", [](const HttpReq&, HttpRes&) {});
    EXPECT_THROW(second.start(port), std::runtime_error);
    EXPECT_EQ(browse(port, "/b").status, 404);
    EXPECT_EQ(browse(port, "/a").status, 201);
}

// The endpoint function and the gate's forwarding of its request run on workers of the shared scheduler, the one
// lifecycle: no thread made by hand for a request.
TEST(HttpServer, EachRequestRunsOnWorkersOfTheSharedScheduler)
{
    testing_support::Watchdog watchdog("a request on workers", std::chrono::seconds(30));
    std::atomic<bool> onWorker{false};
    std::atomic<bool> forwardedByWorker{false};
    HttpServer server;
    server.addEndpoint("/where", [&](const HttpReq&, HttpRes& res) {
        onWorker = WorkScheduler::onWorkThread();
        forwardedByWorker = !testing_support::threadsNamed("work[gate-forward]").empty();
        res.setStatus(204);
    });
    const uint16_t port = server.start(0);
    EXPECT_EQ(browse(port, "/where").status, 204);
    EXPECT_TRUE(onWorker.load()) << "the endpoint ran on a thread of its own";
    EXPECT_TRUE(forwardedByWorker.load()) << "the gate forwarded the request on a thread of its own";
}

TEST(HttpServer, DestroyingWaitsForARunningEndpointAndLaterRequestsGet503)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    auto server = std::make_unique<HttpServer>();
    server->addEndpoint("/slow", [&](const HttpReq&, HttpRes& res) {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
        res.setStatus(200);
    });
    const uint16_t port = server->start(0);
    auto first = std::async(std::launch::async, [&] { return browse(port, "/slow"); });
    entered.get_future().wait();

    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> destroying{0};
    std::thread destroyer([&] {
        destroying = testing_support::threadId();
        server.reset();
        destroyed = true;
    });
    // The destructor has come to a wait.
    EXPECT_TRUE(testing_support::eventually([&] {
        return destroyed.load() || (destroying.load() != 0 && testing_support::blockedInFutex(destroying.load()));
    }));
    EXPECT_FALSE(destroyed.load()) << "the destructor waits for the endpoint";
    EXPECT_EQ(browse(port, "/slow").status, 503);
    release.set_value();
    destroyer.join();
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(calls.load(), 1);
}

// nng sends the reply after the endpoint function returned: a server stopped or destroyed from another thread
// right then still lets that reply leave, whole.
TEST(HttpServer, AReplyInFlightSurvivesAStopFromAnotherThread)
{
    const std::string body(256 * 1024, 'x');
    for (const bool destroy : {false, true}) {
        auto server = std::make_unique<HttpServer>();
        std::promise<void> returning;
        server->addEndpoint("/last", [&](const HttpReq&, HttpRes& res) {
            res.setStatus(200);
            res.setBody(body.data(), body.size());
            returning.set_value();
        });
        const uint16_t port = server->start(0);
        auto answer = std::async(std::launch::async, [&] { return browse(port, "/last"); });
        returning.get_future().wait();
        if (destroy)
            server.reset();
        else
            server->stop();
        const auto got = answer.get();
        EXPECT_EQ(got.status, 200) << (destroy ? "destroyed" : "stopped");
        EXPECT_EQ(got.body.size(), body.size()) << (destroy ? "destroyed" : "stopped");
    }
}

TEST(HttpServer, DestroyingFromItsOwnEndpointDoesNotDeadlock)
{
    auto* server = new HttpServer;
    std::promise<void> gone;
    server->addEndpoint("/bye", [&](const HttpReq&, HttpRes& res) {
        res.setStatus(202);
        delete server;
        gone.set_value();
    });
    const uint16_t port = server->start(0);
    const auto answer = browse(port, "/bye");
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Past the bound the whole requests wait for their turn: none is refused, and all are served once there is room.
TEST(HttpServer, ConcurrentEndpointFunctionsAreBoundedAndLaterRequestsWaitTheirTurn)
{
    HttpServer server;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.addEndpoint("/hold", [&](const HttpReq&, HttpRes&) {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        released.wait();
        --running;
    });
    const uint16_t port = server.start(0);
    const int requests = HttpServer::kMaxConcurrentRequests + 4;
    std::vector<std::future<signin_testing::BrowserAnswer>> answers;
    for (int i = 0; i < requests; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return browse(port, "/hold"); }));
    ASSERT_TRUE(testing_support::eventually([&] { return running.load() == HttpServer::kMaxConcurrentRequests; },
                                            std::chrono::seconds(10)));
    for (auto& answer : answers)
        EXPECT_NE(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "answered while held";
    release.set_value();
    int served = 0;
    for (auto& answer : answers) served += answer.get().status == 200;
    EXPECT_LE(peak.load(), HttpServer::kMaxConcurrentRequests);
    EXPECT_EQ(served, requests);
}

// Hundreds of local connections at once, each with a whole request, and the browser's callback among them:
// every one is served, none is answered 503.
TEST(HttpServer, EveryWholeRequestOfALocalFloodIsServed)
{
    HttpServer server;
    server.addEndpoint("/cb", [](const HttpReq&, HttpRes& res) { res.setStatus(204); });
    const uint16_t port = server.start(0);
    const std::string request = "GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> flood;
    for (int i = 0; i < 400; ++i) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0) << i;
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        flood.push_back(fd);
    }
    EXPECT_EQ(browse(port, "/cb").status, 204) << "the callback in the flood";
    std::map<std::string, int> statuses;
    for (const int fd : flood) {
        std::string reply;
        pollfd ready{fd, POLLIN, 0};
        while (reply.find("\r\n") == std::string::npos && ::poll(&ready, 1, 20000) > 0) {
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        ++statuses[reply.substr(0, std::min<std::size_t>(12, reply.size()))];
        ::close(fd);
    }
    EXPECT_EQ(statuses["HTTP/1.1 204"], 400) << "statuses: " << [&] {
        std::string text;
        for (const auto& [status, count] : statuses) text += "[" + status + "] " + std::to_string(count) + " ";
        return text;
    }();
}

namespace {

// The names the system gives this process's threads (at most 15 characters each).
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm((entry.path() / "comm").string());
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool hasThread(const std::string& name)
{
    const auto names = threadNames();
    return std::find(names.begin(), names.end(), name.substr(0, 15)) != names.end();
}

} // namespace

TEST(HttpServer, ARunningServerIsTornDownOnANamedThreadThatTheManagerJoins)
{
    auto* server = new HttpServer;
    std::promise<bool> destructorSeen;
    server->addEndpoint("/bye", [&](const HttpReq&, HttpRes&) {
        delete server;
        // The teardown waits for this endpoint to return, so its thread is there to be seen.
        destructorSeen.set_value(
            testing_support::eventually([] { return hasThread("HTTPServerDestructor"); }, std::chrono::seconds(1)));
    });
    const uint16_t port = server->start(0);
    browse(port, "/bye");
    EXPECT_TRUE(destructorSeen.get_future().get());
    // The manager names its thread once that runs.
    EXPECT_TRUE(testing_support::eventually([] { return hasThread("HTTPServerManager"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(
        testing_support::eventually([] { return !hasThread("HTTPServerDestructor"); }, std::chrono::seconds(5)));
}

// Running servers destroyed from several threads at once, half of them from their own endpoint, in rounds: every
// teardown ends, and no teardown thread is left.
TEST(HttpServer, ServersDestroyedFromSeveralThreadsAtOnceAreAllTornDown)
{
    const testing_support::TempDir dir;
    testing_support::withinSeconds(120, dir.path(), [] {
        for (int round = 0; round < 5; ++round) {
            std::vector<std::thread> owners;
            for (int t = 0; t < 4; ++t)
                owners.emplace_back([t] {
                    if (t % 2 == 0) {
                        auto* server = new HttpServer;
                        auto gone = std::make_shared<std::promise<void>>();
                        std::future<void> destroyed = gone->get_future();
                        server->addEndpoint("/bye", [server, gone](const HttpReq&, HttpRes& res) {
                            res.setStatus(204);
                            delete server;
                            gone->set_value();
                        });
                        browse(server->start(0), "/bye");
                        EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
                        return;
                    }
                    auto server = std::make_unique<HttpServer>();
                    server->addEndpoint("/cb", [](const HttpReq&, HttpRes& res) { res.setStatus(204); });
                    EXPECT_EQ(browse(server->start(0), "/cb").status, 204);
                    server.reset();
                });
            for (std::thread& owner : owners) owner.join();
            EXPECT_TRUE(HttpServer::waitForTeardowns(std::chrono::seconds(10))) << "round " << round;
        }
    });
    EXPECT_TRUE(
        testing_support::eventually([] { return !hasThread("HTTPServerDestructor"); }, std::chrono::seconds(5)));
}

// An owner that destroys its server from another thread right after a reply, waits for the teardown and then
// finalises nng exits cleanly: nng is never finalised under a server still being torn down.
TEST(HttpServerDeathTest, DestroyedFromAnotherThreadAfterAReplyThenNngFinalisedExitsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto server = std::make_unique<HttpServer>();
            server->addEndpoint("/auth/success", [](const HttpReq&, HttpRes& res) { res.setStatus(200); });
            const uint16_t port = server->start(0);
            if (browse(port, "/auth/success").status != 200) std::_Exit(10);
            std::thread owner([&] { server.reset(); });
            owner.join();
            if (!HttpServer::waitForTeardowns(std::chrono::seconds(5))) std::_Exit(11);
            nng_fini();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// During the process's exit, once the manager has ended, a server destroyed from its own endpoint still gets a
// teardown worker of its own (it cannot wait for itself), and the wait for teardowns covers it.
TEST(HttpServerDeathTest, DestroyedFromItsOwnEndpointAfterTheManagerEndedIsTornDown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static HttpServer* server = nullptr;
            static uint16_t port = 0;
            // Registered before the manager exists, so it runs after the manager has ended.
            std::atexit([] {
                if (browse(port, "/bye").status != 204) std::_Exit(10);
                if (!HttpServer::waitForTeardowns(std::chrono::seconds(5))) std::_Exit(11);
                std::_Exit(0);
            });
            auto first = std::make_unique<HttpServer>(); // its teardown starts the manager
            first->addEndpoint("/cb", [](const HttpReq&, HttpRes&) {});
            first->start(0);
            first.reset();
            server = new HttpServer;
            server->addEndpoint("/bye", [](const HttpReq&, HttpRes& res) {
                res.setStatus(204);
                delete server;
            });
            port = server->start(0);
            std::exit(12);
        },
        ::testing::ExitedWithCode(0), "");
}

// A server destroyed right after a reply lingers for that reply on its teardown thread; the wait covers it.
TEST(HttpServer, WaitingForTeardownsEndsOnceTheServersAreGone)
{
    EXPECT_TRUE(HttpServer::waitForTeardowns(std::chrono::milliseconds(0))) << "nothing pending";
    auto server = std::make_unique<HttpServer>();
    server->addEndpoint("/auth/success", [](const HttpReq&, HttpRes&) {});
    const uint16_t port = server->start(0);
    EXPECT_EQ(browse(port, "/auth/success").status, 200);
    server.reset();
    EXPECT_FALSE(HttpServer::waitForTeardowns(std::chrono::milliseconds(0))) << "still lingering for the reply";
    EXPECT_TRUE(HttpServer::waitForTeardowns(std::chrono::seconds(5)));
    // Torn down: its port is free again for a server of this process.
    HttpServer again;
    again.addEndpoint("/auth/success", [](const HttpReq&, HttpRes&) {});
    EXPECT_EQ(again.start(port), port);
}

TEST(HttpServer, SilentAndStalledClientsAreCutAfterTheHeaderTimeOut)
{
    HttpServer server;
    server.addEndpoint("/cb", [](const HttpReq&, HttpRes& res) { res.setStatus(204); });
    const uint16_t port = server.start(0);
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    const int stalled = connectTo(port);
    ASSERT_GE(stalled, 0);
    const std::string half = "GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(stalled, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    idle.push_back(stalled);

    // The real callback gets through the crowd.
    EXPECT_EQ(browse(port, "/cb").status, 204);
    std::vector<bool> closed(idle.size(), false);
    int open = static_cast<int>(idle.size());
    testing_support::eventually(
        [&] {
            for (std::size_t i = 0; i < idle.size(); ++i)
                if (!closed[i] && closedByServer(idle[i])) {
                    closed[i] = true;
                    --open;
                }
            return open == 0;
        },
        std::chrono::seconds(7), std::chrono::milliseconds(50));
    for (const int fd : idle) ::close(fd);
    EXPECT_EQ(open, 0) << "of " << idle.size() << " connections without a whole request";
    EXPECT_EQ(browse(port, "/cb").status, 204);
}
