#include "RuntimeFolder.h"

#include "core/FileIO.h"

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value).substr(0, 4096);
}

// Why the folder cannot hold this user's runtime objects; empty when it can. A missing folder is made (owner-only)
// when the folder above it exists. The folders above it are judged as a data folder's are: none may let another
// user put a folder of his own in its place.
std::string folderRefusal(const std::string& folder)
{
    boost::filesystem::path above;
    if (const std::error_code error = Kestrion::File::CheckFoldersAbove(folder, above)) {
        if (above.empty()) return "the folders above it cannot be judged: " + error.message();
        return error.message() + ": " + above.string();
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno != ENOENT) return std::string("it cannot be made: ") + std::strerror(errno);
            const std::string::size_type slash = folder.find_last_of('/', folder.find_last_not_of('/'));
            const std::string up = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
            return "it cannot be made: the folder above it, " + up + ", does not exist";
        }
    }
    // Judged as opened, so that what is judged is what the name held then.
    const int fd = ::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    if (::fstat(fd, &status) != 0)
        why = std::strerror(errno);
    else if (!S_ISDIR(status.st_mode))
        why = "it is not a folder";
    else if (status.st_uid != ::geteuid())
        why = "it belongs to another user";
    else if (Kestrion::File::OpenToOthers(fd))
        why = "others may write into it";
    ::close(fd);
    return why;
}

} // namespace

std::string runtimeFolder()
{
    if (const std::string root = environment("KESTRION_COMPAT_ROOT"); !root.empty()) return root + "/run";
    if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime + "/kestrion";
    // The private folder the stand-in took in place of a refused shared one, once it took one.
    if (const std::string inherited = environment("KESTRION_PRIVATE_RUNTIME"); !inherited.empty()) return inherited;
    const std::string temporary = environment("TMPDIR");
    return (!temporary.empty() && temporary[0] == '/' ? temporary : std::string("/tmp")) + "/kestrion-" +
        std::to_string(::geteuid());
}

std::string runtimeFolderRefusal()
{
    if (const std::string root = environment("KESTRION_COMPAT_ROOT"); !root.empty()) {
        if (const std::string why = folderRefusal(root); !why.empty())
            return "KESTRION_COMPAT_ROOT " + root +
                " cannot hold the runtime objects (run/) and the machine registry (registry/HKLM): " + why;
        if (const std::string why = folderRefusal(root + "/run"); !why.empty())
            return "the runtime folder " + root + "/run (in KESTRION_COMPAT_ROOT) cannot hold the runtime objects: " +
                why;
        return "";
    }
    if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
        const std::string folder = runtime + "/kestrion";
        if (const std::string why = folderRefusal(folder); !why.empty())
            return "the runtime folder " + folder + " (in XDG_RUNTIME_DIR) cannot hold the runtime objects: " + why;
    }
    return "";
}

std::string runtimeObjectRefusal(const std::string& object, const std::string& reason)
{
    if (const std::string refusal = runtimeFolderRefusal(); !refusal.empty()) return refusal;
    return object + " cannot be made in the runtime folder " + runtimeFolder() + ": " + reason;
}
