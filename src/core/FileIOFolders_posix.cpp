// The file seam's folders over POSIX calls: the folders it makes or takes, and how it judges the folders above.
#if !defined(_WIN32)
#include "core/FileIO.h"
#include "core/FileIOPosix.h"

#include "core/PosixAcl.h"
#include "core/RankedMutex.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace Kestrion::File {

using posix::folderOf;
using posix::lastError;
using posix::syncFolder;

namespace {

class FolderRefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "folder"; }
    std::string message(int value) const override
    {
        switch (static_cast<FolderRefusal>(value)) {
        case FolderRefusal::NotOwned: return "it belongs to another user";
        case FolderRefusal::OpenToOthers: return "other users may write into it";
        case FolderRefusal::NotAFolder: return "it is not a folder";
        case FolderRefusal::AboveNotOwned:
            return "a folder above it belongs to another user, who could put a folder of his own in its place";
        case FolderRefusal::AboveOpenToOthers:
            return "other users may write into a folder above it (it has no sticky bit), so they could put a folder "
                   "of their own in its place";
        case FolderRefusal::AboveLinkNotOwned:
            return "a link on the way to it belongs to another user, who could point it at a folder of his own";
        }
        return "refused";
    }
};

// The most accounts read in search of another one whose primary group is the user's; a larger database counts
// as sharing it.
constexpr size_t kMaxAccountsRead = 100000;
// The largest entry of the account or group database read (a group with many members is long).
constexpr size_t kMaxEntryBytes = 1 << 20;

enum class Entry { Found, Missing, Unreadable };

// Reads one database entry with the reentrant call, growing its buffer up to kMaxEntryBytes (a larger one is
// unreadable).
template <class Record, class Read>
Entry readEntry(Record& record, std::vector<char>& buffer, Read read)
{
    for (buffer.resize(4096);; buffer.resize(buffer.size() * 2)) {
        Record* found = nullptr;
        const int error = read(&record, buffer.data(), buffer.size(), &found);
        if (error == 0) return found != nullptr ? Entry::Found : Entry::Missing;
        if (error != ERANGE || buffer.size() * 2 > kMaxEntryBytes) return Entry::Unreadable;
    }
}

// Whether the group is this user's own: the effective group, whose entry lists no other member and which no other
// account takes as its primary group. Anything that cannot be read counts as shared.
bool ownGroup(gid_t group)
{
    if (group != ::getegid()) return false;
    const uid_t self = ::geteuid();
    std::vector<char> accountBuffer;
    passwd account{};
    const bool named = readEntry(account, accountBuffer, [self](passwd* e, char* b, size_t n, passwd** r) {
                           return ::getpwuid_r(self, e, b, n, r);
                       }) == Entry::Found;
    std::vector<char> groupBuffer;
    struct group entry {};
    const Entry listed = readEntry(entry, groupBuffer, [group](struct group* e, char* b, size_t n, struct group** r) {
        return ::getgrgid_r(group, e, b, n, r);
    });
    if (listed == Entry::Unreadable) return false;
    if (listed == Entry::Found) {
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
            if (!named || std::strcmp(*member, account.pw_name) != 0) return false;
    }
    // The account database is walked through one process-wide position.
    static RankedMutex<> mutex{LockRank::AccountDatabase};
    LockGuard lock(mutex);
    bool shared = false;
    ::setpwent();
    size_t read = 0;
    while (const passwd* other = ::getpwent()) {
        if (++read > kMaxAccountsRead || (other->pw_gid == group && other->pw_uid != self)) {
            shared = true;
            break;
        }
    }
    ::endpwent();
    return !shared;
}

// Whether users other than this one may write by the permission bits alone: anyone may, or its group may and is not
// this user's own.
bool bitsOpenToOthers(const struct stat& info)
{
    return (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !ownGroup(info.st_gid));
}

enum class Acl { None, Closed, Open };

