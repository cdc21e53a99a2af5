// Hostile files in the data folder: a FIFO in place of a queue file, its side file, its removal log or the state
// file is set aside without a wait; record files that claim more items than they hold cost memory in proportion
// to their size; an element of another name is a read error; files past the bound of their kind are refused
// unread.
#include "StorageTestPlatform.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "model/ActivityData.h"
#include "model/NoteData.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <string>
#include <thread>

// A namespace of its own: the batched build compiles this file together with the other suites of the store.
namespace storage_hostile_files {

using namespace Kestrion;
using storage_testing::ReportCapture;
using storage_testing::StorageTestPlatform;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = boost::filesystem;
using testing_support::withinSeconds;

const std::string kServer = "api.example.test";

UserInfo user(uint32_t id)
{
    UserInfo u;
    u.user_id = id;
    return u;
}

bool logged(const std::string& text) { return LogCapture::countContaining(text) > 0; }

std::string allLines()
{
    std::string text;
    for (const std::string& line : LogCapture::lines()) text += line + "\n";
    return text;
}

class StorageHostileFiles : public ::testing::Test {
protected:
    StorageHostileFiles() : platform(dir.path())
    {
        folder = Storage::ProfileKey::FromUser(kServer, user(7)).Directory();
        fs::create_directories(dir / folder);
        store.selectServerFolder(kServer);
    }
    fs::path file(const std::string& name) const { return dir / folder / name; }

