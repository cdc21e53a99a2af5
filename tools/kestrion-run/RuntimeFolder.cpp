#include "RuntimeFolder.h"

#include "core/FileIO.h"

#include <sys/stat.h>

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
// when the folder above it exists.
std::string folderRefusal(const std::string& folder)
{
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno != ENOENT) return std::string("it cannot be made: ") + std::strerror(errno);
            const std::string::size_type slash = folder.find_last_of('/', folder.find_last_not_of('/'));
            const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
            return "it cannot be made: the folder above it, " + above + ", does not exist";
        }
        if (::lstat(folder.c_str(), &status) != 0) return std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) return "it is not a folder";
    if (status.st_uid != ::geteuid()) return "it belongs to another user";
    if (Kestrion::File::OpenToOthers(status.st_mode, status.st_gid)) return "others may write into it";
    return "";
}

} // namespace

std::string runtimeFolderRefusal()
{
    if (const std::string root = environment("KESTRION_COMPAT_ROOT"); !root.empty()) {
        const std::string why = folderRefusal(root);
        if (why.empty()) return "";
        return "KESTRION_COMPAT_ROOT " + root +
            " cannot hold the runtime objects (run/) and the machine registry (registry/HKLM): " + why;
    }
    if (const std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
        const std::string folder = runtime + "/kestrion";
        const std::string why = folderRefusal(folder);
        if (why.empty()) return "";
        return "the runtime folder " + folder + " (in XDG_RUNTIME_DIR) cannot hold the runtime objects: " + why;
    }
    return "";
}
