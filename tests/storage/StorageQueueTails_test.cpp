// The records a queue's file lacks (its tail), carried by the saves of the state: a new start loads them behind
// the file's own and drops what either the removal log or the state says was removed; tracked seconds the room
// had no place for are announced discarded unless delivered; a queue waits while the state still carries records
// its file holds now; a damaged entry is ignored.
#include "StorageTestPlatform.h"
#include "SyscallFaults.h"
#include "common/LogCapture.h"
#include "common/MainThread.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "settings/Configuration.h"
#include "storage/QueueRemovalLog.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace Kestrion;
using storage_testing::FaultPlan;
using storage_testing::syscallFaults;
using testing_support::LogCapture;
namespace fs = boost::filesystem;

namespace {

const std::string kTailServer = "api.example.test";
const boost::posix_time::ptime kDay = boost::posix_time::time_from_string("2026-03-01 08:00:00");

UserInfo tailUser()
{
    UserInfo u;
    u.user_id = 5;
    return u;
}

ActivityData block(int minute, uint16_t seconds)
{
    return ActivityData(7, 0, 0, false, boost::posix_time::ptime(), kDay + boost::posix_time::minutes(minute),
                        Activity::Reading{seconds});
}

class StorageQueueTails : public ::testing::Test {
protected:
    StorageQueueTails() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        Configuration::Initialize(dir.path());
        Clock::SetNow(kDay);
        open(store);
        storage_testing::faultFolder = profile().string();
    }
    ~StorageQueueTails() override
    {
        syscallFaults = FaultPlan{};
        storage_testing::diskFull = false;
        storage_testing::fullFolder.clear();
        storage_testing::faultFolder.clear();
    }
    static void open(Storage& s)
    {
        s.selectServerFolder(kTailServer);
        s.InitializeForUser(tailUser());
    }
    fs::path profile() const { return dir / Storage::ProfileKey::FromUser(kTailServer, tailUser()).Directory(); }
    void fill(const std::string& below = "")
    {
        storage_testing::faultFolder = (profile() / below).string();
        storage_testing::diskFull = true;
    }
    void heal()
    {
        storage_testing::diskFull = false;
        storage_testing::faultFolder = profile().string();
    }
    std::vector<uint32_t> deletes(Storage& s)
    {
        std::vector<uint32_t> ids;
        for (const TaskDelete& record : s.pending<TaskDelete>()) ids.push_back(record.task_id);
        return ids;
    }
    // What a new start of the store finds, on a healthy disk.
    std::vector<uint32_t> restartedDeletes()
    {
        heal();
        Storage reopened;
        open(reopened);
        return deletes(reopened);
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv keys;
    storage_testing::StorageTestPlatform platform;
    Storage store;
};

// Records in the file, then records the full disk refused, carried by the stop's save over the reserve; pops of
// both kinds, counted by the removal log in its own room. A start loads what is left, in order, once.
TEST_F(StorageQueueTails, ATailTheStateTookIsLoadedBehindTheFileAndEachRemovalCounts)
{
    for (const int pops : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(pops);
        fs::remove_all(dir / "data");
        {
            Storage s;
            open(s);
            s.Add(TaskDelete{1});
            s.Add(TaskDelete{2});
            fill();
            s.Add(TaskDelete{3});
            s.Add(TaskDelete{4});
            EXPECT_EQ(s.UnsavedRecordCount(), 2u);
            ASSERT_TRUE(s.SetStatesKept({{"tracking_since", ""}}, true)) << "over the reserve";
            EXPECT_EQ(s.UnsavedRecordCount(), 0u) << "the state took them";
            for (int i = 0; i < pops; ++i) {
                EXPECT_EQ(s.FrontHoldOf<TaskDelete>(), Storage::FrontHold::None);
                EXPECT_TRUE(s.PopFront<TaskDelete>());
            }
        }
        const std::vector<uint32_t> all{1, 2, 3, 4};
        EXPECT_EQ(restartedDeletes(), std::vector<uint32_t>(all.begin() + pops, all.end()));
        Storage again;
        open(again);
        EXPECT_EQ(deletes(again), std::vector<uint32_t>(all.begin() + pops, all.end())) << "and so the start after";
    }
}

// What the disk lacks at an exit, in detail: a record the state carries is not lost; one added after the state's
// last save is, by its queue; the end of the tracked time on disk is that of the newest block the disk holds, or
// that left the queue after its upload.
TEST_F(StorageQueueTails, WhatOnlyMemoryHoldsLeavesOutWhatTheStateCarries)
{
    const auto end = [](int minute, int seconds) {
        return kDay + boost::posix_time::minutes(minute) + boost::posix_time::seconds(seconds);
    };
    store.Add(block(0, 60));
    fill();
    store.Add(block(1, 30));
    store.Add(TaskDelete{1});
    ASSERT_TRUE(store.SetStatesKept({{"tracking_since", ""}}, true)) << "over the reserve";
    Storage::MemoryOnly memoryOnly = store.MemoryOnlyRecords();
    EXPECT_TRUE(memoryOnly.records.empty()) << "the state carries both";
    EXPECT_EQ(memoryOnly.trackedOnDiskUntil, end(1, 30));

    store.Add(block(2, 40));
    store.Add(TaskDelete{2});
    memoryOnly = store.MemoryOnlyRecords();
    EXPECT_EQ(memoryOnly.records, (std::map<std::string, std::size_t>{{"ActivityData", 1}, {"TaskDelete", 1}}));
    EXPECT_EQ(memoryOnly.countedSeconds, 0);
    EXPECT_EQ(memoryOnly.trackedOnDiskUntil, end(1, 30)) << "the newest block is in memory only";

    // Delivered, the oldest blocks leave; the end of what the service took stays where the next start counts to.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(store.FrontHoldOf<ActivityData>(), Storage::FrontHold::None) << i;
        store.PopFront<ActivityData>();
    }
    memoryOnly = store.MemoryOnlyRecords();
    EXPECT_EQ(memoryOnly.records.at("ActivityData"), 1u);
    EXPECT_EQ(memoryOnly.trackedOnDiskUntil, end(1, 30));
}