// What the access ACL of the open file says: none (nor a file system that keeps them), or whether it lets others
// write. One that cannot be read or is of another form counts as letting them.
Acl accessAcl(int fd, const struct stat& info)
{
    static const char* const kName = "system.posix_acl_access";
    std::vector<char> buffer(kMaxAclBytes);
    ssize_t size = ::fgetxattr(fd, kName, buffer.data(), buffer.size());
    if (size < 0 && errno == EBADF) {
        // A descriptor opened only for its path: the folder opened again for reading, else its entry in /proc.
        if (const int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
            size = ::fgetxattr(folder, kName, buffer.data(), buffer.size());
            const int error = errno;
            ::close(folder);
            errno = error;
        } else {
            const std::string entry = "/proc/self/fd/" + std::to_string(fd);
            size = ::getxattr(entry.c_str(), kName, buffer.data(), buffer.size());
        }
    }
    if (size < 0) return errno == ENODATA || errno == ENOTSUP ? Acl::None : Acl::Open;
    const std::optional<std::vector<AclEntry>> entries =
        ParseAccessAcl(std::string_view(buffer.data(), static_cast<size_t>(size)));
    if (!entries) return Acl::Open;
    return AclLetsOthersWrite(*entries, ::geteuid(), info.st_gid, [](uint32_t group) { return ownGroup(group); })
        ? Acl::Open
        : Acl::Closed;
}

// The judgement of OpenToOthers on a descriptor already looked at: an ACL, where there is one, decides (the
// group's bits are its mask then); the permission bits otherwise.
bool openToOthers(int fd, const struct stat& info)
{
    switch (accessAcl(fd, info)) {
    case Acl::Open: return true;
    case Acl::Closed: return false;
    case Acl::None: break;
    }
    return bitsOpenToOthers(info);
}

} // namespace

std::error_code make_error_code(FolderRefusal refusal)
{
    static const FolderRefusalCategory category;
    return {static_cast<int>(refusal), category};
}

bool OpenToOthers(Handle handle)
{
    struct stat info {};
    return ::fstat(handle, &info) != 0 || openToOthers(handle, info);
}

namespace {

// The same refusals for boost::filesystem_error, whose code then names the refusal.
class BoostFolderRefusalCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "folder"; }
    std::string message(int value) const override
    {
        return make_error_code(static_cast<FolderRefusal>(value)).message();
    }
};

const boost::system::error_category& boostFolderRefusalCategory()
{
    static const BoostFolderRefusalCategory category;
    return category;
}

} // namespace

std::error_code CreateOwnerOnlyFolder(const fs::path& folder)
{
    // The folders missing now, outermost first: each is durable only once the folder holding it is flushed.
    std::vector<fs::path> missing;
    boost::system::error_code ec;
    fs::path at = folder.filename() == "." ? folder.parent_path() : folder;
    for (; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) missing.insert(missing.begin(), at);
    const bool created = fs::create_directories(folder, ec);
    if (ec == boost::system::errc::file_exists) return FolderRefusal::NotAFolder; // something else has the name
    if (ec) return std::error_code(ec.value(), std::generic_category());
    // What another user made or may change could hold links planted for this one: checked before anything
    // goes into it, and on the folder opened, so that a swap after the check changes nothing.
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0) return lastError();
    if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) return FolderRefusal::NotOwned;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? make_error_code(FolderRefusal::NotAFolder) : lastError();
    struct stat info {};
    std::error_code error;
    if (::fstat(fd, &info) != 0)
        error = lastError();
    else if (info.st_uid != ::geteuid())
        error = FolderRefusal::NotOwned;
    else if (!created && openToOthers(fd, info))
        error = FolderRefusal::OpenToOthers;
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        error = lastError();
    ::close(fd);
    if (error) return error;
    for (const fs::path& made : missing)
        if (const std::error_code synced = syncFolder(folderOf(made))) return synced;
    return {};
}

namespace {

// The most links followed on the way to a folder, as the system itself does.
constexpr int kMaxLinks = 40;
// The most names looked at on that way (each link adds those of its target).
constexpr size_t kMaxNames = 4096;

// The real folders on the way down, each open without following links, from "/" to the innermost; closed when the
// walk ends.
class FolderWalk {
public:
    ~FolderWalk()
    {
        for (const Step& step : steps_) ::close(step.fd);
    }
    std::error_code start()
    {
        const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return lastError();
        steps_.push_back({fd, "/"});
        return {};
    }
    int fd() const { return steps_.back().fd; }
    const fs::path& path() const { return steps_.back().path; }
    void enter(int fd, const std::string& name) { steps_.push_back({fd, path() / name}); }
    void leave()
    {
        if (steps_.size() == 1) return; // ".." of "/" is "/"
        ::close(steps_.back().fd);
        steps_.pop_back();
    }
    void toRoot()
    {
        while (steps_.size() > 1) leave();
    }

private:
    struct Step {
        int fd;
        fs::path path;
    };
    std::vector<Step> steps_;
};

// Why another user could put a folder of his own in this folder's place or in that of an entry of it.
std::optional<FolderRefusal> replaceableBy(int fd, const struct stat& info)
{
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return FolderRefusal::AboveNotOwned;
    if ((info.st_mode & S_ISVTX) == 0 && openToOthers(fd, info)) return FolderRefusal::AboveOpenToOthers;
    return std::nullopt;
}

// Puts the names of the path on the stack, its first name last ("." and empty names left out).
void pushNames(std::vector<std::string>& names, const fs::path& path)
{
    std::vector<std::string> parts;
    for (const fs::path& part : path.relative_path())
        if (part != "." && !part.empty()) parts.push_back(part.string());
    names.insert(names.end(), parts.rbegin(), parts.rend());
}

} // namespace

