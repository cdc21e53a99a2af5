// Folders the file seam makes or takes, and the files it creates in them, as another user of the machine could
// have prepared them: another owner, rights open to others (by their bits or an ACL), a link in the file's place.
#include "common/AclSupport.h"
#include "common/OtherUser.h"
#include "common/PermissionChecks.h"
#include "common/TempDir.h"
#include "core/FileIO.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;
namespace File = Kestrion::File;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

struct Identity {
    uid_t uid;
    unsigned mode;
};
Identity identityOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_uid, info.st_mode & 07777u};
}

TEST(FileIOFolders, AFolderOpenToOthersOrNoFolderIsRefusedAndLeftAsItIs)
{
    TempDir dir;
    fs::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    EXPECT_EQ(File::CreateOwnerOnlyFolder(dir / "open"), File::FolderRefusal::OpenToOthers);
    EXPECT_EQ(identityOf(dir / "open").mode, 0777u);

    writeFile(dir / "file", "x");
    EXPECT_EQ(File::CreateOwnerOnlyFolder(dir / "file"), File::FolderRefusal::NotAFolder);
    EXPECT_EQ(readFile(dir / "file"), "x");

    // One's own folder with the usual rights is taken and closed; a new one is closed even under umask 0.
    fs::create_directories(dir / "mine");
    ::chmod((dir / "mine").c_str(), 0755);
    EXPECT_FALSE(File::CreateOwnerOnlyFolder(dir / "mine"));
    EXPECT_EQ(identityOf(dir / "mine").mode, 0700u);
    const mode_t saved = ::umask(0);
    const std::error_code created = File::CreateOwnerOnlyFolder(dir / "new");
    ::umask(saved);
    EXPECT_FALSE(created);
    EXPECT_EQ(identityOf(dir / "new").mode, 0700u);

    try {
        File::CreateOwnerOnlyFolderOrThrow(dir / "open");
        ADD_FAILURE() << "taken";
    } catch (const fs::filesystem_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find((dir / "open").string()), std::string::npos) << text;
        EXPECT_NE(text.find("other users may write into it"), std::string::npos) << text;
    }
}

TEST(FileIOFolders, AFolderOrALinkOfAnotherUserIsRefusedAndLeftAsItIs)
{
    testing_support::OtherUser other;
    std::string why;
    if (!testing_support::otherUser(other, why)) GTEST_SKIP() << why;
    TempDir dir;
    fs::create_directories(dir / "theirs");
    ::chmod((dir / "theirs").c_str(), 0755);
    testing_support::giveTo(other, dir / "theirs");
    EXPECT_EQ(File::CreateOwnerOnlyFolder(dir / "theirs"), File::FolderRefusal::NotOwned);
    EXPECT_EQ(identityOf(dir / "theirs").uid, other.uid);
    EXPECT_EQ(identityOf(dir / "theirs").mode, 0755u);

    // Their link to a folder of ours: the folder it points to is not touched either.
    fs::create_directories(dir / "victim");
    ::chmod((dir / "victim").c_str(), 0755);
    fs::create_directory_symlink(dir / "victim", dir / "planted");
    testing_support::giveTo(other, dir / "planted");
    EXPECT_EQ(File::CreateOwnerOnlyFolder(dir / "planted"), File::FolderRefusal::NotOwned);
    EXPECT_EQ(identityOf(dir / "victim").mode, 0755u);
    try {
        File::CreateOwnerOnlyFolderOrThrow(dir / "theirs");
        ADD_FAILURE() << "taken";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("it belongs to another user"), std::string::npos) << e.what();
    }
}

// An ACL that lets another user (or a group not the user's own) write opens the folder to others, though its group
// bits, the ACL's mask, look like those of the user's own group: the folder is refused, and a folder above it
// counts as one others could replace the folder through. One whose mask keeps them from writing is taken.
TEST(FileIOFolders, AFolderAnAclOpensToOthersIsRefusedAsTheFolderAndAsOneAboveIt)
{
    const uint32_t other = ::geteuid() == 65534 ? 65533 : 65534;
    const std::string otherGroup = std::to_string(::getegid() == 65534 ? 65533 : 65534);
    struct Case {
        const char* name;
        std::string entries;
        bool open;
    };
    const Case cases[] = {
        {"another user", "u:" + std::to_string(other) + ":rwx", true},
        {"another group", "g:" + otherGroup + ":rwx", true},
        {"another user, write masked", "u:" + std::to_string(other) + ":rwx,m::r-x", false},
        {"the user himself", "u:" + std::to_string(::geteuid()) + ":rwx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path above = dir / "above";
        const fs::path folder = above / "folder";
        fs::create_directories(folder);
        ::chmod(above.c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        std::string why;
        if (!testing_support::setAcl(above, c.entries, why) || !testing_support::setAcl(folder, c.entries, why))
            GTEST_SKIP() << why;
        fs::path refused;
        EXPECT_EQ(File::CheckFoldersAbove(folder, refused),
                  c.open ? std::error_code(File::FolderRefusal::AboveOpenToOthers) : std::error_code());
        EXPECT_EQ(refused, c.open ? above : fs::path());
        EXPECT_EQ(File::CreateOwnerOnlyFolder(folder),
                  c.open ? std::error_code(File::FolderRefusal::OpenToOthers) : std::error_code());
        if (!c.open) continue;
        // A folder above that no one may read, only pass through (its ACL's mask still lets them write): judged
        // all the same.
        ::chmod(above.c_str(), 0331);
        testing_support::ScopedPermissionChecks checks;
        refused.clear();
        EXPECT_EQ(File::CheckFoldersAbove(folder, refused), File::FolderRefusal::AboveOpenToOthers);
        EXPECT_EQ(refused, above);
    }
}

// Every writer of the seam, with a link planted at its file's name: it fails or replaces the link, and the
// file the link points to keeps its content and rights.
TEST(FileIOFolders, WritersNeverWriteThroughALinkAtTheName)
{
    struct Writer {
        const char* name;
        std::function<void(const fs::path&)> write;
    };
    const std::vector<Writer> writers = {
        {"WriteOwnerOnly", [](const fs::path& file) { (void)File::WriteOwnerOnly(file, "written"); }},
        {"ReplaceAtomically", [](const fs::path& file) { (void)File::ReplaceAtomically(file, "written"); }},
        {"OpenForAppend",
         [](const fs::path& file) {
             std::error_code error;
             const File::Handle handle = File::OpenForAppend(file, error);
             if (!error) (void)File::WriteAll(handle, "written");
             File::Close(handle);
         }},
        {"FileLock", [](const fs::path& file) { File::FileLock lock(file.parent_path() / "name"); }},
        {"PrepareFileForWriting", [](const fs::path& file) { (void)File::PrepareFileForWriting(file); }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        TempDir dir;
        writeFile(dir / "victim.txt", "victim's");
        ::chmod((dir / "victim.txt").c_str(), 0644);
        fs::create_symlink(dir / "victim.txt", dir / "name.lock"); // FileLock's file is "<name>.lock"
        writer.write(dir / "name.lock");
        EXPECT_EQ(readFile(dir / "victim.txt"), "victim's");
        EXPECT_EQ(identityOf(dir / "victim.txt").mode, 0644u);
    }
}

} // namespace