// A removal whose log and whole write the disk refuses (EIO) is counted by the state's next save: the next
// start does not send the record again.
TEST_F(StorageQueueTails, ARemovalTheLogMissesIsCountedByTheState)
{
    for (uint32_t id : {1u, 2u, 3u}) store.Add(TaskDelete{id});
    storage_testing::faultFolder = (profile() / "TaskDelete.xml").string(); // the file, its temporaries, its log
    syscallFaults = FaultPlan{1, FaultPlan::Action::FailOnward, EIO};
    EXPECT_FALSE(store.PopFront<TaskDelete>());
    EXPECT_EQ(store.FrontHoldOf<TaskDelete>(), Storage::FrontHold::RemovalUnsaved);
    EXPECT_FALSE(store.SaveUnsaved()) << "the queue's file still refuses";
    syscallFaults = FaultPlan{};
    EXPECT_EQ(restartedDeletes(), (std::vector<uint32_t>{2, 3}));
}

// A tail of tracked time larger than the room the state may take: the oldest blocks are carried, the seconds of
// the rest counted. Of those, the next start announces the ones not delivered, once.
TEST_F(StorageQueueTails, TrackedSecondsWithoutRoomAreAnnouncedUnlessDelivered)
{
    constexpr int kBlocks = 300;
    fill();
    for (int i = 0; i < kBlocks; ++i) store.Add(block(i, static_cast<uint16_t>(10 + i % 7)));
    ASSERT_TRUE(store.SetStatesKept({{"tracking_since", ""}}, true));
    const std::size_t lost = store.UnsavedRecordCount();
    ASSERT_GT(lost, 0u) << "more than the room takes";
    {
        // The seconds the state counts are those the next start announces unless delivered.
        long counted = 0;
        for (int i = kBlocks - static_cast<int>(lost); i < kBlocks; ++i) counted += 10 + i % 7;
        EXPECT_EQ(store.MemoryOnlyRecords().countedSeconds, counted);
    }
    ASSERT_LT(lost, std::size_t(kBlocks)) << "some carried";
    const std::size_t carried = kBlocks - lost;
    // Delivered: all the carried ones and two of the counted ones.
    for (std::size_t i = 0; i < carried + 2; ++i) {
        ASSERT_EQ(store.FrontHoldOf<ActivityData>(), Storage::FrontHold::None) << i;
        store.PopFront<ActivityData>();
    }
    long undelivered = 0;
    for (int i = static_cast<int>(carried) + 2; i < kBlocks; ++i) undelivered += 10 + i % 7;

    std::atomic<long> announced{0};
    std::atomic<int> reason{-1};
    const auto unsubscribe = TimeDiscarded.subscribe([&](const boost::posix_time::time_duration& d, NotificationSource r) {
        announced += d.total_seconds();
        reason = static_cast<int>(r);
    });
    heal();
    {
        LogCapture log;
        Storage reopened;
        open(reopened);
        EXPECT_TRUE(reopened.IsEmpty<ActivityData>()) << "the carried ones were delivered";
        EXPECT_EQ(log.countContaining(std::to_string(undelivered) + " s of tracked time"), 1);
    }
    testing_support::drainNotifications();
    EXPECT_EQ(announced.load(), undelivered);
    EXPECT_EQ(reason.load(), static_cast<int>(NotificationSource::SHUTDOWN));
    {
        Storage again;
        open(again);
    }
    testing_support::drainNotifications();
    EXPECT_EQ(announced.load(), undelivered) << "announced once";
    unsubscribe();
}

