// The store as a component: profiles and the offline rule, the pending-upload queues with their leave steps,
// the state file, and the account file with its protected token.
#include "StorageTestPlatform.h"
#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "core/Exception.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/ProjectMRU.h"
#include "model/TaskMap.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "storage/SafeRead.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"
#include "storage/StoragePaths.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Kestrion;
using boost::posix_time::time_from_string;
using storage_testing::FaultPlan;
using storage_testing::ReportCapture;
using storage_testing::StorageTestPlatform;
using storage_testing::syscallFaults;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = boost::filesystem;

const std::string kServer = "api.example.test";

UserInfo user(uint32_t id)
{
    UserInfo u;
    u.user_id = id;
    return u;
}

ScreenData screen(uint32_t project, const std::string& file, const std::string& thumb)
{
    return ScreenData(project, time_from_string("2026-01-01 10:00:00"), time_from_string("2026-01-01 10:03:00"), file,
                      thumb, ScreenInfo{0, 800, 600, 0, 0}, "o", "t");
}

ActivityData block(uint32_t project, const char* start, uint16_t tracked, uint32_t breakId = 0, bool paid = false)
{
    return ActivityData(project, 0, breakId, paid, boost::posix_time::ptime(), time_from_string(start),
                        Activity::Reading{tracked, 0, 0, 0, 0});
}

class StorageTest : public ::testing::Test {
protected:
    StorageTest() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        storage_testing::faultFolder = (dir / "data").string();
        Configuration::Initialize(dir.path());
        Clock::SetNow(time_from_string("2026-03-01 12:00:00"));
        store.selectServerFolder(kServer);
    }
    ~StorageTest() override
    {
        syscallFaults = FaultPlan{};
        storage_testing::faultFolder.clear();
    }
    fs::path file(const std::string& name) const { return dir / name; }
    std::string profileFile(const std::string& name) const { return readFile(dir / store.ServerQualifiedName(name)); }
    void put(const std::string& name, const std::string& text)
    {
        fs::create_directories(file(name).parent_path());
        writeFile(file(name), text);
    }
    // A second store over the same folder sees what the first one wrote.
    template <class T>
    std::list<T> reloaded()
    {
        std::list<T> list;
        EXPECT_TRUE(store.LoadList(list, IO<T>::Name()));
        return list;
    }

    TempDir dir;
    ScopedEnv keys;
    StorageTestPlatform platform;
    Storage store;
};

// ---- Folders, profile id and start-up ----

TEST_F(StorageTest, ProfileIdsNameFoldersPerServerAndUser)
{
    const auto key = Storage::ProfileKey::FromUser(kServer, user(42));
    EXPECT_EQ(key.profile, Utility::Sha1Hex(kServer + "-42"));
    EXPECT_EQ(key.Directory(), "data/" + kServer + "/" + key.profile + "/");
    EXPECT_NE(Storage::ProfileKey::FromUser("other", user(42)).profile, key.profile);
    EXPECT_EQ(store.WellKnownPath("openid"), "data/" + kServer + "/well-known/openid");
    EXPECT_EQ(Storage::SecondsSince2000(time_from_string("2000-01-01 00:00:59.999")), 59u);
    EXPECT_EQ(Storage::SecondsSince2000(time_from_string("2000-01-02 00:00:00")), 86400u);

    EXPECT_EQ(store.InitializeForUser(user(42)), key.profile);
    EXPECT_EQ(store.ServerQualifiedName("x"), key.Directory() + "x");
    EXPECT_TRUE(fs::exists(file(key.Directory() + "ScreenData.xml")));
}

TEST_F(StorageTest, HostileServerKeysAndProfileIdsAreRefused)
{
    LogCapture log(Log::INFO);
    for (const std::string bad : {"..", ".", "a/b", "../x", "Upper", "a:1", ""}) {
        store.selectServerFolder(bad);
        EXPECT_EQ(store.ServerFilePath("f"), "data/" + kServer + "/f") << bad;
    }
    const std::string good = Utility::Sha1Hex("x");
    for (const std::string& bad : {std::string("../../etc"), good.substr(1) + "/", std::string(40, 'A'), good + "0"}) {
        EXPECT_EQ(store.Initialize(bad).user_id, 0u) << bad;
        EXPECT_EQ(store.LoadProfileApiToken(Storage::ProfileKey(kServer, bad)), AccountToken()) << bad;
    }
    EXPECT_EQ(store.ServerQualifiedName("x"), "x"); // nothing was opened
    EXPECT_TRUE(store.IsValidProfileId(good));
}