std::error_code CheckFoldersAbove(const fs::path& folder, fs::path& above)
{
    boost::system::error_code ec;
    fs::path absolute = folder;
    if (!absolute.is_absolute()) absolute = fs::current_path(ec) / folder;
    if (ec) return std::error_code(ec.value(), std::generic_category());
    // Every name on the way, judged as it is: each folder by its owner and rights, each link by its owner and then
    // followed by hand, so that what its target passes through is judged too. The last name is the folder itself,
    // which the caller judges (a link there is followed, its owner left to that judgement).
    FolderWalk walk;
    if (const std::error_code error = walk.start()) return error;
    struct stat root {};
    if (::fstat(walk.fd(), &root) != 0) return lastError();
    if (const std::optional<FolderRefusal> refusal = replaceableBy(walk.fd(), root)) {
        above = walk.path();
        return *refusal;
    }
    std::vector<std::string> names; // the names still to walk, the next one last
    pushNames(names, absolute);
    int links = 0;
    for (size_t looked = 0; !names.empty(); ++looked) {
        if (looked > kMaxNames) return std::make_error_code(std::errc::filename_too_long);
        const std::string name = names.back();
        names.pop_back();
        if (name == "..") {
            walk.leave();
            continue;
        }
        const bool last = names.empty();
        const int fd = ::openat(walk.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) return {}; // made later, by this user
            return lastError();
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const std::error_code error = lastError();
            ::close(fd);
            return error;
        }
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(fd, "", target, sizeof target);
            const std::error_code error = size < 0 ? lastError() : std::error_code();
            ::close(fd);
            if (error) return error;
            if (size == static_cast<ssize_t>(sizeof target)) return std::make_error_code(std::errc::filename_too_long);
            if (!last && info.st_uid != ::geteuid() && info.st_uid != 0) {
                above = walk.path() / name;
                return FolderRefusal::AboveLinkNotOwned;
            }
            if (++links > kMaxLinks) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
            const fs::path leadsTo(std::string(target, static_cast<size_t>(size)));
            if (leadsTo.is_absolute()) walk.toRoot();
            pushNames(names, leadsTo);
            continue;
        }
        if (last || !S_ISDIR(info.st_mode)) {
            ::close(fd);
            return {}; // the folder itself, or a name that is no folder, which the caller's creation refuses
        }
        walk.enter(fd, name);
        if (const std::optional<FolderRefusal> refusal = replaceableBy(fd, info)) {
            above = walk.path();
            return *refusal;
        }
    }
    return {};
}

void CreateKeptFolderOrThrow(const fs::path& folder)
{
    fs::path above;
    if (const std::error_code error = CheckFoldersAbove(folder, above)) {
        if (error.category() == make_error_code(FolderRefusal::NotOwned).category())
            throw fs::filesystem_error("Refused the folder", folder, above,
                                       boost::system::error_code(error.value(), boostFolderRefusalCategory()));
        throw fs::filesystem_error("Cannot check the folders above", folder,
                                   boost::system::error_code(error.value(), boost::system::generic_category()));
    }
    CreateOwnerOnlyFolderOrThrow(folder);
}

std::string FolderErrorText(const fs::filesystem_error& error)
{
    std::string text = "cannot use " + (error.path1().empty() ? std::string() : error.path1().string() + ": ") +
        error.code().message();
    if (!error.path2().empty()) text += ": " + error.path2().string();
    return text;
}

void CreateOwnerOnlyFolderOrThrow(const fs::path& folder)
{
    if (std::error_code error = CreateOwnerOnlyFolder(folder)) {
        if (error.category() == make_error_code(FolderRefusal::NotOwned).category())
            throw fs::filesystem_error("Refused the folder", folder,
                                       boost::system::error_code(error.value(), boostFolderRefusalCategory()));
        throw fs::filesystem_error("create_directories", folder,
                                   boost::system::error_code(error.value(), boost::system::generic_category()));
    }
}

} // namespace Kestrion::File
#endif
