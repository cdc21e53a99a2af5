// Storage::Save and Storage::Load: replacing through the file seam, recovery of a leftover side file, damaged files
// reported and set aside, and a save interrupted at every step.
#include "StorageTestPlatform.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "model/ActivityData.h"
#include "storage/Storage.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <list>

namespace {

using namespace Kestrion;
using storage_testing::FaultPlan;
using storage_testing::ReportCapture;
using storage_testing::StorageTestPlatform;
using storage_testing::syscallFaults;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = boost::filesystem;
using Activities = std::list<ActivityData>;

const std::string kRoot = "data/server/profile/";
const std::string kName = "ActivityData";
const std::string kPath = kRoot + kName + ".xml";

Activities activities(uint32_t first, int count)
{
    Activities list;
    const auto start = boost::posix_time::time_from_string("2026-01-01 08:00:00");
    for (int i = 0; i < count; ++i)
        list.emplace_back(first + i, i % 3, start + boost::posix_time::minutes(10 * i),
                          Activity::Reading{600, uint16_t(i), uint16_t(2 * i), uint16_t(3 * i), 0x1u});
    return list;
}

std::vector<uint32_t> projects(const Activities& list)
{
    std::vector<uint32_t> ids;
    for (const auto& a : list) ids.push_back(a.project_id);
    return ids;
}

class StorageFilesTest : public ::testing::Test {
protected:
    StorageFilesTest() : platform(dir.path()) { storage_testing::faultFolder = (dir / "data").string(); }
    ~StorageFilesTest() override
    {
        syscallFaults = FaultPlan{};
        storage_testing::faultFolder.clear();
    }

    fs::path file(const std::string& storageName) const { return dir / storageName; }
    bool exists(const std::string& storageName) const { return fs::exists(file(storageName)); }
    std::string content(const std::string& storageName) const { return readFile(file(storageName)); }
    void put(const std::string& storageName, const std::string& text)
    {
        fs::create_directories(file(storageName).parent_path());
        writeFile(file(storageName), text);
    }
    // The document Save writes for the list.
    std::string document(const Activities& list)
    {
        EXPECT_TRUE(Storage::Save(kRoot, list, "scratch"));
        std::string text = content(kRoot + "scratch.xml");
        fs::remove(file(kRoot + "scratch.xml"));
        return text;
    }
    std::vector<std::string> corruptFiles() const
    {
        std::vector<std::string> names;
        if (!fs::exists(dir / kRoot)) return names;
        for (const auto& entry : fs::directory_iterator(dir / kRoot))
            if (entry.path().extension() == ".corrupt") names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir;
    StorageTestPlatform platform;
    ReportCapture reports;
    LogCapture log{Log::DEBUG};
};

TEST_F(StorageFilesTest, SaveReplacesTheFileOwnerOnlyAndLoadReadsItBack)
{
    ASSERT_TRUE(Storage::Save(kRoot, activities(1, 3), kName));
    EXPECT_TRUE(exists(kPath));
    EXPECT_FALSE(exists(kPath + ".new"));
    EXPECT_EQ(LogCapture::count(kPath + " wrote "), 1);
    EXPECT_EQ(fs::status(file(kPath)).permissions(), fs::owner_read | fs::owner_write);
    ASSERT_TRUE(Storage::Save(kRoot, activities(7, 2), kName));

    Activities back = activities(99, 5);
    EXPECT_TRUE(Storage::Load(kRoot, back, kName));
    EXPECT_EQ(projects(back), (std::vector<uint32_t>{7, 8}));
    EXPECT_TRUE(LogCapture::has("Read : " + kPath));
    EXPECT_TRUE(reports.sent.empty());
}

TEST_F(StorageFilesTest, AnEmptyRootDisablesBoth)
{
    Activities list = activities(1, 2);
    EXPECT_FALSE(Storage::Save("", list, kName));
    EXPECT_TRUE(LogCapture::has("Save disabled: " + kName));
    EXPECT_TRUE(Storage::Load("", list, kName));
    EXPECT_TRUE(LogCapture::has("Load disabled: " + kName));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "data"));
}

// What is on disk before Load, and what Load must make of it.
enum class Kind { None, Empty, Good, Unsigned, Mismatch, Cut };

struct LoadCase {
    const char* name;
    Kind side;
    Kind main;
    bool result;
    std::vector<uint32_t> value;
    std::string reportText; // "" when nothing is sent
    int classification;
    std::vector<std::string> attached;
    bool sideAfter;
    bool mainAfter;
    std::vector<std::string> logged;
};

