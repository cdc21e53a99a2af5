// The file seam over POSIX calls (open, write, fsync, fdatasync, rename, flock).
#if !defined(_WIN32)
#include "core/FileIO.h"
#include "core/FileIOPosix.h"

#include "core/RankedMutex.h"
#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = boost::filesystem;

namespace Kestrion::File {

namespace posix {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

std::string folderOf(const fs::path& file)
{
    const fs::path parent = file.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::error_code syncFolder(const std::string& folder)
{
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return lastError();
    std::error_code error;
    while (::fsync(dir) != 0) {
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOTSUP) error = lastError();
        break;
    }
    ::close(dir);
    return error;
}

} // namespace posix

using posix::folderOf;
using posix::lastError;
using posix::syncFolder;

namespace {

std::string sibling(const fs::path& file, const char* suffix) { return file.string() + suffix; }

// Whether the name is one of the file's temporaries: its name, a dot, the six characters mkstemps picks, ".tmp".
bool isTemporaryOf(const std::string& name, const std::string& file)
{
    const size_t size = file.size() + 1 + 6 + 4;
    if (name.size() != size || name.compare(0, file.size(), file) != 0 || name[file.size()] != '.' ||
        name.compare(size - 4, 4, ".tmp") != 0)
        return false;
    for (size_t i = file.size() + 1; i < size - 4; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// When this process started, in wall-clock nanoseconds since the epoch: its start in clock ticks after boot
// (/proc/self/stat, so a forked child has its own), moved to the wall clock. Ticks are whole, so this may lie a
// tick before the true start, never after it.
std::optional<int64_t> processStartNanoseconds()
{
    std::string stat;
    if (ReadWholeFile("/proc/self/stat", stat, 4096)) return std::nullopt;
    const size_t close = stat.rfind(')'); // the command name may hold blanks and parentheses
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field; // fields 3 to 21 come before the start time
    for (int i = 3; i < 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long ticks = 0;
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (!(fields >> ticks) || hertz <= 0) return std::nullopt;
    timespec boot{}, wall{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0) return std::nullopt;
    const int64_t sinceStart = (int64_t(boot.tv_sec) * 1'000'000'000 + boot.tv_nsec) -
        int64_t(ticks / hertz) * 1'000'000'000 - int64_t(ticks % hertz) * (1'000'000'000 / hertz);
    return int64_t(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec - sinceStart;
}

// Writes, flushes and closes the descriptor (closed also on failure).
std::error_code finish(int fd, std::string_view content)
{
    std::error_code error = WriteAll(fd, content);
    if (!error && ::fsync(fd) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    return error;
}

} // namespace

std::error_code ReadWholeFile(const fs::path& file, std::string& content, uint64_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO or a device waits for no writer; anything but a regular file is refused below.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return lastError();
    content.clear();
    struct stat info {};
    std::error_code error;
    if (::fstat(fd, &info) != 0) {
        error = lastError();
    } else if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
    } else {
        content.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[16384];
    while (!error) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = lastError();
        if (n <= 0) break;
        if (content.size() + static_cast<uint64_t>(n) > maxBytes)
            error = std::make_error_code(std::errc::file_too_large); // grew while read
        else
            content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error) content.clear();
    return error;
}

std::error_code WriteOwnerOnly(const fs::path& file, std::string_view content)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lastError();
    if (::fchmod(fd, 0600) != 0) {
        std::error_code error = lastError();
        ::close(fd);
        return error;
    }
    return finish(fd, content);
}

namespace {

// Replaces the file with a temporary that fill writes, flushes and closes (it closes the descriptor also on
// failure): the replace of ReplaceAtomically.
template <class Fill>
std::error_code replaceWith(const fs::path& file, const ReplaceOptions& options, Fill fill)
{
    std::optional<FileLock> lock;
    if (options.lock) {
        lock.emplace(file);
        if (lock->error()) return lock->error();
    }
    // mkstemps creates the name exclusively (0600), so two writers never share a temporary.
    std::string name = file.string() + ".XXXXXX.tmp";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    int fd = ::mkstemps(temp.data(), 4);
    if (fd < 0) return lastError();
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::error_code error;
    if (options.mode != 0600 && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) error = lastError();
    if (error)
        ::close(fd);
    else
        error = fill(fd);
    // rename replaces the old file in one step, so the name always holds a whole file.
    if (!error && ::rename(temp.data(), file.c_str()) != 0) error = lastError();
    if (options.replaced) *options.replaced = !error;
    if (error) {
        ::unlink(temp.data());
        return error;
    }
    // The new content is in place but may not survive a power cut: the caller treats it as a failed write.
    return syncFolder(folderOf(file));
}

// Whether the file system keeps the blocks of the first bytes of the file (st_blocks counts 512-byte units).
bool holdsBlocks(const struct stat& info, uint64_t bytes)
{
    return static_cast<uint64_t>(info.st_size) >= bytes && static_cast<uint64_t>(info.st_blocks) * 512 >= bytes;
}

} // namespace

std::error_code ReplaceAtomically(const fs::path& file, std::string_view content, const ReplaceOptions& options)
{
    return replaceWith(file, options, [&](int fd) { return finish(fd, content); });
}

std::error_code CreateReserve(const fs::path& reserve, uint64_t bytes)
{
    struct stat info {};
    if (::lstat(reserve.c_str(), &info) == 0 && S_ISREG(info.st_mode) && holdsBlocks(info, bytes)) return {};
    return replaceWith(reserve, ReplaceOptions{}, [bytes](int fd) {
        // Allocated, not written: a file of zeros may be kept sparse or compressed, and then holds no room.
        std::error_code error;
        if (const int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)); failed != 0)
            error = std::error_code(failed, std::generic_category());
        struct stat made {};
        if (!error && ::fstat(fd, &made) != 0) error = lastError();
        if (!error && !holdsBlocks(made, bytes)) error = std::make_error_code(std::errc::not_supported);
        if (std::error_code flushed = finish(fd, std::string_view()); !error) error = flushed;
        return error;
    });
}

std::error_code ReplaceFromReserve(const fs::path& file, const fs::path& reserve, std::string_view content)
{
    FileLock lock(file);
    if (lock.error()) return lock.error();
    int fd = ::open(reserve.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return lastError();
    struct stat info {};
    std::error_code error;
    if (::fstat(fd, &info) != 0)
        error = lastError();
    else if (!S_ISREG(info.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    else if (static_cast<uint64_t>(info.st_size) < content.size())
        error = std::make_error_code(std::errc::file_too_large);
    else if (::fchmod(fd, 0600) != 0)
        error = lastError();
    if (error) {
        ::close(fd);
        return error;
    }
    ::fcntl(fd, F_SETFL, 0); // blocking writes again
    // Written first, cut after: the bytes beyond the content stay the reserve's until the cut.
    error = WriteAll(fd, content);
    if (!error && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) error = lastError();
    if (error) {
        // A reserve half overwritten is no longer zeros; it is made again by the next CreateReserve.
        ::close(fd);
        ::unlink(reserve.c_str());
        return error;
    }
    error = finish(fd, std::string_view());
    if (!error && ::rename(reserve.c_str(), file.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(reserve.c_str());
        return error;
    }
    return syncFolder(folderOf(file));
}

FileLock::FileLock(const fs::path& file, unsigned mode, bool wait)
{
    const std::string path = sibling(file, ".lock");
    handle_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (handle_ < 0) {
        error_ = lastError();
        return;
    }
    while (::flock(handle_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        error_ = errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again) : lastError();
        ::close(handle_);
        handle_ = kInvalidHandle;
        return;
    }
}

FileLock::~FileLock()
{
    if (handle_ >= 0) ::close(handle_); // releases the lock
}

size_t RemoveStaleTemporaries(const fs::path& file, std::error_code& error)
{
    error.clear();
    const std::optional<int64_t> started = processStartNanoseconds();
    if (!started) return 0; // nothing is known to be older than this process
    const std::string folder = folderOf(file);
    const std::string own = file.filename().string();
    const auto stale = [&](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec < *started;
    };
    // Looked for first without the lock, so that a load beside no temporary leaves no lock file either.
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno != ENOENT) error = lastError();
        return 0;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (isTemporaryOf(name, own) && stale(folder + "/" + name)) found.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    if (found.empty()) return 0;
    FileLock lock(file, 0600, false);
    if (lock.error()) {
        if (lock.error() != std::errc::resource_unavailable_try_again) error = lock.error();
        return 0;
    }
    size_t removed = 0;
    for (const std::string& path : found) {
        if (!stale(path)) continue; // gone meanwhile
        if (::unlink(path.c_str()) == 0)
            ++removed;
        else if (!error && errno != ENOENT)
            error = lastError();
    }
    return removed;
}

fs::path LeftoverPath(const fs::path& file) { return fs::path(sibling(file, ".new")); }

Leftover PromoteLeftover(const fs::path& file, const Validator& valid, std::error_code& error)
{
    error.clear();
    const fs::path leftover = LeftoverPath(file);
    struct stat info {};
    if (::lstat(leftover.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Leftover::None;
    FileLock lock(file);
    if (lock.error()) {
        error = lock.error();
        return Leftover::Failed;
    }
    std::string content;
    error = ReadWholeFile(leftover, content);
    if (error == std::errc::no_such_file_or_directory) { // another process dealt with it meanwhile
        error.clear();
        return Leftover::None;
    }
    if (error || !valid(content)) return Leftover::Refused;
    if (::rename(leftover.c_str(), file.c_str()) != 0) {
        error = lastError();
        return Leftover::Failed;
    }
    error = syncFolder(folderOf(file)); // promoted, but not yet durable when this fails
    return Leftover::Promoted;
}

Handle OpenForAppend(const fs::path& file, std::error_code& error)
{
    error.clear();
    // O_NONBLOCK: opening a FIFO waits for no reader (it fails at once without one); anything but a regular file
    // is refused below.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = lastError();
        return kInvalidHandle;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        error = lastError();
    else if (!S_ISREG(info.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    if (error) {
        ::close(fd);
        return kInvalidHandle;
    }
    ::fcntl(fd, F_SETFL, O_APPEND); // blocking writes again
    ::fchmod(fd, 0600); // also a file an older version left readable by others
    return fd;
}

std::error_code WriteAll(Handle handle, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(handle, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::error_code Flush(Handle handle)
{
    while (::fdatasync(handle) != 0)
        if (errno != EINTR) return lastError();
    return {};
}

std::error_code KeepRoomAfterEnd(Handle handle, uint64_t bytes)
{
    struct stat info {};
    if (::fstat(handle, &info) != 0) return lastError();
    while (::fallocate(handle, FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(bytes)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP) return std::make_error_code(std::errc::not_supported);
        return lastError();
    }
    return {};
}

uint64_t RoomAfterEnd(Handle handle)
{
    struct stat info {};
    if (::fstat(handle, &info) != 0) return 0;
    const uint64_t held = static_cast<uint64_t>(info.st_blocks) * 512;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    return held > size ? held - size : 0;
}

uint64_t SizeOf(Handle handle)
{
    struct stat info {};
    return ::fstat(handle, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void Close(Handle handle)
{
    if (handle >= 0) ::close(handle);
}

std::error_code PrepareFileForWriting(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return lastError();
    struct stat info {};
    std::error_code error;
    if (::fstat(fd, &info) != 0)
        error = lastError();
    else if (!S_ISREG(info.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return error;
}

std::shared_ptr<FileLock> HoldProcessWide(const fs::path& file)
{
    static RankedMutex<> mutex{LockRank::ProcessFileLocks};
    static std::map<std::string, std::weak_ptr<FileLock>> held;
    LockGuard lock(mutex);
    std::weak_ptr<FileLock>& entry = held[file.string()];
    if (std::shared_ptr<FileLock> shared = entry.lock()) return shared;
    auto taken = std::make_shared<FileLock>(file, 0600, false);
    if (!taken->error()) entry = taken;
    return taken;
}

} // namespace Kestrion::File
#endif
