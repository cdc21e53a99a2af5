// Power cuts at every file step of the store's workloads: each disk a cut can leave (PowerCut.h) is opened with
// the store's own start-up, which must lose no record the service never acknowledged, bring back at most the
// record in flight, find the state and the settings old or new, name no bad screenshot file and raise no false alarm.
#include "PowerCut.h"
#include "StorageTestPlatform.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/DataUtil.h"
#include "model/ScreenData.h"
#include "providers/ImageHandling.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <vector>

namespace {

using namespace Kestrion;
using storage_testing::PowerCutRecorder;
using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = boost::filesystem;

const std::string kProfileServer = "api.example.test";
const boost::posix_time::ptime kNow = boost::posix_time::time_from_string("2026-03-01 12:00:00");

UserInfo user5()
{
    UserInfo u;
    u.user_id = 5;
    return u;
}

void open(Storage& store)
{
    store.selectServerFolder(kProfileServer);
    store.InitializeForUser(user5());
}

// The ids the workload's marks name with the word ("add 3" -> 3).
std::set<uint32_t> marked(const std::vector<std::string>& marks, const std::string& word)
{
    std::set<uint32_t> ids;
    for (const std::string& mark : marks)
        if (mark.rfind(word + " ", 0) == 0) ids.insert(static_cast<uint32_t>(std::stoul(mark.substr(word.size() + 1))));
    return ids;
}

// The queue promise: every record added and not yet taken for sending is there; none whose removal finished is.
std::string checkQueue(const std::vector<uint32_t>& found, const std::vector<std::string>& marks,
                       const std::set<uint32_t>& seeded)
{
    std::set<uint32_t> required = seeded;
    for (uint32_t id : marked(marks, "added")) required.insert(id);
    for (uint32_t id : marked(marks, "pop")) required.erase(id);
    const std::set<uint32_t> popped = marked(marks, "popped");
    for (uint32_t id : required)
        if (std::find(found.begin(), found.end(), id) == found.end()) return "lost record " + std::to_string(id);
    for (uint32_t id : found)
        if (popped.count(id) != 0) return "record " + std::to_string(id) + " came back after its removal";
    if (!std::is_sorted(found.begin(), found.end())) return "records out of order";
    return "";
}

// Takes the oldest task deletion off its queue as the uploader does after its delivery, between the marks "pop N"
// and "popped N".
void sendFront(Storage& store, PowerCutRecorder& recorder)
{
    const uint32_t id = store.Front<TaskDelete>().task_id;
    recorder.mark("pop " + std::to_string(id));
    store.PopFront<TaskDelete>();
    recorder.mark("popped " + std::to_string(id));
}

// A value saved 1, 2, … between the marks "set N" and "saved N" (0 before): the one found is the last saved or
// the one being saved.
std::string checkOldOrNew(const std::string& what, int found, const std::vector<std::string>& marks)
{
    const std::set<uint32_t> saved = marked(marks, "saved");
    const std::set<uint32_t> set = marked(marks, "set");
    const int old = saved.empty() ? 0 : static_cast<int>(*saved.rbegin());
    const int next = set.empty() ? 0 : static_cast<int>(*set.rbegin());
    if (found == old || found == next) return "";
    return what + " " + std::to_string(found) + ", neither " + std::to_string(old) + " nor " + std::to_string(next);
}

class StoragePowerCut : public ::testing::Test {
protected:
    StoragePowerCut() : keys("XDG_CONFIG_HOME", (dir / "userkeys").string()), platform(dir.path())
    {
        Configuration::Initialize(dir.path());
        Clock::SetNow(kNow);
    }
    ~StoragePowerCut() override
    {
        storage_testing::diskFull = false;
        storage_testing::fullFolder.clear();
        storage_testing::faultFolder.clear();
    }