TEST_F(StorageTest, OfflineSignInHonoursTheLastRealUpdate)
{
    Configuration::Set("offline.max_days", 5);
    const std::string profile = store.InitializeForUser(user(7));
    store.SaveUser(user(7));
    const unsigned int cutoff = Storage::SecondsSince2000(Clock::NowSeconds() - boost::posix_time::hours(120));

    store.SetState<unsigned int>("last-update", cutoff);
    EXPECT_EQ(store.Initialize(profile).user_id, 7u);

    LogCapture log(Log::INFO);
    store.SetState<unsigned int>("last-update", cutoff - 1);
    EXPECT_EQ(store.Initialize(profile).user_id, 0u);
    EXPECT_TRUE(LogCapture::has("More than 5 days since last real login / update, forcing interactive login"));

    EXPECT_EQ(store.Initialize("").user_id, 0u);
    fs::remove(file(store.ServerQualifiedName("user.xml")));
    store.UpdateLastUpdate();
    EXPECT_EQ(store.Initialize(profile).user_id, 0u);
}

TEST_F(StorageTest, SwitchingProfilesKeepsEachUsersRecordsApart)
{
    const std::string first = store.InitializeForUser(user(1));
    store.Add(block(11, "2026-03-01 09:00:00", 600));
    store.Add(TrackingFeatureState{});
    store.SetLastCommand("etag-1");

    store.InitializeForUser(user(2));
    EXPECT_TRUE(store.IsEmpty<ActivityData>());
    EXPECT_TRUE(store.IsEmpty<TrackingFeatureState>());
    std::string etag;
    EXPECT_FALSE(store.GetLastCommand(etag));
    store.Add(block(22, "2026-03-01 09:00:00", 300));

    EXPECT_EQ(store.Initialize(first).user_id, 0u); // no user record saved
    ASSERT_EQ(store.pending<ActivityData>().size(), 1u);
    EXPECT_EQ(store.Front<ActivityData>().project_id, 11u);
    EXPECT_TRUE(store.GetLastCommand(etag));
    EXPECT_EQ(etag, "etag-1");
}

TEST_F(StorageTest, StartUpSweepsLeftoversOfTheFileSeam)
{
    const std::string folder = Storage::ProfileKey::FromUser(kServer, user(3)).Directory();
    put(folder + "Organization.xml.lock", "");
    put(folder + "state.json.Ab12Cd.tmp", "half");
    put(folder + "notes.txt", "mine");
    store.InitializeForUser(user(3));
    EXPECT_FALSE(fs::exists(file(folder + "Organization.xml.lock")));
    EXPECT_FALSE(fs::exists(file(folder + "state.json.Ab12Cd.tmp")));
    EXPECT_TRUE(fs::exists(file(folder + "notes.txt")));
}

// ---- Queues ----

TEST_F(StorageTest, EveryQueueChangeIsOnDiskAtOnce)
{
    LogCapture log(Log::DEBUG);
    store.Add(NoteData{});
    EXPECT_TRUE(LogCapture::has("Save disabled: NoteData"));
    store.InitializeForUser(user(5));
    EXPECT_TRUE(store.IsEmpty<NoteData>()); // queued before a profile was open: dropped

    TaskComplete done;
    done.task_id = 9;
    store.Add(done);
    EXPECT_EQ(reloaded<TaskComplete>().size(), 1u);
    for (int i = 0; i < 3; ++i) store.Add(LocationFeatureState{});
    store.KeepNewest<LocationFeatureState>();
    EXPECT_EQ(reloaded<LocationFeatureState>().size(), 1u);
    store.PopFront<TaskComplete>();
    EXPECT_TRUE(reloaded<TaskComplete>().empty());
    EXPECT_EQ(store.PendingCount(), 1u);
    store.Add(TrackingFeatureState{});
    EXPECT_EQ(store.PendingCount(), 1u);
}

std::vector<uint32_t> taskIds(const std::list<TaskDelete>& queue)
{
    std::vector<uint32_t> ids;
    for (const TaskDelete& record : queue) ids.push_back(record.task_id);
    return ids;
}

// A pop failing at each file step in turn: the delivered record leaves memory at once, nothing is thrown, and
// the removal is on disk (a failed log append is taken by a whole write).
TEST_F(StorageTest, APopFailingAtAnyFileStepLeavesMemoryAndReachesTheDisk)
{
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        ASSERT_LT(step, 20);
        store.InitializeForUser(user(100 + step));
        for (uint32_t id : {1u, 2u, 3u}) store.Add(TaskDelete{id});
        syscallFaults = FaultPlan{step, FaultPlan::Action::Fail};
        EXPECT_NO_THROW(store.PopFront<TaskDelete>());
        const bool hit = syscallFaults.count.load() >= step;
        syscallFaults = FaultPlan{};
        EXPECT_EQ(taskIds(store.pending<TaskDelete>()), (std::vector<uint32_t>{2, 3}));
        EXPECT_TRUE(store.SaveUnsaved());
        Storage reopened;
        reopened.selectServerFolder(kServer);
        reopened.InitializeForUser(user(100 + step));
        EXPECT_EQ(taskIds(reopened.pending<TaskDelete>()), (std::vector<uint32_t>{2, 3}));
        if (!hit) break;
    }
}

