// The file seam: bounded whole reads, owner-only writes, atomic replaces under the lock, the leftover rule.
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "core/FileIO.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
namespace File = Kestrion::File;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

unsigned modeOf(const fs::path& path) { return fs::status(path).permissions() & 0777u; }

// The names in the folder besides the ones given.
std::vector<std::string> othersIn(const fs::path& folder, std::vector<std::string> known)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
    }
    return names;
}

TEST(FileIO, ReadWholeFileIsBounded)
{
    TempDir dir;
    writeFile(dir / "f", std::string(1000, 'x'));
    std::string content = "stale";
    EXPECT_FALSE(File::ReadWholeFile(dir / "f", content, 1000));
    EXPECT_EQ(std::string(1000, 'x'), content);
    EXPECT_EQ(std::errc::file_too_large, File::ReadWholeFile(dir / "f", content, 999));
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(std::errc::no_such_file_or_directory, File::ReadWholeFile(dir / "missing", content));
    // Not a regular file: refused without a read (a device never ends, a FIFO waits for a writer).
    EXPECT_EQ(std::errc::invalid_argument, File::ReadWholeFile("/dev/zero", content, 1 << 16));
    ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
    EXPECT_EQ(std::errc::invalid_argument, File::ReadWholeFile(dir / "fifo", content));
    fs::create_directories(dir / "folder");
    EXPECT_EQ(std::errc::invalid_argument, File::ReadWholeFile(dir / "folder", content));
}

TEST(FileIO, WriteOwnerOnlyNarrowsAnExistingFile)
{
    TempDir dir;
    writeFile(dir / "copy", "older and longer");
    fs::permissions(dir / "copy", fs::perms(0644));
    EXPECT_FALSE(File::WriteOwnerOnly(dir / "copy", "new"));
    EXPECT_EQ("new", readFile(dir / "copy"));
    EXPECT_EQ(0600u, modeOf(dir / "copy"));
    EXPECT_EQ(std::errc::no_such_file_or_directory, File::WriteOwnerOnly(dir / "no" / "copy", "x"));
}

TEST(FileIO, ReplaceLeavesTheWholeNewFileOrTheOldOne)
{
    TempDir dir;
    const fs::path file = dir / "data.json";
    writeFile(file, "old");
    fs::permissions(file, fs::perms(0644));
    EXPECT_FALSE(File::ReplaceAtomically(file, "new content"));
    EXPECT_EQ("new content", readFile(file));
    EXPECT_EQ(0600u, modeOf(file));
    EXPECT_EQ(std::vector<std::string>{}, othersIn(dir.path(), {"data.json", "data.json.lock"}));

    EXPECT_FALSE(File::ReplaceAtomically(file, "shared", {0644, true}));
    EXPECT_EQ(0644u, modeOf(file));

    // A folder that takes no new names: the file stays and no temporary is left.
    fs::permissions(dir.path(), fs::perms(0500));
    if (::geteuid() != 0) {
        EXPECT_TRUE(File::ReplaceAtomically(file, "lost", {0600, false}));
        EXPECT_EQ("shared", readFile(file));
    }
    fs::permissions(dir.path(), fs::perms(0700));
    EXPECT_EQ(std::vector<std::string>{}, othersIn(dir.path(), {"data.json", "data.json.lock"}));
    EXPECT_TRUE(File::ReplaceAtomically(dir / "missing" / "x", "x"));
}

// Writers on several threads, each with its own text: a reader only ever sees one of the whole texts.
TEST(FileIO, ConcurrentReplacesNeverShowATornFile)
{
    TempDir dir;
    const fs::path file = dir / "shared.json";
    const std::string texts[] = {std::string(200000, 'a'), std::string(100, 'b'), std::string(50000, 'c')};
    ASSERT_FALSE(File::ReplaceAtomically(file, texts[0]));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i)
                if (File::ReplaceAtomically(file, texts[(w + i) % 3])) ++failures;
        });
    int torn = 0;
    std::thread reader([&] {
        while (!stop) {
            std::string content;
            if (File::ReadWholeFile(file, content) ||
                (content != texts[0] && content != texts[1] && content != texts[2]))
                ++torn;
        }
    });
    for (auto& writer : writers) writer.join();
    stop = true;
    reader.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, torn);
    EXPECT_EQ(std::vector<std::string>{}, othersIn(dir.path(), {"shared.json", "shared.json.lock"}));
}