// The state on disk still carries a record that the queue's file holds now (the disk let the queue be written
// but not the state): the queue waits, or a start could load the record twice (here, where its file went back
// to the very bytes the state's entry follows, and the record would come back after its upload).
TEST_F(StorageQueueTails, AQueueWaitsWhileTheStateCarriesRecordsItsFileHoldsNow)
{
    store.Add(TaskDelete{9});
    store.PopFront<TaskDelete>(); // the file is the empty list, with its log
    fill();
    store.Add(TaskDelete{1});
    ASSERT_TRUE(store.SetStatesKept({{"tracking_since", ""}}, true));
    fill("state."); // room again for the queue, none for the state or a reserve
    EXPECT_FALSE(store.SaveUnsaved());
    EXPECT_EQ(store.UnsavedRecordCount(), 0u) << "in its file now";
    EXPECT_EQ(store.FrontHoldOf<TaskDelete>(), Storage::FrontHold::StateUnsaved);
    heal();
    EXPECT_TRUE(store.SaveUnsaved());
    ASSERT_EQ(store.FrontHoldOf<TaskDelete>(), Storage::FrontHold::None);
    EXPECT_TRUE(store.PopFront<TaskDelete>());
    EXPECT_TRUE(restartedDeletes().empty());
}

// The drained tail of a file its rewrite could not replace: the state saved meanwhile keeps counting the removals
// past the file's records, or a start would not believe the log (and send the file's records again).
TEST_F(StorageQueueTails, RemovalsPastTheFileStayCountedOnceTheTailIsGone)
{
    store.Add(TaskDelete{1});
    fill();
    store.Add(TaskDelete{2});
    ASSERT_TRUE(store.SetStatesKept({{"tracking_since", ""}}, true));
    EXPECT_TRUE(store.PopFront<TaskDelete>());
    EXPECT_TRUE(store.PopFront<TaskDelete>()); // the file's rewrite fails: the log counts both
    fill("TaskDelete.xml");
    EXPECT_TRUE(store.SetStatesKept({{"last_command", "a"}}, false)) << "the state has room now";
    LogCapture log;
    EXPECT_TRUE(restartedDeletes().empty());
    EXPECT_EQ(log.count("Ignored the removal log"), 0);
}