TEST_F(StorageFilesTest, LoadTurnsEveryStateOfTheTwoFilesIntoOneOutcome)
{
    const Activities oldList = activities(1, 2); // the main file's list
    const Activities newList = activities(5, 3); // the side file's list
    auto make = [&](Kind kind, const Activities& list) -> std::string {
        const std::string good = document(list);
        switch (kind) {
        case Kind::Empty: return "";
        case Kind::Good: return good;
        case Kind::Unsigned: return good.substr(0, good.find("<sha1>")) + "</boost_serialization>\n";
        case Kind::Mismatch: {
            std::string changed = good;
            const std::string from = "<project_id>" + std::to_string(list.front().project_id) + "<";
            return changed.replace(changed.find(from), from.size(), "<project_id>4242<");
        }
        case Kind::Cut: return good.substr(0, good.size() / 2);
        case Kind::None: break;
        }
        return "";
    };
    const std::string side = kPath + ".new";
    const std::string promoted = "Crash occured after write of ActivityData but before rename\n";
    const std::vector<uint32_t> none, oldIds{1, 2}, newIds{5, 6, 7};
    const LoadCase cases[] = {
        {"nothing",
         Kind::None,
         Kind::None,
         false,
         none,
         "",
         0,
         {},
         false,
         false,
         {"No storage file found for " + kName}},
        {"empty main file",
         Kind::None,
         Kind::Empty,
         false,
         none,
         "",
         0,
         {},
         false,
         true,
         {"No storage file found for " + kName}},
        {"empty side file", Kind::Empty, Kind::Good, true, oldIds, "", 0, {}, true, true, {}},
        {"good side file wins",
         Kind::Good,
         Kind::Good,
         true,
         newIds,
         promoted,
         0,
         {},
         false,
         true,
         {"Crash occured after write of ActivityData but before rename"}},
        {"side file alone", Kind::Good, Kind::None, true, newIds, promoted, 0, {}, false, true, {}},
        {"unsigned side file",
         Kind::Unsigned,
         Kind::Good,
         true,
         newIds,
         promoted,
         0,
         {},
         false,
         true,
         {"(SIGNATURE_MISSING) Loading file '" + side + "'"}},
        {"cut side file",
         Kind::Cut,
         Kind::Good,
         true,
         oldIds,
         "Crash occured during write of ActivityData and .new was corrupt\n",
         0,
         {"ActivityData.xml.new"},
         false,
         true,
         {"Error loading cache file : " + side}},
        {"tampered side file",
         Kind::Mismatch,
         Kind::Good,
         true,
         oldIds,
         "Signature mismatch: [" + side + "]\n",
         6,
         {"ActivityData.xml.new"},
         false,
         true,
         {"(SIGNATURE_MISMATCH) Loading file '" + side + "'"}},
        {"tampered main file",
         Kind::None,
         Kind::Mismatch,
         false,
         none,
         "Signature mismatch: [" + kPath + "]\n",
         6,
         {"ActivityData.xml"},
         false,
         false,
         {"(SIGNATURE_MISMATCH) Loading file '" + kPath + "'"}},
        {"unsigned main file",
         Kind::None,
         Kind::Unsigned,
         true,
         oldIds,
         "",
         0,
         {},
         false,
         true,
         {"(SIGNATURE_MISSING) Loading file '" + kPath + "'"}},
        {"cut main file",
         Kind::None,
         Kind::Cut,
         false,
         none,
         "Error loading cache file : " + kPath + "\n",
         0,
         {"ActivityData.xml"},
         false,
         false,
         {"Error loading cache file : " + kPath}},
        {"both bad",
         Kind::Cut,
         Kind::Mismatch,
         false,
         none,
         "Crash occured during write of ActivityData and .new was corrupt\nSignature mismatch: [" + kPath + "]\n",
         6,
         {"ActivityData.xml.new", "ActivityData.xml"},
         false,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "data");
        reports.sent.clear();
        if (c.side != Kind::None) put(side, make(c.side, newList));
        if (c.main != Kind::None) put(kPath, make(c.main, oldList));
        const std::string sideBefore = exists(side) ? content(side) : "";
        LogCapture::clear();

        Activities value = activities(100, 1);
        EXPECT_EQ(Storage::Load(kRoot, value, kName), c.result);
        EXPECT_EQ(projects(value), c.value);
        if (c.reportText.empty()) {
            EXPECT_TRUE(reports.sent.empty());
        } else {
            ASSERT_EQ(reports.sent.size(), 1u);
            EXPECT_EQ(reports.sent[0].text, c.reportText);
            EXPECT_EQ(reports.sent[0].classification, c.classification);
            std::vector<std::string> attached;
            for (const auto& f : reports.sent[0].files) attached.push_back(f.first);
            EXPECT_EQ(attached, c.attached);
            if (!attached.empty() && attached[0] == "ActivityData.xml.new") {
                EXPECT_EQ(reports.sent[0].files[0].second, sideBefore);
            }
        }
        EXPECT_EQ(exists(side), c.sideAfter);
        EXPECT_EQ(exists(kPath), c.mainAfter);
        if (c.value == newIds) { // promoted: the side file became the main file
            EXPECT_EQ(content(kPath), sideBefore);
        }
        EXPECT_TRUE(corruptFiles().empty()); // delivered reports: nothing kept aside
        for (const auto& line : c.logged) EXPECT_EQ(LogCapture::count(line), 1) << line;
    }
}

