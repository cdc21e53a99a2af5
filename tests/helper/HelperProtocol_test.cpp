// Client and server on one segment, in one process.
#include "HelperFixture.h"

#include "compat/win32/windows_api.h"
#include "core/Exception.h"
#include "helper/HelperClient.h"
#include "providers/HelperUrlGrabber.h"
#include "helper/HelperLock.h"
#include "helper/HelperServer.h"

#include <boost/filesystem.hpp>

#include <cstring>
#include <thread>

using namespace helper_test;
using core::providers::impl::GrabberInfo;

namespace {

class TestClient : public HelperClient {
public:
    using HelperClient::HelperClient;
    bool alive = true;
    bool startResult = true;
    int lost = 0;
    int starts = 0;
    void onHelperLost() override { ++lost; }
    bool isHelperAlive() override { return alive; }
    bool startHelper() override
    {
        ++starts;
        return startResult;
    }
    using HelperClient::segment;
};

class HelperProtocol : public RuntimeFolder {
protected:
    FakePlatform platform;
    TestClient client;
    HelperServer server;
    HelperSharedData& shared() { return server.shared(); }
};

GrabberInfo app(const std::string& binary, const std::string& id = "")
{
    GrabberInfo info;
    info.binary = binary;
    info.id = id;
    return info;
}

TEST_F(HelperProtocol, ActivityTravelsOneRequestLate)
{
    EXPECT_FALSE(server.work()) << "a fresh segment asks for nothing";
    EXPECT_EQ(platform.activityQueries, 0);

    bool mouse = true, keyboard = true;
    ASSERT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_FALSE(mouse);
    EXPECT_FALSE(keyboard);
    EXPECT_EQ(shared().activityRequests, 1u);

    platform.mouse = true; // mouse only
    EXPECT_TRUE(server.work());
    EXPECT_EQ(shared().mouseCount, 1u);
    EXPECT_EQ(shared().keyboardCount, 0u);

    ASSERT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_TRUE(mouse);
    EXPECT_FALSE(keyboard);

    platform.mouse = false;
    EXPECT_TRUE(server.work());
    ASSERT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_FALSE(mouse) << "no input while serving the previous request";

    // Many requests between two passes are served once.
    for (int i = 0; i < 10; ++i) client.GetActivity(mouse, keyboard);
    platform.mouse = platform.keyboard = true;
    int before = platform.activityQueries;
    EXPECT_TRUE(server.work());
    EXPECT_EQ(platform.activityQueries, before + 1);
    EXPECT_EQ(shared().mouseCount, 2u);
    EXPECT_EQ(shared().keyboardCount, 1u);
    EXPECT_FALSE(server.work());
}

TEST_F(HelperProtocol, UrlIsCreditedOnlyToTheApplicationItDescribes)
{
    platform.application = app("/usr/bin/browser");
    platform.application.name = "Browser";
    platform.application.title = "Page";
    platform.application.url = "https://example.org/";
    platform.application.version = "9.1";

    GrabberInfo record = app("/usr/bin/browser");
    ASSERT_TRUE(client.GetActiveURL(record));
    EXPECT_EQ(record.url, "") << "the block is still empty";
    EXPECT_TRUE(server.work());

    record.version = "kept";
    ASSERT_TRUE(client.GetActiveURL(record));
    EXPECT_EQ(record.url, "https://example.org/");
    EXPECT_EQ(record.title, "Page");
    EXPECT_EQ(record.name, "Browser");
    EXPECT_EQ(record.version, "kept") << "the segment does not carry the version";

    GrabberInfo other = app("/usr/bin/editor");
    ASSERT_TRUE(client.GetActiveURL(other));
    EXPECT_EQ(other.url, "") << "another application's URL is not taken";

    // Without a binary path the id is the key.
    platform.application = app("", "com.example.app");
    platform.application.url = "https://id.example/";
    EXPECT_TRUE(server.work());
    GrabberInfo byId = app("", "com.example.app");
    ASSERT_TRUE(client.GetActiveURL(byId));
    EXPECT_EQ(byId.url, "https://id.example/");
}

TEST_F(HelperProtocol, TextsAreCutAtCharacterBoundaries)
{
    platform.application = app("/bin/b");
    platform.application.url = "https://example.org/" + std::string(2000, 'a');
    // 126 ASCII bytes and a two-byte character: the character does not fit in 127 bytes.
    platform.application.title = std::string(126, 't') + "\xC3\xA9";
    platform.application.name = std::string(125, 'n') + "\xE2\x82\xAC" + "x"; // the euro sign ends at byte 128
    GrabberInfo record = app("/bin/b");
    client.GetActiveURL(record);
    server.work();
    const HelperGrabberBlock& block = shared().grabber;
    EXPECT_EQ(std::strlen(block.url), 1023u);
    EXPECT_EQ(block.url[1023], 0);
    EXPECT_EQ(std::string(block.title), std::string(126, 't'));
    EXPECT_EQ(std::string(block.name), std::string(125, 'n'));

    std::string fits = std::string(125, 'x') + "\xC3\xA9"; // exactly 127 bytes
    char field[128];
    HelperGrabberBlock::copyText(field, sizeof field, fits);
    EXPECT_EQ(std::string(field), fits);
}

TEST_F(HelperProtocol, ARestartedHelperServesWhatIsPending)
{
    shared().activityRequests = 57;
    shared().urlRequests = 57;
    HelperServer restarted; // its memory starts at 0
    EXPECT_TRUE(restarted.work());
    EXPECT_EQ(platform.activityQueries, 1);
    EXPECT_EQ(platform.applicationQueries, 1);
}

TEST_F(HelperProtocol, SameUrlIsLoggedOnce)
{
    LogCapture log;
    platform.application = app("/bin/b");
    platform.application.url = "https://same.example/";
    GrabberInfo record = app("/bin/b");
    client.GetActiveURL(record);
    server.work();
    client.GetActiveURL(record);
    server.work();
    EXPECT_EQ(LogCapture::count("Helper Got URL @ "), 1);
}

TEST_F(HelperProtocol, StateWordRefusesTheValueItHolds)
{
    EXPECT_EQ(client.getState(), 0);
    server.markRunning(true);
    EXPECT_EQ(client.getState(), 1);
    EXPECT_THROW(server.markRunning(true), Exception::StateOverride);
    EXPECT_EQ(client.getState(), 1);
    EXPECT_EQ(shared().lock, 0u) << "the lock is free after the error";
    server.markRunning(false);
    EXPECT_EQ(client.getState(), 2);
    EXPECT_THROW(server.markRunning(false), Exception::StateOverride);
}

TEST_F(HelperProtocol, LostHelperIsReportedAndRestarted)
{
    platform.application = app("/bin/b");
    platform.application.url = "https://x.example/";
    GrabberInfo record = app("/bin/b");
    client.GetActiveURL(record);
    server.work();
    server.markRunning(true);

    client.alive = false;
    client.startResult = false;
    bool mouse = false, keyboard = false;
    EXPECT_FALSE(client.GetActivity(mouse, keyboard));
    EXPECT_EQ(client.lost, 1);
    EXPECT_EQ(client.starts, 1);
    EXPECT_EQ(client.getState(), 0);
    EXPECT_EQ(shared().grabber.url[0], 0) << "the block is reset";

    client.startResult = true;
    EXPECT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_EQ(client.lost, 1) << "state 0 is not a lost helper";

    // The mapping's file gone: the client makes a new segment.
    LogCapture log;
    boost::filesystem::remove(root.path() / "run" / "KestrionHelper.shm");
    EXPECT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_EQ(LogCapture::count("Helper shared memory lost, creating a new segment"), 1);
    EXPECT_TRUE(HelperSegment::exists("KestrionHelper"));
}

TEST_F(HelperProtocol, ASegmentThatCouldNotBeMadeAgainIsTriedAgainAtTheNextRequest)
{
    // The runtime folder replaced by a file: the lost segment cannot be made again.
    client.alive = false;
    boost::filesystem::remove_all(root.path() / "run");
    testing_support::writeFile(root.path() / "run", "not a folder");
    bool mouse = false, keyboard = false;
    EXPECT_THROW(client.GetActivity(mouse, keyboard), HelperSegment::Error);
    EXPECT_THROW(client.GetActivity(mouse, keyboard), HelperSegment::Error) << "refused again, not read unmapped";
    EXPECT_EQ(client.starts, 0);

    boost::filesystem::remove(root.path() / "run");
    EXPECT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_EQ(client.starts, 1);
    EXPECT_TRUE(HelperSegment::exists("KestrionHelper"));
}

TEST_F(RuntimeFolder, StubClientDeclinesWithoutTouchingAnything)
{
    HelperStubClient stub;
    EXPECT_TRUE(HelperSegment::exists("stub"));
    bool mouse = true, keyboard = true;
    EXPECT_FALSE(stub.GetActivity(mouse, keyboard));
    EXPECT_TRUE(mouse);
    GrabberInfo record = app("/bin/b");
    record.url = "mine";
    EXPECT_FALSE(stub.GetActiveURL(record));
    EXPECT_EQ(record.url, "mine");

    // The URL grabbers ask the process-wide stub first; it declines, so they read themselves.
    HelperStubClient::serveUrlGrabbers();
    EXPECT_FALSE(core::providers::impl::AskHelperForUrl(record));
    EXPECT_EQ(record.url, "mine");
    core::providers::impl::SetHelperUrlClient(nullptr);
}

// What was wrong, as the refusal says it.
std::string refusalOf(const std::string& name)
{
    try {
        HelperServer server(name);
    } catch (const HelperSegment::Error& e) {
        return e.what();
    }
    return "opened";
}

TEST_F(RuntimeFolder, SegmentMissingOrTooSmallIsRefused)
{
    EXPECT_EQ(refusalOf("KestrionHelper"), "no client created it (system error 2)");
    EXPECT_FALSE(HelperSegment::exists("KestrionHelper"));

    HANDLE small = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "Small");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(refusalOf("Small"), "it is smaller than the 1688 bytes of the segment (system error 5)");
    CloseHandle(small);

    // A segment others could reach (or another user's) is not trusted.
    testing_support::writeFile(root.path() / "run" / "Open.shm", std::string(1688, '\0'));
    boost::filesystem::permissions(root.path() / "run" / "Open.shm",
                                   boost::filesystem::owner_read | boost::filesystem::owner_write |
                                       boost::filesystem::others_read);
    EXPECT_EQ(refusalOf("Open"), "it belongs to another user or is open to others (system error 5)");
}

TEST(HelperLockTest, ADeadHoldersLockIsTakenOver)
{
    LogCapture log;
    uint32_t word = 1; // held by a peer that never releases it
    auto start = std::chrono::steady_clock::now();
    {
        HelperLock lock(word, std::chrono::milliseconds(100));
        EXPECT_TRUE(lock.tookOver());
        EXPECT_EQ(word, 1u);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(LogCapture::count("Helper segment lock held for more than 100 ms"), 1);

    // A holder that lets go in time is waited for.
    word = 1;
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        HelperLock::release(word);
    });
    {
        HelperLock lock(word, std::chrono::milliseconds(2000));
        EXPECT_FALSE(lock.tookOver());
    }
    holder.join();
    EXPECT_EQ(word, 0u);
}

} // namespace