    // The storage root: the profile below "data/", the screenshots below "screens/".
    fs::path root() const { return dir.path(); }
    std::vector<uint32_t> queued(Storage& store)
    {
        std::vector<uint32_t> ids;
        for (const TaskDelete& record : store.pending<TaskDelete>()) ids.push_back(record.task_id);
        return ids;
    }
    // Records the workload, then opens every disk a cut can leave and checks it; the figures go to the output.
    void cutEverywhere(const char* name, const std::function<void(PowerCutRecorder&)>& workload,
                       const std::function<std::string(const PowerCutRecorder::Disk&)>& check)
    {
        PowerCutRecorder recorder(root());
        workload(recorder);
        recorder.stop();
        const std::vector<PowerCutRecorder::Disk> disks = recorder.disks();
        std::size_t violations = 0;
        for (const PowerCutRecorder::Disk& disk : disks) {
            recorder.restore(disk);
            LogCapture log;
            std::string problem = check(disk);
            if (problem.empty() && LogCapture::count("Ignored the removal log") > 0)
                problem = "false alarm: " + LogCapture::find("Ignored the removal log");
            if (problem.empty()) continue;
            if (violations++ < 3) ADD_FAILURE() << name << ", cut after call " << disk.cut << ": " << problem;
        }
        std::cout << "[ power cut ] " << name << ": " << disks.size() << " disks, " << violations << " violations"
                  << std::endl;
        EXPECT_EQ(violations, 0u) << name;
        EXPECT_GT(disks.size(), 1u) << name << ": the recorder saw the workload";
    }