// Trimming to the newest fails at every file step of its save in turn: the caller gets the error, and memory and
// file both keep the state before the change; once no step fails, the change lands in both.
TEST_F(StorageTest, AFailedRemovalSaveUndoesTheChangeInMemoryAndKeepsTheOldFile)
{
    struct Case {
        const char* name;
        std::function<void(Storage&)> change;
        std::vector<uint32_t> after;
    };
    const std::vector<Case> cases = {
        {"keep newest", [](Storage& s) { s.KeepNewest<TaskDelete>(); }, {3}},
    };
    store.InitializeForUser(user(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.pending<TaskDelete>().clear();
        for (uint32_t id : {1u, 2u, 3u}) store.pending<TaskDelete>().push_back(TaskDelete{id});
        ASSERT_TRUE(store.SaveList(store.pending<TaskDelete>(), IO<TaskDelete>::Name()));
        const std::string before = profileFile("TaskDelete.xml");
        const TaskDelete* front = &store.Front<TaskDelete>();

        int step = 1;
        for (;; ++step) {
            syscallFaults = FaultPlan{step, FaultPlan::Action::Fail};
            try {
                c.change(store);
            } catch (const Exception::StorageNotSavedError&) {
                syscallFaults = FaultPlan{};
                EXPECT_EQ(taskIds(store.pending<TaskDelete>()), (std::vector<uint32_t>{1, 2, 3})) << step;
                EXPECT_EQ(&store.Front<TaskDelete>(), front) << step; // put back, not copied
                // Only a failed flush of the folder leaves the change in the file: what memory holds is written
                // whole again with the next save.
                if (profileFile("TaskDelete.xml") != before) {
                    EXPECT_TRUE(store.SaveUnsaved()) << step;
                    EXPECT_EQ(profileFile("TaskDelete.xml"), before) << step;
                }
                continue;
            }
            syscallFaults = FaultPlan{};
            break;
        }
        EXPECT_GT(step, 2); // at least the write and the rename failed once
        EXPECT_EQ(taskIds(store.pending<TaskDelete>()), c.after);
        EXPECT_EQ(taskIds(reloaded<TaskDelete>()), c.after);
    }
}

TEST_F(StorageTest, AFailedAddKeepsTheRecordQueuedUntilALaterSaveTakesIt)
{
    struct Case {
        const char* name;
        std::function<void(Storage&)> later; // what saves the queue after the failed add
    };
    const Case cases[] = {
        {"the next add", [](Storage& s) { s.Add(TaskDelete{5}); }},
        {"a removal", [](Storage& s) { s.PopFront<TaskDelete>(); }},
        {"the upload pass", [](Storage& s) { EXPECT_TRUE(s.SaveUnsaved()); }},
        {"the store's end", [](Storage&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> expected;
        {
            Storage local;
            local.selectServerFolder(kServer);
            local.InitializeForUser(user(5));
            local.pending<TaskDelete>().clear();
            local.Add(TaskDelete{1});
            const std::string before = readFile(dir / local.ServerQualifiedName("TaskDelete.xml"));
            LogCapture log;
            syscallFaults = FaultPlan{1, FaultPlan::Action::Fail}; // the write of the full disk
            EXPECT_NO_THROW(local.Add(TaskDelete{4}));
            syscallFaults = FaultPlan{};
            EXPECT_EQ(taskIds(local.pending<TaskDelete>()), (std::vector<uint32_t>{1, 4})) << "kept in memory";
            EXPECT_EQ(readFile(dir / local.ServerQualifiedName("TaskDelete.xml")), before);
            EXPECT_EQ(log.count("Unable to save TaskDelete: the new record stays queued"), 1);
            c.later(local);
            expected = taskIds(local.pending<TaskDelete>());
        }
        Storage reopened;
        reopened.selectServerFolder(kServer);
        reopened.InitializeForUser(user(5));
        EXPECT_EQ(taskIds(reopened.pending<TaskDelete>()), expected);
        EXPECT_NE(std::find(expected.begin(), expected.end(), 4u), expected.end()) << "the record reached the disk";
    }
}

TEST_F(StorageTest, ARemovalTheLogCannotTakeIsWrittenWhole)
{
    store.InitializeForUser(user(5));
    for (uint32_t id : {1u, 2u, 3u}) store.Add(TaskDelete{id});
    // A folder where the removal log goes (as a scanner holding the file would): the log cannot be written.
    fs::remove(file(store.ServerQualifiedName("TaskDelete.xml.removed")));
    put(store.ServerQualifiedName("TaskDelete.xml.removed/held"), "x");
    EXPECT_NO_THROW(store.PopFront<TaskDelete>());
    EXPECT_NO_THROW(store.PopFront<TaskDelete>());
    EXPECT_EQ(taskIds(reloaded<TaskDelete>()), std::vector<uint32_t>{3});
}

TEST_F(StorageTest, ARecordSetAsideLeavesItsQueueForAFileOfItsOwn)
{
    store.InitializeForUser(user(5));
    for (uint32_t id : {1u, 2u}) store.Add(TaskDelete{id});
    const std::string aside = store.SetAsideFront<TaskDelete>();
    EXPECT_EQ(aside.rfind(store.ServerQualifiedName("TaskDelete.rejected-"), 0), 0u) << aside;
    EXPECT_EQ(taskIds(store.pending<TaskDelete>()), std::vector<uint32_t>{2});
    std::list<TaskDelete> kept;
    const std::string name = aside.substr(0, aside.size() - std::string(".xml").size());
    ASSERT_TRUE(Storage::Load(store.ServerQualifiedName(""), kept, name.substr(store.ServerQualifiedName("").size())));
    EXPECT_EQ(taskIds(kept), std::vector<uint32_t>{1}) << "the record is kept whole beside the queue";
    Storage reopened;
    reopened.selectServerFolder(kServer);
    reopened.InitializeForUser(user(5));
    EXPECT_EQ(taskIds(reopened.pending<TaskDelete>()), std::vector<uint32_t>{2});
}

// The child of the two-process test: opens the profile the parent holds, queues a record and reports whether
// the store let it.
TEST(ProfileChild, Open)
{
    const char* folder = std::getenv("KESTRION_PROFILE_CHILD_DIR");
    if (folder == nullptr) GTEST_SKIP() << "run by the two-process test";
    StorageTestPlatform platform(folder);
    testing_support::ScopedEnv keys("XDG_CONFIG_HOME", (fs::path(folder) / "userkeys").string());
    Configuration::Initialize(folder);
    LogCapture log;
    Storage store;
    store.selectServerFolder(kServer);
    try {
        store.InitializeForUser(user(5));
    } catch (const Exception::ProfileInUseError&) {
        std::_Exit(log.count("Refused to open the profile ") == 1 ? 10 : 11);
    } catch (const std::exception&) {
        std::_Exit(12); // refused for another reason than the other process
    }
    store.Add(TaskDelete{99});
    std::_Exit(0);
}

TEST_F(StorageTest, ASecondProcessOnAProfileIsRefusedAndTheFirstLosesNothing)
{
    store.InitializeForUser(user(5));
    for (uint32_t id : {1u, 2u, 3u}) store.Add(TaskDelete{id});
    store.PopFront<TaskDelete>();
    testing_support::ChildProcess child({testing_support::selfExecutable().string(), "--gtest_filter=ProfileChild.Open"},
                                        dir / "child.out", {"KESTRION_PROFILE_CHILD_DIR=" + dir.path().string()});
    EXPECT_EQ(child.waitExit(std::chrono::seconds(30)), 10) << "refused with its log line";
    store.Add(TaskDelete{4});
    EXPECT_EQ(taskIds(reloaded<TaskDelete>()), (std::vector<uint32_t>{2, 3, 4}));

    // Once the store moved to another profile, another process opens this one.
    store.InitializeForUser(user(6));
    testing_support::ChildProcess second({testing_support::selfExecutable().string(), "--gtest_filter=ProfileChild.Open"},
                                         dir / "second.out", {"KESTRION_PROFILE_CHILD_DIR=" + dir.path().string()});
    EXPECT_EQ(second.waitExit(std::chrono::seconds(30)), 0);
    store.InitializeForUser(user(5));
    EXPECT_EQ(taskIds(store.pending<TaskDelete>()), (std::vector<uint32_t>{2, 3, 4, 99}));
}

TEST_F(StorageTest, AFailedStateSaveRestoresTheTree)
{
    store.InitializeForUser(user(5));
    store.SetState<int>("rating.prompt_count", 1);
    const std::string before = profileFile("state.json");
    syscallFaults = FaultPlan{1, FaultPlan::Action::Fail};
    EXPECT_THROW(store.SetState<int>("rating.prompt_count", 2), Exception::StorageNotSavedError);
    syscallFaults = FaultPlan{2, FaultPlan::Action::Fail};
    EXPECT_THROW(store.SetState<std::string>("last_command", "e1"), Exception::StorageNotSavedError);
    syscallFaults = FaultPlan{};
    EXPECT_EQ(store.GetState<int>("rating.prompt_count", 0), 1);
    EXPECT_EQ(store.GetState<std::string>("last_command", "none"), "none");
    EXPECT_EQ(profileFile("state.json"), before);
    store.SetState<std::string>("last_command", "e2");
    EXPECT_NE(profileFile("state.json").find("e2"), std::string::npos);
}

// The full-image queue refuses its copy: the delivered thumbnail leaves all the same (it is never posted again),
// and the copy stays queued in memory until a later save takes it.
TEST_F(StorageTest, AFailedFullImageSaveKeepsTheCopyInMemoryAndTheThumbnailLeaves)
{
    store.InitializeForUser(user(5));
    store.Add(screen(4, "", ""));
    syscallFaults = FaultPlan{1, FaultPlan::Action::Fail}; // the full-image queue's write
    bool saved = true;
    EXPECT_NO_THROW(saved = store.PopFront<ScreenData>());
    syscallFaults = FaultPlan{};
    EXPECT_FALSE(saved);
    EXPECT_TRUE(store.pending<ScreenData>().empty()) << "delivered: never sent again";
    EXPECT_EQ(store.pending<FullScreenData>().size(), 1u);
    EXPECT_FALSE(fs::exists(file(store.ServerQualifiedName("FullScreenData.xml"))));
    EXPECT_TRUE(store.SaveUnsaved());
    EXPECT_EQ(reloaded<FullScreenData>().size(), 1u);
}

// A thumbnail that cannot be removed stays behind (logged); the delivered record leaves and its full image
// is queued once.
TEST_F(StorageTest, AThumbnailThatResistsRemovalStaysButItsRecordLeaves)
{
    store.InitializeForUser(user(5));
    const std::string thumb = store.ServerQualifiedName("screens/a-thumb.jpg");
    const std::string full = store.ServerQualifiedName("screens/a.jpg");
    put(full, "image");
    put(thumb + "/inside", "x"); // a folder with content: its removal fails
    store.Add(screen(4, full, thumb));

    bool saved = false;
    EXPECT_NO_THROW(saved = store.PopFront<ScreenData>());
    EXPECT_TRUE(saved) << "every queue was saved";
    EXPECT_TRUE(store.pending<ScreenData>().empty()) << "delivered: never sent again";
    EXPECT_EQ(store.pending<FullScreenData>().size(), 1u);
    EXPECT_EQ(reloaded<FullScreenData>().size(), 1u);
    EXPECT_TRUE(fs::exists(file(thumb)));

    store.PopFront<FullScreenData>();
    EXPECT_FALSE(fs::exists(file(full)));
    EXPECT_TRUE(reloaded<FullScreenData>().empty());

    store.Add(screen(4, "", "")); // no thumbnail, no image: nothing to remove
    store.PopFront<ScreenData>();
    EXPECT_EQ(store.pending<FullScreenData>().size(), 1u);
}

// A removal that neither its log nor a whole write takes (folders hold both names): the record leaves memory all
// the same, so a delivered record is never sent again, and the next save of its queue puts the removal on disk.
TEST_F(StorageTest, ARemovalTheDiskRefusesLeavesTheQueueAndIsSavedLater)
{
    struct Case {
        const char* name;
        uint32_t user;
        std::function<bool(Storage&)> remove; // false: not saved
    };
    const Case cases[] = {
        {"pop", 5, [](Storage& s) { return s.PopFront<TaskDelete>(); }},
        {"set aside", 6,
         [](Storage& s) {
             bool saved = true;
             EXPECT_FALSE(s.SetAsideFront<TaskDelete>(&saved).empty());
             return saved;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.InitializeForUser(user(c.user));
        for (uint32_t id : {1u, 2u, 3u}) store.Add(TaskDelete{id});
        const fs::path queue = file(store.ServerQualifiedName("TaskDelete.xml"));
        const std::vector<fs::path> held{queue, queue.string() + QueueRemovalLog::Suffix()};
        for (const fs::path& taken : held) fs::remove(taken);
        for (const fs::path& folder : held) fs::create_directories(folder / "held");
        LogCapture log;
        bool saved = true;
        EXPECT_NO_THROW(saved = c.remove(store));
        EXPECT_FALSE(saved);
        EXPECT_EQ(taskIds(store.pending<TaskDelete>()), (std::vector<uint32_t>{2, 3})) << "gone from memory";
        EXPECT_EQ(log.count("Unable to save the removal from TaskDelete"), 1);
        EXPECT_FALSE(store.SaveUnsaved()) << "the disk still refuses";
        for (const fs::path& folder : held) fs::remove_all(folder);
        EXPECT_TRUE(store.SaveUnsaved());
        Storage reopened;
        reopened.selectServerFolder(kServer);
        reopened.InitializeForUser(user(c.user));
        EXPECT_EQ(taskIds(reopened.pending<TaskDelete>()), (std::vector<uint32_t>{2, 3}));
    }
}

// Records set aside whose reports never went out are bounded per queue: the newest few, none past the longest stay.
TEST_F(StorageTest, RecordsSetAsideAreBoundedByCountAndAge)
{
    store.InitializeForUser(user(5));
    const std::string folder = store.ServerQualifiedName("");
    put(folder + "TaskDelete.rejected-20250101T000000.xml", "past the longest stay");
    put(folder + "TaskComplete.rejected-20250101T000000.xml", "of another queue");
    for (uint32_t id = 1; id <= 8; ++id) store.Add(TaskDelete{id});
    const boost::posix_time::ptime start = time_from_string("2026-03-01 12:00:00");
    std::vector<std::string> aside;
    for (int i = 0; i < 7; ++i) {
        Clock::SetNow(start + boost::posix_time::seconds(i));
        aside.push_back(store.SetAsideFront<TaskDelete>());
    }
    std::set<std::string> kept; // the lock files of their writes go with them
    for (const auto& entry : fs::directory_iterator(file(folder))) {
        std::string name = entry.path().filename().string();
        if (name.rfind("TaskDelete.rejected-", 0) != 0) continue;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) name.resize(name.size() - 5);
        kept.insert(folder + name);
    }
    EXPECT_EQ(kept, std::set<std::string>(aside.begin() + 2, aside.end())) << "the five newest";
    EXPECT_TRUE(fs::exists(file(folder + "TaskComplete.rejected-20250101T000000.xml")));
}

TEST_F(StorageTest, FilesNamedByRecordsAreRemovedOnlyInsideTheDataFolder)
{
    LogCapture log(Log::INFO);
    store.InitializeForUser(user(5));
    TempDir elsewhere;
    const fs::path outside = elsewhere / "outside";
    fs::create_directories(outside);
    const std::string up = fs::relative(outside, dir.path()).string(); // "../<other folder>/outside"
    writeFile(outside / "victim", "keep");
    fs::create_symlink(outside, file("data/link"));
    put("data/attachment.bin", "sent");

    TaskNoteData note;
    for (const std::string& hostile :
         std::vector<std::string>{up + "/victim", (outside / "victim").string(), "data/../" + up + "/victim",
                                  "data/link/victim", "data\\..\\" + up + "\\victim", "C:/outside/victim"})
        note.attachments.push_back(TaskNoteAttachment{hostile, "f", ""});
    note.attachments.push_back(TaskNoteAttachment{"data/attachment.bin", "f", ""});
    note.attachments.push_back(TaskNoteAttachment{"data/already-gone.bin", "f", ""});
    store.Add(note);
    store.PopFront<TaskNoteData>();

    EXPECT_EQ(readFile(outside / "victim"), "keep");
    EXPECT_FALSE(fs::exists(file("data/attachment.bin")));
    EXPECT_TRUE(store.IsEmpty<TaskNoteData>());

    store.Add(screen(1, up + "/victim", (outside / "victim").string()));
    store.PopFront<ScreenData>();
    store.PopFront<FullScreenData>();
    EXPECT_EQ(readFile(outside / "victim"), "keep");
}

TEST_F(StorageTest, PendingActivityTimeCountsBlocksInsideTheWindow)
{
    store.InitializeForUser(user(5));
    store.Add(block(1, "2026-03-01 10:00:00", 100));
    store.Add(block(1, "2026-03-01 10:10:00", 200));
    store.Add(block(1, "2026-03-01 11:00:00", 400));
    store.Add(block(1, "2026-03-01 11:10:00", 800));
    store.Add(block(2, "2026-03-01 10:30:00", 1600));
    store.Add(block(1, "2026-03-01 10:40:00", 3200, 5, false));
    store.Add(block(1, "2026-03-01 10:50:00", 6400, 5, true));
    using boost::posix_time::seconds;
    EXPECT_EQ(
        store.PendingActivityTime(1, time_from_string("2026-03-01 10:00:00"), time_from_string("2026-03-01 11:00:00")),
        seconds(200 + 400 + 6400));
    EXPECT_EQ(store.PendingActivityTime(1, boost::posix_time::ptime(), boost::posix_time::ptime()),
              seconds(100 + 200 + 400 + 800 + 6400));
}

// ---- State ----

TEST_F(StorageTest, StateValuesConvertByTheirTextForm)
{
    store.InitializeForUser(user(5));
    struct Case {
        std::string text;
        bool asBool;
        int asInt;
        unsigned int asUnsigned;
    };
    const Case cases[] = {
        {"1", true, 1, 1},      {"0", false, 0, 0},  {"false", false, -7, 7}, {"yes", true, -7, 7},
        {" 12 ", true, 12, 12}, {"-3", true, -3, 7}, {"", true, -7, 7},       {"4294967295", true, -7, 4294967295u},
        {"12abc", true, -7, 7},
    };
    for (const Case& c : cases) {
        store.SetState<std::string>("k", c.text);
        EXPECT_EQ(store.GetState<bool>("k", true), c.asBool) << c.text;
        EXPECT_EQ(store.GetState<int>("k", -7), c.asInt) << c.text;
        EXPECT_EQ(store.GetState<unsigned int>("k", 7), c.asUnsigned) << c.text;
        EXPECT_EQ(store.GetState<std::string>("k", "d"), c.text);
    }
    EXPECT_EQ(store.GetState<int>("missing", 3), 3);
}

TEST_F(StorageTest, StateFileKeepsKeyOrderNestingAndTimes)
{
    store.InitializeForUser(user(5));
    store.SetState<unsigned int>("last-update", 1);
    store.SetState<int>("rating.prompt_count", 1);
    store.SetStateTime("tracking_since", time_from_string("2000-01-01 12:00:00.750"));
    store.SetStateTime("tracking_stopped", boost::posix_time::ptime());
    store.SetState<unsigned int>("last-update", 2);
    store.SetPrimaryDevice(true);

    boost::property_tree::ptree saved;
    std::istringstream text(profileFile("state.json"));
    boost::property_tree::read_json(text, saved);
    std::vector<std::string> keys;
    for (const auto& child : saved) keys.push_back(child.first);
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{"last-update", "rating", "tracking_since", "tracking_stopped", "is_primary_device"}));
    EXPECT_EQ(saved.get<std::string>("rating.prompt_count"), "1");
    EXPECT_EQ(saved.get<std::string>("tracking_since"), "2000-01-01T12:00:00Z");
    EXPECT_EQ(saved.get<std::string>("is_primary_device"), "true");

    const auto fallback = time_from_string("2020-01-01 00:00:00");
    EXPECT_EQ(store.GetStateTime("tracking_since", fallback), time_from_string("2000-01-01 12:00:00"));
    EXPECT_EQ(store.GetStateTime("tracking_stopped", fallback), fallback);
    store.SetState<std::string>("tracking_since", "2026-02-31T10:00:00Z");
    EXPECT_EQ(store.GetStateTime("tracking_since", fallback), fallback);

    Storage again;
    again.selectServerFolder(kServer);
    again.InitializeForUser(user(5));
    bool primary = false;
    again.IsPrimaryDevice(primary);
    EXPECT_TRUE(primary);
    EXPECT_EQ(again.GetState<unsigned int>("last-update", 0), 2u);
}

// ---- Account token and cached data ----

TEST_F(StorageTest, TokensRoundTripProtectedOnDisk)
{
    store.InitializeForUser(user(5));
    const AccountToken oauth{"oauth2_bearer", "access-secret", "refresh-secret", 946684800000000000};
    store.SaveApiToken(oauth);
    const std::string onDisk = profileFile("account.json");
    EXPECT_EQ(onDisk.find("access-secret"), std::string::npos);
    EXPECT_EQ(onDisk.find("refresh-secret"), std::string::npos);
    EXPECT_NE(onDisk.find("946684800000000000"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file(store.ServerQualifiedName("account.json")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(store.LoadApiToken(), oauth);
    EXPECT_EQ(store.LoadProfileApiToken(Storage::ProfileKey::FromUser(kServer, user(5))), oauth);

    store.SaveApiToken(AccountToken{"kr_auth", "plain", "", 0});
    EXPECT_EQ(store.LoadApiToken(), (AccountToken{"kr_auth", "plain", "", 0}));

    // Plain values of an older file are read and sealed; an odd kind or expiry reads as none and 0.
    put(store.ServerQualifiedName("account.json"),
        R"({"account":{"api_token":"old-plain","api_token_type":"basic","api_token_refresh":"","api_token_expire_time":"soon"}})");
    EXPECT_EQ(store.LoadApiToken(), (AccountToken{"", "old-plain", "", 0}));
    EXPECT_EQ(profileFile("account.json").find("old-plain"), std::string::npos);
    EXPECT_EQ(store.LoadApiToken().accessToken, "old-plain");
}

TEST_F(StorageTest, ALegacyTokenMovesOutOfTheSettingsOnce)
{
    Configuration::Set("account.api_token", std::string("legacy-token"));
    Configuration::Set("account.email", std::string("me@example.test"));
    const auto key = Storage::ProfileKey::FromUser(kServer, user(8));
    const AccountToken token = store.LoadProfileApiToken(key);
    EXPECT_EQ(token, (AccountToken{"", "legacy-token", "", 0}));
    const std::string settings = readFile(dir / "settings.json");
    EXPECT_EQ(settings.find("api_token"), std::string::npos);
    EXPECT_NE(settings.find("me@example.test"), std::string::npos);
    EXPECT_EQ(readFile(dir / (key.Directory() + "account.json")).find("legacy-token"), std::string::npos);
    EXPECT_EQ(store.LoadProfileApiToken(key), token);

    // Without a token in the settings nothing is written.
    const auto other = Storage::ProfileKey::FromUser(kServer, user(9));
    EXPECT_EQ(store.LoadProfileApiToken(other), AccountToken());
    EXPECT_FALSE(fs::exists(dir / (other.Directory() + "account.json")));
}

TEST_F(StorageTest, ADamagedAccountFileIsReportedWithoutItsContent)
{
    ReportCapture reports;
    store.InitializeForUser(user(5));
    put(store.ServerQualifiedName("account.json"), R"({"account":{"api_token":"secret-in-damaged")");
    EXPECT_EQ(store.LoadApiToken(), AccountToken());
    ASSERT_EQ(reports.sent.size(), 1u);
    EXPECT_TRUE(reports.sent[0].files.empty());
    EXPECT_NE(reports.sent[0].text.find("holds credentials: not attached"), std::string::npos);

    // The damaged settings file of the configuration store is read, never reported or moved.
    put("settings.json", "{ damaged");
    EXPECT_EQ(store.LoadProfileApiToken(Storage::ProfileKey::FromUser(kServer, user(6))), AccountToken());
    EXPECT_EQ(reports.sent.size(), 1u);
    EXPECT_EQ(readFile(dir / "settings.json"), "{ damaged");
}

TEST_F(StorageTest, CachedListsRoundTripAndFailedLoadsLeaveThemEmpty)
{
    store.InitializeForUser(user(5));
    ProjectMRU recent;
    for (unsigned int id : {9u, 3u, 7u}) recent.add(id);
    store.UpdateProjectMRU(recent);
    ProjectMRU loaded;
    ASSERT_TRUE(store.LoadProjectMRU(loaded));
    EXPECT_EQ(std::list<unsigned int>(loaded.begin(), loaded.end()), (std::list<unsigned int>{7, 3, 9}));

    LimitGroupMap groups;
    LimitPeriodMap periods;
    LimitGroup group;
    group.group_id = "g";
    groups.insert(group);
    store.UpdateLimits(groups, periods);
    fs::remove(file(store.ServerQualifiedName("LimitPeriod.xml")));
    EXPECT_FALSE(store.LoadLimits(groups, periods));
    EXPECT_TRUE(groups.empty());

    TaskMap tasks;
    EXPECT_FALSE(store.LoadTasks(tasks));
    EXPECT_TRUE(tasks.empty());
}

TEST(SafeRead, ReadsTextListsAndLeavesTheValueWhenTheChildIsMissing)
{
    boost::property_tree::ptree tree;
    std::istringstream text(R"({"config":{"features":{"core":["a","b"]}}})");
    boost::property_tree::read_json(text, tree);
    std::vector<std::string> features{"kept"};
    EXPECT_FALSE(SafeRead("config.features.beta", tree, features));
    EXPECT_EQ(features, std::vector<std::string>{"kept"});
    EXPECT_TRUE(SafeRead("config.features.core", tree, features));
    EXPECT_EQ(features, (std::vector<std::string>{"kept", "a", "b"}));
}

TEST_F(StorageTest, QueueAndStateOperationsFromSeveralThreadsKeepEveryRecord)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    constexpr int kRecords = 10;
    store.InitializeForUser(user(5));
    std::multiset<uint32_t> removedTasks;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A deadlock fails the test with every thread's stack instead of hanging it.
        testing_support::Watchdog watchdog("queue operations", std::chrono::seconds(60));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRecords; ++i) {
                    const uint32_t id = static_cast<uint32_t>(1000 * round + 100 * t + i);
                    store.Add(block(id, "2026-03-01 10:10:00", 1));
                    store.SetState<int>("thread" + std::to_string(t), 100 * round + i);
                    store.Add(TaskComplete{id});
                    // One remover, as the uploader is.
                    if (t == 0 && !store.IsEmpty<TaskComplete>()) {
                        removedTasks.insert(store.Front<TaskComplete>().task_id);
                        store.PopFront<TaskComplete>();
                    }
                    store.Add(NoteData(id, 0, time_from_string("2026-03-01 10:10:00"),
                                       time_from_string("2026-03-01 10:10:00"), "n"));
                    store.PendingCount();
                }
            });
        for (auto& thread : threads) thread.join();
    }

    // Every thread's records in every queue, on disk, the removed ones once each.
    Storage reopened;
    reopened.selectServerFolder(kServer);
    reopened.InitializeForUser(user(5));
    std::multiset<uint32_t> blocks, notes, tasks;
    for (const auto& b : reopened.pending<ActivityData>()) blocks.insert(b.project_id);
    for (const auto& n : reopened.pending<NoteData>()) notes.insert(n.project_id);
    for (const auto& c : reopened.pending<TaskComplete>()) tasks.insert(c.task_id);
    for (int round = 0; round < kRounds; ++round)
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kRecords; ++i) {
                const uint32_t id = static_cast<uint32_t>(1000 * round + 100 * t + i);
                EXPECT_EQ(blocks.count(id), 1u) << id;
                EXPECT_EQ(notes.count(id), 1u) << id;
                EXPECT_EQ(tasks.count(id) + removedTasks.count(id), 1u) << id;
            }
    EXPECT_EQ(reopened.PendingActivityTime(101, boost::posix_time::ptime(), boost::posix_time::ptime()),
              boost::posix_time::seconds(1));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(reopened.GetState<int>("thread" + std::to_string(t), -1), 100 * (kRounds - 1) + kRecords - 1) << t;
}

} // namespace