TEST_F(StorageFilesTest, DamagedFilesStayAsideUntilTheirReportIsDelivered)
{
    put(kPath, "<?xml version=\"1.0\"?>garbage");
    reports.deliver = false;
    Activities value;
    EXPECT_FALSE(Storage::Load(kRoot, value, kName));
    EXPECT_FALSE(exists(kPath));
    const auto kept = corruptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].rfind("ActivityData.xml.", 0), 0u);
    EXPECT_EQ(content(kRoot + kept[0]), "<?xml version=\"1.0\"?>garbage");
    ASSERT_EQ(reports.sent.size(), 1u);
    EXPECT_EQ(reports.sent[0].files.at(0).second, "<?xml version=\"1.0\"?>garbage");

    // A second damaged file of the same name gets a name of its own.
    put(kPath, "also garbage");
    EXPECT_FALSE(Storage::Load(kRoot, value, kName));
    EXPECT_EQ(corruptFiles().size(), 2u);

    // Delivered with its report, a copy goes; the undelivered ones stay.
    reports.deliver = true;
    put(kPath, "garbage delivered");
    EXPECT_FALSE(Storage::Load(kRoot, value, kName));
    EXPECT_EQ(corruptFiles().size(), 2u);
    EXPECT_EQ(reports.sent.back().files.at(0).second, "garbage delivered");
}

TEST_F(StorageFilesTest, UndeliveredCopiesAreBoundedByCountAndAge)
{
    reports.deliver = false;
    const auto now = Clock::Now();
    put(kPath + ".20200101T000000.corrupt", "from long ago");
    for (int i = 1; i <= 6; ++i)
        put(kPath + "." + boost::posix_time::to_iso_string(now - boost::posix_time::minutes(i)) + ".corrupt",
            "recent " + std::to_string(i));
    put(kRoot + "Other.xml.20200101T000000.corrupt", "another file's copy");
    put(kPath, "garbage");
    Activities value;
    EXPECT_FALSE(Storage::Load(kRoot, value, kName));
    std::vector<std::string> kept;
    for (const std::string& name : corruptFiles())
        if (name.rfind("ActivityData.xml.", 0) == 0) kept.push_back(content(kRoot + name));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"garbage", "recent 1", "recent 2", "recent 3", "recent 4"}))
        << "the newest five stay, the oldest and the one past its age go";
    EXPECT_TRUE(exists(kRoot + "Other.xml.20200101T000000.corrupt")) << "copies of other files are theirs to bound";
}

TEST_F(StorageFilesTest, PlainAndJsonFilesThatDoNotParseAreUnreadableNeverUnsigned)
{
    put(kRoot + "ProjectMRU.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<items>");
    std::list<unsigned int> ids{3};
    EXPECT_FALSE(Storage::Load(kRoot, ids, "ProjectMRU"));
    EXPECT_TRUE(ids.empty());
    put(kRoot + "state.json", "{ \"a\": ");
    boost::property_tree::ptree tree;
    tree.put("x", "1");
    EXPECT_FALSE(Storage::Load(kRoot, tree, "state"));
    EXPECT_TRUE(tree.empty());
    ASSERT_EQ(reports.sent.size(), 2u);
    EXPECT_EQ(reports.sent[0].text, "Error loading cache file : " + kRoot + "ProjectMRU.xml\n");
    EXPECT_EQ(reports.sent[1].files.at(0).first, "state.json");
    EXPECT_EQ(LogCapture::countContaining("SIGNATURE"), 0);

    // And the good forms come back as they went.
    ids = {5, 3, 9};
    ASSERT_TRUE(Storage::Save(kRoot, ids, "ProjectMRU"));
    tree.put("tracking_since", "2026-01-01T08:00:00Z");
    ASSERT_TRUE(Storage::Save(kRoot, tree, "state"));
    std::list<unsigned int> idsBack;
    boost::property_tree::ptree treeBack;
    EXPECT_TRUE(Storage::Load(kRoot, idsBack, "ProjectMRU"));
    EXPECT_TRUE(Storage::Load(kRoot, treeBack, "state"));
    EXPECT_EQ(idsBack, ids);
    EXPECT_EQ(treeBack, tree);
}