    TempDir dir;
    ScopedEnv keys;
    storage_testing::StorageTestPlatform platform;
};

// Adds and sends from a queue with removals logged, and the rewrite once the queue empties.
TEST_F(StoragePowerCut, QueueAddsAndRemovals)
{
    {
        Storage store;
        open(store);
        store.Add(TaskDelete{1});
        store.Add(TaskDelete{2});
    }
    cutEverywhere(
        "queue",
        [&](PowerCutRecorder& recorder) {
            Storage store;
            open(store);
            const auto add = [&](uint32_t id) {
                store.Add(TaskDelete{id});
                recorder.mark("added " + std::to_string(id));
            };
            const auto send = [&] { sendFront(store, recorder); };
            for (uint32_t id = 3; id <= 6; ++id) add(id);
            for (int i = 0; i < 3; ++i) send();
            add(7);
            while (!store.IsEmpty<TaskDelete>()) send();
            add(8);
        },
        [&](const PowerCutRecorder::Disk& disk) {
            Storage store;
            open(store);
            return checkQueue(queued(store), disk.marks, {1, 2});
        });
}

// Adds the disk refuses, taken by the state's saves; removals of those records and of the file's own logged in the
// room the removal log keeps, then the disk's room back and the tail written into the file: a start finds every
// record the state or the file took and not yet removed, and none that was.
TEST_F(StoragePowerCut, QueueTailsInTheState)
{
    {
        Storage store;
        open(store);
        store.Add(TaskDelete{1});
        store.Add(TaskDelete{2});
    }
    cutEverywhere(
        "queue tails",
        [&](PowerCutRecorder& recorder) {
            LogCapture log;
            Storage store;
            open(store);
            storage_testing::fullFolder =
                (fs::absolute(root()) / store.ServerQualifiedName("TaskDelete.xml")).string();
            storage_testing::diskFull = true;
            const auto refusedAdd = [&](uint32_t id) {
                store.Add(TaskDelete{id});
                store.SetStatesKept({{"last_command", std::to_string(id)}}); // the state takes it
                recorder.mark("added " + std::to_string(id));
            };
            const auto send = [&] { sendFront(store, recorder); };
            refusedAdd(3);
            refusedAdd(4);
            for (int i = 0; i < 3; ++i) send();
            refusedAdd(5);
            EXPECT_EQ(log.count("Unable to save TaskDelete: the new record stays queued and is saved with the next "
                                "change"),
                      3)
                << "the disk refused the adds";
            storage_testing::diskFull = false;
            store.SaveUnsaved();
            send();
            send();
            storage_testing::fullFolder.clear();
        },
        [&](const PowerCutRecorder::Disk& disk) {
            Storage store;
            open(store);
            return checkQueue(queued(store), disk.marks, {1, 2});
        });
    EXPECT_TRUE(storage_testing::fullFolder.empty());
}

// The key-value state: a start finds the last value saved, or the one being saved.
TEST_F(StoragePowerCut, StateFile)
{
    {
        Storage store;
        open(store);
    }
    cutEverywhere(
        "state",
        [&](PowerCutRecorder& recorder) {
            Storage store;
            open(store);
            for (int value = 1; value <= 5; ++value) {
                recorder.mark("set " + std::to_string(value));
                store.SetState<int>("counter", value);
                recorder.mark("saved " + std::to_string(value));
            }
        },
        [&](const PowerCutRecorder::Disk& disk) {
            Storage store;
            open(store);
            return checkOldOrNew("state", store.GetState<int>("counter", 0), disk.marks);
        });
}

// The user's settings as the configuration store saves them: a start finds the last value saved, or the one being
// saved, and keeps no damaged file aside.
TEST_F(StoragePowerCut, Settings)
{
    const fs::path file = root() / "settings.json";
    const auto load = [&](Configuration::ConfigStore& store) {
        store.SetFilePath(file);
        store.LoadConfig();
    };
    {
        Configuration::ConfigStore store;
        load(store);
        Configuration::ConfigUpdate(store).Set("client.counter", 0).Commit();
    }
    cutEverywhere(
        "settings",
        [&](PowerCutRecorder& recorder) {
            Configuration::ConfigStore store;
            load(store);
            for (int value = 1; value <= 5; ++value) {
                recorder.mark("set " + std::to_string(value));
                Configuration::ConfigUpdate(store).Set("client.counter", value).Commit();
                recorder.mark("saved " + std::to_string(value));
            }
        },
        [&](const PowerCutRecorder::Disk& disk) {
            Configuration::ConfigStore store;
            load(store);
            if (fs::exists(root() / "settings.json.corrupt"))
                return std::string("the settings were kept aside as damaged");
            return checkOldOrNew("settings", store.Get<int>("client.counter", -1), disk.marks);
        });
}

// Screenshots as the capture writes them (both files, then the record): a durable record names whole files.
TEST_F(StoragePowerCut, Screenshots)
{
    {
        Storage store;
        open(store);
    }
    std::vector<unsigned char> pixels(16 * 8 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    const ImageHandling::ImageData image{pixels.data(), 16, 8, 16 * 3, 11, false};
    cutEverywhere(
        "screenshots",
        [&](PowerCutRecorder& recorder) {
            Storage store;
            open(store);
            for (uint32_t n = 1; n <= 2; ++n) {
                const std::string base = "screens/shot-" + std::to_string(n);
                ImageHandling::Image picture(image);
                const std::string full = picture.encodeJpeg(90);
                ASSERT_FALSE(ImageHandling::Image::writeFile(platform.GetStoragePath(base + ".jpg").wstring(), full));
                picture.resize(-50, -50);
                const std::string thumb = picture.encodeJpeg(90);
                ASSERT_FALSE(
                    ImageHandling::Image::writeFile(platform.GetStoragePath(base + "-thumb.jpg").wstring(), thumb));
                ScreenData record(7, kNow, kNow, base + ".jpg", base + "-thumb.jpg", ScreenInfo{},
                                  Utility::Sha1Hex(full), Utility::Sha1Hex(thumb));
                record.key = std::to_string(n);
                store.Add(record);
                recorder.mark("added " + std::to_string(n));
            }
        },
        [&](const PowerCutRecorder::Disk& disk) {
            Storage store;
            open(store);
            std::vector<uint32_t> keys;
            for (const ScreenData& record : store.pending<ScreenData>()) {
                keys.push_back(static_cast<uint32_t>(std::stoul(record.key)));
                for (const auto& [file, sha] : {std::pair(record.filename, record.sha1_origin),
                                                std::pair(record.thumbfilename, record.sha1_thumb)}) {
                    const auto found = disk.files.find(file);
                    if (found == disk.files.end()) return "record " + record.key + " names the missing " + file;
                    if (found->second.empty()) return "record " + record.key + " names the empty " + file;
                    if (Utility::Sha1Hex(found->second) != sha)
                        return "record " + record.key + " names the torn " + file;
                }
            }
            return checkQueue(keys, disk.marks, {});
        });
}

// A first run creates the server and profile folders: a record saved in them survives with them.
TEST_F(StoragePowerCut, FirstRunCreatesItsProfile)
{
    cutEverywhere(
        "first run",
        [&](PowerCutRecorder& recorder) {
            Storage store;
            open(store);
            store.Add(TaskDelete{1});
            recorder.mark("added 1");
            store.Add(TaskDelete{2});
            recorder.mark("added 2");
        },
        [&](const PowerCutRecorder::Disk& disk) {
            Storage store;
            open(store);
            return checkQueue(queued(store), disk.marks, {});
        });
}

} // namespace