TEST(FileIO, LeftoverRule)
{
    const auto valid = [](const std::string& content) { return content.rfind("whole", 0) == 0; };
    struct Case {
        const char* name;
        const char* file; // nullptr: absent
        const char* leftover; // nullptr: absent
        File::Leftover outcome;
        const char* fileAfter;
        bool leftoverAfter;
    } cases[] = {
        {"none", "whole old", nullptr, File::Leftover::None, "whole old", false},
        {"whole beside the file", "whole old", "whole new", File::Leftover::Promoted, "whole new", false},
        {"whole instead of the file", nullptr, "whole new", File::Leftover::Promoted, "whole new", false},
        {"broken beside the file", "whole old", "broken", File::Leftover::Refused, "whole old", true},
        {"broken instead of the file", nullptr, "broken", File::Leftover::Refused, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "s.json";
        if (c.file) writeFile(file, c.file);
        if (c.leftover) writeFile(File::LeftoverPath(file), c.leftover);
        std::error_code error;
        EXPECT_EQ(c.outcome, File::PromoteLeftover(file, valid, error));
        EXPECT_FALSE(error);
        EXPECT_EQ(c.fileAfter != nullptr, fs::exists(file));
        if (c.fileAfter) {
            EXPECT_EQ(c.fileAfter, readFile(file));
        }
        EXPECT_EQ(c.leftoverAfter, fs::exists(File::LeftoverPath(file)));
    }
}

// Temporaries of replaces killed before their rename: removed at a later start, never one of this process.
TEST(FileIO, StaleTemporariesOfKilledReplacesAreRemoved)
{
    TempDir dir;
    const fs::path file = dir / "data.json";
    const std::time_t earlier = std::time(nullptr) - 3600, later = std::time(nullptr) + 5;
    struct Case {
        const char* name;
        std::time_t written;
        bool removed;
    } cases[] = {
        {"data.json.Ab12Cd.tmp", earlier, true}, // a killed replace of an earlier run
        {"data.json.zZ90aB.tmp", earlier, true},
        {"data.json.Qw34Er.tmp", later, false}, // perhaps of a replace running now
        {"other.json.Ab12Cd.tmp", earlier, false}, // another file's
        {"data.json.Ab12C.tmp", earlier, false},
        {"data.json.Ab1-Cd.tmp", earlier, false},
        {"data.json.Ab12Cd.tmp.x", earlier, false},
        {"xdata.json.Ab12Cd.tmp", earlier, false},
    };
    for (const auto& c : cases) {
        writeFile(dir / c.name, "partial");
        fs::last_write_time(dir / c.name, c.written);
    }
    fs::create_directory(dir / "data.json.Fo1der.tmp");
    fs::last_write_time(dir / "data.json.Fo1der.tmp", earlier);

    std::error_code error;
    {
        File::FileLock busy(file); // a replace in progress: left for the next load
        EXPECT_EQ(0u, File::RemoveStaleTemporaries(file, error));
        EXPECT_FALSE(error);
    }
    EXPECT_TRUE(fs::exists(dir / "data.json.Ab12Cd.tmp"));
    EXPECT_EQ(2u, File::RemoveStaleTemporaries(file, error));
    EXPECT_FALSE(error);
    for (const auto& c : cases) EXPECT_EQ(!c.removed, fs::exists(dir / c.name)) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "data.json.Fo1der.tmp"));

    // Nothing to remove: no lock file is made, and a missing folder is no error.
    EXPECT_EQ(0u, File::RemoveStaleTemporaries(dir / "clean.json", error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(dir / "clean.json.lock"));
    EXPECT_EQ(0u, File::RemoveStaleTemporaries(dir / "missing" / "x.json", error));
    EXPECT_FALSE(error);
}

TEST(FileIO, AppendingWriterAndOwnerOnlyFolder)
{
    TempDir dir;
    const fs::path folder = dir / "data" / "logs";
    ASSERT_FALSE(File::CreateOwnerOnlyFolder(folder));
    EXPECT_EQ(0700u, modeOf(folder));
    writeFile(folder / "a.log", "one\n");
    fs::permissions(folder / "a.log", fs::perms(0644));
    std::error_code error;
    File::Handle handle = File::OpenForAppend(folder / "a.log", error);
    ASSERT_FALSE(error);
    EXPECT_EQ(4u, File::SizeOf(handle));
    EXPECT_FALSE(File::WriteAll(handle, "two\n"));
    File::Close(handle);
    EXPECT_EQ("one\ntwo\n", readFile(folder / "a.log"));
    EXPECT_EQ(0600u, modeOf(folder / "a.log"));
    EXPECT_EQ(File::kInvalidHandle, File::OpenForAppend(dir / "none" / "b.log", error));
    EXPECT_EQ(std::errc::no_such_file_or_directory, error);
}

// A FIFO in a journal's place: refused at once, whether or not something reads it, never a wait for a reader.
TEST(FileIO, AppendingToAFifoIsRefusedWithoutAWait)
{
    TempDir dir;
    const fs::path fifo = dir / "journal";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    testing_support::Watchdog watchdog("an append to a FIFO", std::chrono::seconds(20));
    std::error_code error;
    EXPECT_EQ(File::kInvalidHandle, File::OpenForAppend(fifo, error));
    EXPECT_TRUE(error);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(File::kInvalidHandle, File::OpenForAppend(fifo, error));
    EXPECT_EQ(std::errc::invalid_argument, error);
    ::close(reader);
    EXPECT_EQ(File::kInvalidHandle, File::OpenForAppend("/dev/null", error));
    EXPECT_EQ(std::errc::invalid_argument, error);
}

} // namespace