    TempDir dir;
    StorageTestPlatform platform;
    ReportCapture reports;
    LogCapture log{Log::DEBUG};
    std::string folder;
    Storage store;
};

struct FifoCase {
    const char* name;
    const char* file; // in the profile folder
    const char* line; // logged
};

class FifoInPlaceOfAFile : public StorageHostileFiles, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoInPlaceOfAFile, IsSetAsideAtProfileStartUpWithoutAWait)
{
    ASSERT_EQ(0, ::mkfifo(file(GetParam().file).c_str(), 0600));
    withinSeconds(10, dir.path(), [&] { store.InitializeForUser(user(7)); });
    EXPECT_TRUE(logged(GetParam().line)) << allLines();
    EXPECT_NE(fs::symlink_status(file(GetParam().file)).type(), fs::fifo_file);
    EXPECT_TRUE(store.IsEmpty<ActivityData>());
    // The profile goes on working: a record queued now is on disk.
    store.Add(ActivityData(1, 0, boost::posix_time::time_from_string("2026-01-01 08:00:00"), {}));
    EXPECT_EQ(store.pending<ActivityData>().size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(file("ActivityData.xml")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FifoInPlaceOfAFile,
    ::testing::Values(FifoCase{"QueueFile", "ActivityData.xml", "ActivityData.xml: not a regular file"},
                      FifoCase{"SideFile", "ActivityData.xml.new", "ActivityData.xml.new: not a regular file"},
                      FifoCase{"RemovalLog", "ActivityData.xml.removed", "Ignored the removal log of ActivityData.xml"},
                      FifoCase{"StateFile", "state.json", "state.json: not a regular file"}),
    [](const auto& info) { return info.param.name; });

// A FIFO in place of the removal log once the profile runs: the removal is an append error and goes into the
// whole queue file instead, without a wait for a reader.
TEST_F(StorageHostileFiles, AFifoInPlaceOfTheRemovalLogAfterStartUpIsAnErrorWithoutAWait)
{
    store.InitializeForUser(user(7));
    for (uint32_t i = 1; i <= 3; ++i)
        store.Add(ActivityData(i, 0, boost::posix_time::time_from_string("2026-01-01 08:00:00"), {}));
    store.PopFront<ActivityData>();
    const fs::path removals = file("ActivityData.xml.removed");
    ASSERT_TRUE(fs::is_regular_file(removals)) << "the first removal starts the log";
    fs::remove(removals);
    ASSERT_EQ(0, ::mkfifo(removals.c_str(), 0600));
    withinSeconds(10, dir.path(), [&] { store.PopFront<ActivityData>(); });
    EXPECT_TRUE(logged("Unable to log a removal from ActivityData: ")) << allLines();
    EXPECT_NE(fs::symlink_status(removals).type(), fs::fifo_file);
    EXPECT_EQ(store.pending<ActivityData>().size(), 1u);
    std::list<ActivityData> onDisk;
    ASSERT_TRUE(Storage::Load(folder, onDisk, "ActivityData"));
    EXPECT_EQ(onDisk.size(), 1u);
}

TEST_F(StorageHostileFiles, AFifoSetAsideIsNotAttachedToTheReport)
{
    ASSERT_EQ(0, ::mkfifo(file("NoteData.xml").c_str(), 0600));
    std::list<NoteData> notes;
    withinSeconds(10, dir.path(), [&] { EXPECT_FALSE(Storage::Load(folder, notes, "NoteData")); });
    ASSERT_EQ(reports.sent.size(), 1u);
    EXPECT_TRUE(reports.sent[0].files.empty());
    EXPECT_NE(reports.sent[0].text.find("Error loading cache file : " + folder + "NoteData.xml"), std::string::npos);
}

// ---- Memory in proportion to the file ----

// The peak resident memory this process gained while the step ran (the kernel's high-water mark, reset first).
long peakGrowthKiB(const std::function<void()>& step)
{
    const auto status = [](const char* key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
        return -1L;
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = status("VmRSS:");
    step();
    return status("VmHWM:") - before;
}

struct ClaimCase {
    const char* name;
    const char* file;
    std::function<std::string()> document; // a valid document of one record, or of one nested item
    bool nested; // the last count is raised, else the first
    std::function<bool(const std::string& root)> load;
};

class ClaimedCounts : public StorageHostileFiles, public ::testing::WithParamInterface<ClaimCase> {};

template <class T>
std::string document(const std::list<T>& list)
{
    std::ostringstream out;
    IO<T>::Write(list, out);
    return out.str();
}

template <class T>
bool load(const std::string& root)
{
    std::list<T> list;
    return Storage::Load(root, list, IO<T>::Name());
}

TEST_P(ClaimedCounts, CostMemoryInProportionToTheFile)
{
    // 4 MB: blank padding at the end, so the count may claim as many items as "<item></item>" would fill.
    constexpr std::size_t kBytes = 4u << 20;
    std::string text = GetParam().document();
    const std::string one = "<count>1</count>";
    const auto at = GetParam().nested ? text.rfind(one) : text.find(one);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, one.size(), "<count>" + std::to_string(kBytes / 14) + "</count>");
    text.append(kBytes - text.size(), ' ');
    writeFile(file(GetParam().file), text);

    bool loaded = true;
    const long growth = peakGrowthKiB([&] { loaded = GetParam().load(folder); });
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(logged("Error loading cache file : " + folder + GetParam().file)) << allLines();
    // The text, its stream and the parse take about three times its size; an element made ahead for each claimed
    // item took ten times and more.
#ifndef KESTRION_SANITIZED // a sanitizer's shadow memory and quarantine are in the figure
    EXPECT_LT(growth, long(5 * kBytes / 1024)) << "KiB peak for a file of " << kBytes / 1024 << " KiB";
#else
    (void)growth;
#endif
}

ApplicationData applications()
{
    Activity::Application app;
    app.id = "editor";
    return ApplicationData(1, 0, boost::posix_time::time_from_string("2026-01-01 08:00:00"), {app});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimedCounts,
    ::testing::Values(ClaimCase{"SignedList", "ActivityData.xml", [] { return document<ActivityData>({{}}); }, false,
                                load<ActivityData>},
                      ClaimCase{"SignedNestedVector", "ApplicationData.xml",
                                [] { return document<ApplicationData>({applications()}); }, true,
                                load<ApplicationData>},
                      ClaimCase{"PlainList", "NoteData.xml", [] { return document<NoteData>({{}}); }, false,
                                load<NoteData>}),
    [](const auto& info) { return info.param.name; });

TEST_F(StorageHostileFiles, AJsonFileOfMoreValuesThanSettingsTakeIsRefusedBeforeItsTreeIsBuilt)
{
    // 2 MB of small values; as a tree, each of them took 150 bytes.
    const auto values = [](std::size_t count) {
        std::string text = "{\"a\":[0";
        for (std::size_t i = 1; i < count; ++i) text += ",0";
        return text + "]}";
    };
    writeFile(file("state.json"), values(1000000));
    boost::property_tree::ptree tree;
    bool loaded = true;
    const long growth = peakGrowthKiB([&] { loaded = Storage::Load(folder, tree, "state"); });
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(logged("Error loading cache file : " + folder + "state.json")) << allLines();
#ifndef KESTRION_SANITIZED
    EXPECT_LT(growth, 16 * 1024) << "KiB peak for a file of 2 MB";
#else
    (void)growth;
#endif

    // As many values as settings could ever take are read.
    writeFile(file("state.json"), values(99990));
    EXPECT_TRUE(Storage::Load(folder, tree, "state"));
    EXPECT_EQ(tree.get_child("a").size(), 99990u);
}

// ---- Element names ----

struct NameCase {
    const char* name;
    const char* file;
    std::function<std::string()> document;
    const char* from; // an element's tag in the document
    const char* to; // the same tag with a longer name
    std::function<bool(const std::string& root)> load;
};

class ALongerElementName : public StorageHostileFiles, public ::testing::WithParamInterface<NameCase> {};

// The library's own check of a closing tag read past the end of the expected name (AddressSanitizer reports a
// global-buffer-overflow); the file is refused as unreadable, and kept aside with the report.
TEST_P(ALongerElementName, IsAReadErrorAndTheFileTravelsWithTheReport)
{
    std::string text = GetParam().document();
    const auto at = text.find(GetParam().from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::strlen(GetParam().from), GetParam().to);
    writeFile(file(GetParam().file), text);

    EXPECT_FALSE(GetParam().load(folder));
    EXPECT_TRUE(logged("Error loading cache file : " + folder + GetParam().file)) << allLines();
    ASSERT_EQ(reports.sent.size(), 1u);
    ASSERT_EQ(reports.sent[0].files.size(), 1u);
    EXPECT_EQ(reports.sent[0].files[0].second, text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ALongerElementName,
    ::testing::Values(NameCase{"SignedNestedEndTag", "ActivityData.xml", [] { return document<ActivityData>({{}}); },
                               "</project_id>", "</project_id_of_another_record>", load<ActivityData>},
                      NameCase{"SignedNestedStartTag", "ApplicationData.xml",
                               [] { return document<ApplicationData>({applications()}); }, "<count>",
                               "<count_of_the_applications_used>", load<ApplicationData>},
                      NameCase{"SignedTopLevelEndTag", "ActivityData.xml", [] { return document<ActivityData>({{}}); },
                               "</items>", "</items_of_another_kind>", load<ActivityData>},
                      NameCase{"PlainNestedEndTag", "NoteData.xml", [] { return document<NoteData>({{}}); },
                               "</item>", "</item_with_a_much_longer_name>", load<NoteData>}),
    [](const auto& info) { return info.param.name; });

// ---- Bounds by kind of file ----

struct BoundCase {
    const char* name;
    const char* file;
    uint64_t bound;
    std::function<bool(const std::string& root)> load;
};

class FilesPastTheirBound : public StorageHostileFiles, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(FilesPastTheirBound, AreRefusedUnread)
{
    // Sparse: the size is what counts, nothing is written.
    std::ofstream(file(GetParam().file).string()).close();
    fs::resize_file(file(GetParam().file), GetParam().bound + 1);
    EXPECT_FALSE(GetParam().load(folder));
    EXPECT_TRUE(logged(std::string(GetParam().file) + ": larger than " + std::to_string(GetParam().bound) +
                                " bytes"))
        << allLines();
    EXPECT_FALSE(fs::exists(file(GetParam().file)));
    // A file at the bound is read (and here fails to parse).
    std::ofstream(file(GetParam().file).string()).close();
    fs::resize_file(file(GetParam().file), GetParam().bound);
    LogCapture::clear();
    EXPECT_FALSE(GetParam().load(folder));
    EXPECT_FALSE(logged("larger than")) << allLines();
}

bool loadTree(const std::string& root, const std::string& name)
{
    boost::property_tree::ptree tree;
    return Storage::Load(root, tree, name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilesPastTheirBound,
    ::testing::Values(
        BoundCase{"State", "state.json", 4u << 20, [](const std::string& root) { return loadTree(root, "state"); }},
        BoundCase{"Account", "account.json", 4u << 20,
                  [](const std::string& root) { return loadTree(root, "account"); }},
        BoundCase{"Configuration", "config.json", 4u << 20,
                  [](const std::string& root) { return loadTree(root, "config"); }},
        BoundCase{"Queue", "ActivityData.xml", 128u << 20, load<ActivityData>}),
    [](const auto& info) { return info.param.name; });

} // namespace storage_hostile_files