// Adds the full disk refuses from several threads, saves of the state from another, one remover (as the uploader
// is) that pops only what may go, and retries of what memory holds, at once in rounds: a start on the disk as it
// is then finds every record the state took or the file holds, once, and none that was removed.
TEST_F(StorageQueueTails, TailsFromSeveralThreadsAtOnceKeepEveryRecordOnce)
{
    constexpr int kWriters = 3;
    constexpr int kRounds = 3;
    constexpr int kRecords = 8;
    const auto note = [](uint32_t id) { return NoteData(id, 0, kDay, kDay, "n"); };
    store.Add(note(1)); // the queue's file and its log, before the disk fills
    store.PopFront<NoteData>();
    storage_testing::fullFolder = (profile() / "NoteData.xml").string();
    storage_testing::diskFull = true;
    std::set<uint32_t> removed;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        testing_support::Watchdog watchdog("queue tails", std::chrono::seconds(60));
        std::atomic<int> writing{kWriters};
        std::vector<std::thread> threads;
        for (int t = 0; t < kWriters; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRecords; ++i) store.Add(note(static_cast<uint32_t>(1000 * round + 100 * t + i)));
                --writing;
            });
        threads.emplace_back([&] {
            for (int i = 0; writing > 0 || i < kRecords; ++i)
                store.SetStatesKept({{"last_command", std::to_string(round * 100 + i)}});
        });
        threads.emplace_back([&] {
            while (writing > 0) store.SaveUnsaved();
        });
        // What the exit would call lost, asked meanwhile: never more records than were added.
        threads.emplace_back([&] {
            while (writing > 0) {
                const Storage::MemoryOnly memoryOnly = store.MemoryOnlyRecords();
                const auto notes = memoryOnly.records.find("NoteData");
                if (notes != memoryOnly.records.end()) {
                    EXPECT_LE(notes->second, std::size_t(kWriters * kRecords * kRounds));
                }
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRecords; ++i) {
                if (store.IsEmpty<NoteData>() || store.FrontHoldOf<NoteData>() != Storage::FrontHold::None) continue;
                removed.insert(store.Front<NoteData>().project_id);
                store.PopFront<NoteData>();
            }
        });
        for (auto& thread : threads) thread.join();
    }
    ASSERT_TRUE(store.SetStatesKept({{"last_command", "end"}})) << "the last save takes every record";
    EXPECT_TRUE(store.MemoryOnlyRecords().records.empty()) << "none left in memory only";
    std::multiset<uint32_t> found;
    {
        Storage reopened;
        open(reopened);
        for (const NoteData& n : reopened.pending<NoteData>()) found.insert(n.project_id);
    }
    storage_testing::diskFull = false;
    storage_testing::fullFolder.clear();
    for (int round = 0; round < kRounds; ++round)
        for (int t = 0; t < kWriters; ++t)
            for (int i = 0; i < kRecords; ++i) {
                const uint32_t id = static_cast<uint32_t>(1000 * round + 100 * t + i);
                EXPECT_EQ(found.count(id) + removed.count(id), 1u) << id;
            }
}

// Entries of the state that are not whole are ignored, with an error, and every record of the file stays; the
// numbers and lists they hold are bounded before use.
TEST_F(StorageQueueTails, ADamagedEntryIsIgnored)
{
    for (uint32_t id : {1u, 2u}) store.Add(TaskDelete{id});
    const std::string digest = QueueRemovalLog::Digest(testing_support::readFile(profile() / "TaskDelete.xml"));
    struct Case {
        const char* name;
        const char* removed;
        const char* from;
        const char* records;
        const char* untold;
    };
    const Case cases[] = {
        {"a count past its bound", "99999999999999999999", "2", "", ""},
        {"a count that is no number", "1x", "2", "", ""},
        {"a first place before the file's end", "1", "1", "", ""},
        {"seconds past a block's count", "1", "2", "", "65536"},
        {"seconds that are no list", "1", "2", "", "5,,6"},
        {"records that are no archive", "1", "2", "<boost_serialization>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::property_tree::ptree state;
        boost::property_tree::ptree entry;
        entry.put("after", digest);
        entry.put("removed", c.removed);
        entry.put("from", c.from);
        if (*c.records) entry.put("records", c.records);
        if (*c.untold) entry.put("untold", c.untold);
        boost::property_tree::ptree tails;
        tails.put_child("TaskDelete", entry);
        state.put_child("queue_tails", tails);
        boost::property_tree::write_json((profile() / "state.json").string(), state);
        LogCapture log;
        Storage reopened;
        open(reopened);
        EXPECT_EQ(deletes(reopened), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(log.countContaining("Ignored what the state kept of TaskDelete: damaged"), 1);
        EXPECT_EQ(reopened.DroppedTails(), std::vector<std::string>{"TaskDelete"}) << "named for the host";
    }
}

} // namespace