TEST_F(StorageFilesTest, AFailedReplaceReturnsFalseAndKeepsTheOldFile)
{
    ASSERT_TRUE(Storage::Save(kRoot, activities(1, 2), kName));
    const std::string before = content(kPath);
    syscallFaults = FaultPlan{1, FaultPlan::Action::Fail}; // the first write
    EXPECT_FALSE(Storage::Save(kRoot, activities(5, 3), kName));
    syscallFaults = FaultPlan{};
    EXPECT_EQ(LogCapture::count("Unable to replace " + kPath + ": "), 1);
    EXPECT_EQ(content(kPath), before);
    for (const auto& entry : fs::directory_iterator(dir / kRoot))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(StorageFilesTest, AValueTheWriterCannotWriteThrowsAndLeavesTheOldFile)
{
    boost::property_tree::ptree tree;
    tree.put("a", "1");
    ASSERT_TRUE(Storage::Save(kRoot, tree, "state"));
    const std::string before = content(kRoot + "state.json");
    tree.put("a.b", "2"); // a value and members at once: no JSON form
    EXPECT_ANY_THROW(Storage::Save(kRoot, tree, "state"));
    EXPECT_EQ(content(kRoot + "state.json"), before);
}

// Save of the new list interrupted at its N-th operation, for every N, by a failure and by a kill of the
// saving process; a load afterwards gives the old list or the new list, whole.
class InterruptedSaveTest : public StorageFilesTest {
protected:
    void SetUp() override
    {
        startFromOldList();
        syscallFaults.at = 1000000; // count only
        ASSERT_TRUE(Storage::Save(kRoot, newList, kName));
        steps = syscallFaults.count;
        syscallFaults = FaultPlan{};
        ASSERT_GE(steps, 3); // write, flush, rename at least
    }

    void startFromOldList()
    {
        syscallFaults = FaultPlan{};
        fs::remove_all(dir / "data");
        ASSERT_TRUE(Storage::Save(kRoot, oldList, kName));
    }

    // Checks the load after an interrupted save and counts which list it gave.
    void expectOldOrNew(int step)
    {
        syscallFaults = FaultPlan{};
        Activities back;
        EXPECT_TRUE(Storage::Load(kRoot, back, kName)) << "step " << step;
        const auto ids = projects(back);
        EXPECT_TRUE(ids == projects(oldList) || ids == projects(newList)) << "step " << step << ": " << ids.size();
        (ids == projects(newList) ? sawNew : sawOld) = true;
        // Whatever Load made of it, the next load agrees.
        Activities again;
        EXPECT_TRUE(Storage::Load(kRoot, again, kName));
        EXPECT_EQ(projects(again), ids) << "step " << step;
    }

    const Activities oldList = activities(1, 20);
    const Activities newList = activities(501, 21);
    int steps = 0;
    bool sawOld = false;
    bool sawNew = false;
};

TEST_F(InterruptedSaveTest, FailingEachWriteFlushRemoveAndRename)
{
    for (int step = 1; step <= steps; ++step) {
        startFromOldList();
        syscallFaults = FaultPlan{step, FaultPlan::Action::Fail};
        try {
            Storage::Save(kRoot, newList, kName);
        } catch (const std::exception&) {
        }
        expectOldOrNew(step);
    }
    EXPECT_TRUE(sawOld && sawNew);
}

TEST_F(InterruptedSaveTest, KillingTheSavingProcessAtEachStep)
{
    for (int step = 1; step <= steps + 1; ++step) {
        startFromOldList();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            syscallFaults = FaultPlan{step, FaultPlan::Action::Kill};
            try {
                Storage::Save(kRoot, newList, kName);
            } catch (...) {
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(WIFSIGNALED(status), step <= steps) << "step " << step;
        expectOldOrNew(step);
    }
    EXPECT_TRUE(sawOld && sawNew);
}

} // namespace
