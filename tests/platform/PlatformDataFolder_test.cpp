// The data folder as another user of the machine could have prepared it, and as a second process finds it:
// refused before anything is written into it, and nothing written through a link planted in it.
#include "common/DataFolderPlatform.h"
#include "common/LogCapture.h"
#include "common/OtherUser.h"
#include "common/TempDir.h"
#include "core/FileIO.h"
#include "platform/DataFolderLock.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = boost::filesystem;
using testing_support::DataFolderPlatform;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
}

unsigned modeOf(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// The platform refuses the folder, with a text naming it, and leaves it as it was.
void expectRefusedUntouched(const fs::path& data, const std::string& cause)
{
    const std::vector<std::string> before = namesIn(data);
    const unsigned mode = modeOf(data);
    try {
        DataFolderPlatform platform(data, true);
        ADD_FAILURE() << "the platform took " << data;
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(data.string()), std::string::npos) << text;
        EXPECT_NE(text.find(cause), std::string::npos) << text;
    }
    EXPECT_EQ(namesIn(data), before);
    EXPECT_EQ(modeOf(data), mode);
}

TEST(PlatformDataFolder, AFolderOpenToOthersIsRefusedBeforeAnythingIsWritten)
{
    testing_support::LogCapture capture;
    TempDir temp;
    fs::create_directories(temp / "data");
    ::chmod((temp / "data").c_str(), 0777);
    expectRefusedUntouched(temp / "data", "other users may write into it");
}

TEST(PlatformDataFolder, AFolderOfAnotherUserIsRefusedBeforeAnythingIsWritten)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    testing_support::LogCapture capture;
    TempDir temp;
    fs::create_directories(temp / "data");
    testing_support::giveTo(other, temp / "data");
    expectRefusedUntouched(temp / "data", "it belongs to another user");
}

// The table of the files the platform creates in the data folder, each with a link planted at its name.
TEST(PlatformDataFolder, NoFileIsWrittenThroughALinkAtItsName)
{
    struct Case {
        const char* file;
        std::function<void(const fs::path& data)> create;
    };
    const std::vector<Case> cases = {
        {"kestrion.lock", [](const fs::path& data) { DataFolderPlatform platform(data, true); }},
        {"kestrion.pid", [](const fs::path& data) { DataFolderPlatform platform(data, true); }},
        {"logs/kestrion.log", [](const fs::path& data) { DataFolderPlatform platform(data, true); }},
        {"kestrion.state",
         [](const fs::path& data) {
             DataFolderPlatform platform(data, true);
             std::unique_ptr<std::ostream> stream;
             platform.CreateStorageFile("kestrion.state", stream);
             *stream << "written"; // in place of the link, never through it
             stream.reset();
             EXPECT_FALSE(fs::is_symlink(data / "kestrion.state"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing_support::LogCapture capture;
        TempDir temp;
        const fs::path data = temp / "data";
        writeFile(temp / "victim.txt", "victim's");
        ::chmod((temp / "victim.txt").c_str(), 0644);
        fs::create_directories((data / c.file).parent_path());
        fs::create_symlink(temp / "victim.txt", data / c.file);
        try {
            c.create(data);
        } catch (const std::exception&) {
            // refused: as good as not following
        }
        EXPECT_EQ(readFile(temp / "victim.txt"), "victim's");
        EXPECT_EQ(modeOf(temp / "victim.txt"), 0644u);
    }
}

// Another process holds the folder (its lock is a second hold here): this start is refused with a text that
// names the folder, before the clean-shutdown marker or the log is touched.
TEST(PlatformDataFolder, AFolderAnotherProcessHoldsIsRefusedAndLeftAsItIs)
{
    testing_support::LogCapture capture;
    TempDir temp;
    const fs::path data = temp / "data";
    writeFile(data / "kestrion.pid", "PID"); // the live run's marker
    writeFile(data / "logs" / "kestrion.log", "the live run's log\n");
    Kestrion::File::FileLock live(data / "kestrion"); // as the other process holds "kestrion.lock"
    ASSERT_FALSE(live.error());
    try {
        DataFolderPlatform platform(data, true);
        ADD_FAILURE() << "the platform took a folder in use";
    } catch (const Kestrion::DataFolderInUseError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(data.string()), std::string::npos) << text;
        EXPECT_NE(text.find("in use by another run"), std::string::npos) << text;
    }
    EXPECT_EQ(readFile(data / "kestrion.pid"), "PID");
    EXPECT_EQ(readFile(data / "logs" / "kestrion.log"), "the live run's log\n");
    EXPECT_FALSE(fs::exists(data / "logs" / "error.log"));

    // Within one process the hold is shared: a platform after the run host's own hold starts.
    TempDir other;
    fs::create_directories(other / "data");
    const auto held = Kestrion::HoldDataFolder(other / "data", "");
    DataFolderPlatform platform(other / "data", true);
    EXPECT_TRUE(fs::exists(other / "data" / "kestrion.pid"));
}

} // namespace
