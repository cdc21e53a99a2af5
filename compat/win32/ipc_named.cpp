// The runtime folder and the locked files that carry named events and mappings across processes.
#include "compat/win32/internal/ipc_named.h"
#include "compat/win32/api/strings.h"
#include "compat/win32/internal/fatal_signal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace compat::ipc {

DWORD setErrorFromErrno(int error)
{
    DWORD code;
    switch (error) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case ELOOP: code = ERROR_ACCESS_DENIED; break;
    case ENOMEM:
    case ENOSPC: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    default: code = ERROR_INVALID_FUNCTION; break;
    }
    SetLastError(code);
    return code;
}

namespace {

// A folder is safe when it is a real directory of ours that nobody else can enter.
bool makeSafeFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        setErrorFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Others who may write into it may have planted names in it: refused, not repaired.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        setErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool sameFile(int fd, const std::string& path)
{
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool setLock(int fd, short type, off_t start, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when another open file description holds a lock on the first byte.
bool othersHold(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

// Names the private folder that stands in for a refused "kestrion-<uid>" to the children, which meet their
// parent in it.
const char* const kPrivateRuntime = "KESTRION_PRIVATE_RUNTIME";

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder == '/' ? std::string(folder) : std::string("/tmp");
}

// The temporary folder's entries read in search of a private folder made before; a larger folder is not read on.
constexpr int kMaxScannedEntries = 100000;

// A private folder "<shared>-XXXXXX" that an earlier process of this user made, is still this user's alone and
// is no link: the first by name, so that processes meet in one. Empty when there is none.
std::string earlierPrivateFolder(const std::string& folder, const std::string& shared)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return {};
    const std::string prefix = shared.substr(folder.size() + 1) + "-";
    std::string found;
    int scanned = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (++scanned > kMaxScannedEntries) break;
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!found.empty() && name >= found) continue;
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0)
            continue;
        found = name;
    }
    ::closedir(listing);
    return found.empty() ? found : folder + "/" + found;
}

// "kestrion-<uid>" in the temporary folder, unless another user made it or may write into it (anyone can make
// that name first): then a private folder beside it, one that an earlier process made or else a new one, once per
// process.
std::string temporaryRuntimeFolder()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (const char* inherited = std::getenv(kPrivateRuntime); inherited && *inherited == '/') {
        if (makeSafeFolder(inherited)) return inherited;
    }
    const std::string shared = temporaryFolder() + "/kestrion-" + std::to_string(::geteuid());
    if (makeSafeFolder(shared)) return shared;
    std::string pattern = earlierPrivateFolder(temporaryFolder(), shared);
    if (pattern.empty() || !makeSafeFolder(pattern)) {
        pattern = shared + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || !makeSafeFolder(pattern)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return {};
        }
    }
    // Set while the process is young (its first named object), before the threads that read the environment.
    ::setenv(kPrivateRuntime, pattern.c_str(), 1);
    return pattern;
}

} // namespace

std::string runtimeFolder()
{
    std::string folder;
    if (const char* root = std::getenv("KESTRION_COMPAT_ROOT"); root && *root) {
        if (!makeSafeFolder(root)) return {};
        folder = std::string(root) + "/run";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = std::string(runtime) + "/kestrion";
    } else {
        return temporaryRuntimeFolder();
    }
    if (!makeSafeFolder(folder)) return {};
    return folder;
}

std::string objectPath(const std::string& name, const char* suffix)
{
    std::string plain = name;
    for (const char* prefix : {"Local\\", "Global\\"}) {
        size_t n = std::strlen(prefix);
        if (plain.compare(0, n, prefix) == 0) {
            plain.erase(0, n);
            break;
        }
    }
    if (plain.empty() || plain.size() > MAX_PATH || plain.find('\\') != std::string::npos ||
        plain.find('/') != std::string::npos || plain == "." || plain == "..") {
        SetLastError(plain.find('\\') != std::string::npos ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return {};
    }
    std::string folder = runtimeFolder();
    if (folder.empty()) return {};
    return folder + "/" + plain + suffix;
}

std::string narrowName(LPCWSTR name)
{
    if (!name || !*name) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

NamedFile::~NamedFile() { release(); }

namespace {

// Removes a file no one holds any more and the one that goes with it; the caller holds the lock exclusively.
void removeFiles(int fd, const std::string& path, const std::string& companion)
{
    if (!sameFile(fd, path)) return;
    if (!companion.empty()) ::unlink(companion.c_str());
    ::unlink(path.c_str());
}

} // namespace

bool NamedFile::acquire(const std::string& path, Mode mode, const std::string& companion)
{
    release();
    // A holder that leaves between our open and our lock may have removed the file: then start again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::CreateOrOpen ? O_CREAT : 0);
        int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) {
            setErrorFromErrno(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (mode == Mode::CreateOrOpen && setLock(fd, F_WRLCK, 0, false)) {
            if (!sameFile(fd, path)) {
                ::close(fd);
                continue;
            }
            hold(fd, path, companion, true);
            return true;
        }
        if (mode == Mode::CreateOrOpen && errno != EAGAIN && errno != EACCES) {
            setErrorFromErrno(errno);
            ::close(fd);
            return false;
        }
        // Somebody holds it (or, when opening, may hold it): join once its creator has shared it.
        if (!setLock(fd, F_RDLCK, 0, true)) {
            setErrorFromErrno(errno);
            ::close(fd);
            return false;
        }
        if (!sameFile(fd, path)) {
            ::close(fd);
            if (mode == Mode::OpenExisting && ::access(path.c_str(), F_OK) != 0) break;
            continue;
        }
        if (!othersHold(fd)) {
            // Every earlier holder is gone: the file is a leftover of a crashed holder.
            if (mode == Mode::OpenExisting) {
                if (setLock(fd, F_WRLCK, 0, false)) removeFiles(fd, path, companion);
                ::close(fd);
                break;
            }
            ::close(fd);
            continue;
        }
        hold(fd, path, companion, false);
        return true;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

void NamedFile::share()
{
    if (fd_ >= 0) setLock(fd_, F_RDLCK, 0, true);
}

void NamedFile::hold(int fd, const std::string& path, const std::string& companion, bool created)
{
    fd_ = fd;
    path_ = path;
    companion_ = companion;
    created_ = created;
    slot_ = compat::fatal::addHeldFile(fd_, path_.c_str(), companion_.c_str());
}

void NamedFile::release()
{
    if (fd_ < 0) return;
    compat::fatal::removeHeldFile(slot_);
    slot_ = -1;
    // The last holder can take the lock exclusively; it removes the files while no one can join.
    if (setLock(fd_, F_WRLCK, 0, false)) removeFiles(fd_, path_, companion_);
    ::close(fd_);
    fd_ = -1;
    created_ = false;
    path_.clear();
    companion_.clear();
}

void NamedFile::lockSection()
{
    if (fd_ >= 0) setLock(fd_, F_WRLCK, 1, true);
}

void NamedFile::unlockSection()
{
    if (fd_ >= 0) setLock(fd_, F_UNLCK, 1, false);
}

} // namespace compat::ipc
