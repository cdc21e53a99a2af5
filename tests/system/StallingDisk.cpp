#define FUSE_USE_VERSION 31
#include "StallingDisk.h"

#include <boost/filesystem/operations.hpp>
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace fs = boost::filesystem;

namespace run_test {
namespace {

StallingDisk& disk() { return *static_cast<StallingDisk*>(fuse_get_context()->private_data); }
std::string backed(const char* path) { return disk().backed(path); }
// 0, or the call's errno negated, as FUSE answers.
int answer(int result) { return result < 0 ? -errno : 0; }

int getattrOf(const char* path, struct stat* st, fuse_file_info* fi)
{
    return answer(fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(backed(path).c_str(), st));
}

int readlinkOf(const char* path, char* buffer, size_t size)
{
    const ssize_t n = ::readlink(backed(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int mkdirOf(const char* path, mode_t mode) { return answer(::mkdir(backed(path).c_str(), mode)); }
int unlinkOf(const char* path) { return answer(::unlink(backed(path).c_str())); }
int rmdirOf(const char* path) { return answer(::rmdir(backed(path).c_str())); }
int symlinkOf(const char* target, const char* path) { return answer(::symlink(target, backed(path).c_str())); }
int linkOf(const char* from, const char* to) { return answer(::link(backed(from).c_str(), backed(to).c_str())); }

int renameOf(const char* from, const char* to, unsigned int flags)
{
    return answer(::renameat2(AT_FDCWD, backed(from).c_str(), AT_FDCWD, backed(to).c_str(), flags));
}

int chmodOf(const char* path, mode_t mode, fuse_file_info* fi)
{
    return answer(fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(backed(path).c_str(), mode));
}

int chownOf(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    return answer(fi ? ::fchown(static_cast<int>(fi->fh), uid, gid) : ::lchown(backed(path).c_str(), uid, gid));
}

int truncateOf(const char* path, off_t size, fuse_file_info* fi)
{
    return answer(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(backed(path).c_str(), size));
}

int utimensOf(const char* path, const timespec times[2], fuse_file_info* fi)
{
    return answer(fi ? ::futimens(static_cast<int>(fi->fh), times)
                     : ::utimensat(AT_FDCWD, backed(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int openOf(const char* path, fuse_file_info* fi)
{
    const int fd = ::open(backed(path).c_str(), fi->flags);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int createOf(const char* path, mode_t mode, fuse_file_info* fi)
{
    const int fd = ::open(backed(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int readOf(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int writeOf(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int statfsOf(const char* path, struct statvfs* st) { return answer(::statvfs(backed(path).c_str(), st)); }
int releaseOf(const char*, fuse_file_info* fi) { return answer(::close(static_cast<int>(fi->fh))); }

int fsyncOf(const char*, int dataOnly, fuse_file_info* fi)
{
    disk().sync(fuse_get_context()->pid);
    const int fd = static_cast<int>(fi->fh);
    return answer(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int setxattrOf(const char* path, const char* name, const char* value, size_t size, int flags)
{
    return answer(::lsetxattr(backed(path).c_str(), name, value, size, flags));
}

int getxattrOf(const char* path, const char* name, char* value, size_t size)
{
    const ssize_t n = ::lgetxattr(backed(path).c_str(), name, value, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int listxattrOf(const char* path, char* list, size_t size)
{
    const ssize_t n = ::llistxattr(backed(path).c_str(), list, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int removexattrOf(const char* path, const char* name) { return answer(::lremovexattr(backed(path).c_str(), name)); }

int opendirOf(const char* path, fuse_file_info* fi)
{
    DIR* folder = ::opendir(backed(path).c_str());
    if (!folder) return -errno;
    fi->fh = reinterpret_cast<uint64_t>(folder);
    return 0;
}

int readdirOf(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    DIR* folder = reinterpret_cast<DIR*>(fi->fh);
    ::rewinddir(folder);
    while (const dirent* entry = ::readdir(folder)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
}

int releasedirOf(const char*, fuse_file_info* fi) { return answer(::closedir(reinterpret_cast<DIR*>(fi->fh))); }

int fsyncdirOf(const char*, int dataOnly, fuse_file_info* fi)
{
    disk().sync(fuse_get_context()->pid);
    const int fd = ::dirfd(reinterpret_cast<DIR*>(fi->fh));
    return answer(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int accessOf(const char* path, int mask) { return answer(::access(backed(path).c_str(), mask)); }

void* initOf(fuse_conn_info*, fuse_config* config)
{
    // The backing folder's inode numbers, and nothing cached: every call reaches the backing folder.
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.getattr = getattrOf;
    ops.readlink = readlinkOf;
    ops.mkdir = mkdirOf;
    ops.unlink = unlinkOf;
    ops.rmdir = rmdirOf;
    ops.symlink = symlinkOf;
    ops.rename = renameOf;
    ops.link = linkOf;
    ops.chmod = chmodOf;
    ops.chown = chownOf;
    ops.truncate = truncateOf;
    ops.open = openOf;
    ops.read = readOf;
    ops.write = writeOf;
    ops.statfs = statfsOf;
    ops.release = releaseOf;
    ops.fsync = fsyncOf;
    ops.setxattr = setxattrOf;
    ops.getxattr = getxattrOf;
    ops.listxattr = listxattrOf;
    ops.removexattr = removexattrOf;
    ops.opendir = opendirOf;
    ops.readdir = readdirOf;
    ops.releasedir = releasedirOf;
    ops.fsyncdir = fsyncdirOf;
    ops.init = initOf;
    ops.access = accessOf;
    ops.create = createOf;
    ops.utimens = utimensOf;
    return ops;
}

// The name of the thread, as /proc shows it; empty when it has gone.
std::string threadName(pid_t thread)
{
    std::ifstream comm("/proc/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

StallingDisk::StallingDisk(const fs::path& backing, const fs::path& mount) : backing_(backing.string())
{
    fs::create_directories(backing);
    fs::create_directories(mount);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = "no /dev/fuse";
        return;
    }
    const fuse_operations ops = operations();
    char program[] = "stalling-disk";
    char option[] = "-o";
    char options[] = "default_permissions";
    char* argv[] = {program, option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    struct fuse* mounted = ::fuse_new(&args, &ops, sizeof ops, this);
    ::fuse_opt_free_args(&args); // the options fuse_new added to them
    if (!mounted) {
        why_ = "the FUSE file system could not be made";
        return;
    }
    if (::fuse_mount(mounted, mount.c_str()) != 0) {
        ::fuse_destroy(mounted);
        why_ = "no FUSE file system can be mounted here";
        return;
    }
    fuse_ = mounted;
    // Several threads: a held sync holds its caller alone.
    loop_ = std::thread([this] { ::fuse_loop_mt(fuse_, 0); });
}

StallingDisk::~StallingDisk()
{
    if (!fuse_) return;
    release();
    ::fuse_exit(fuse_);
    ::fuse_unmount(fuse_);
    loop_.join();
    ::fuse_destroy(fuse_);
}

void StallingDisk::holdNextSyncOf(const std::string& name)
{
    std::lock_guard lock(mutex_);
    holdFor_ = name;
    holding_ = released_ = false;
}

bool StallingDisk::waitHeld(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return holding_; });
}

void StallingDisk::release()
{
    {
        std::lock_guard lock(mutex_);
        holdFor_.clear();
        released_ = true;
    }
    changed_.notify_all();
}

void StallingDisk::sync(pid_t thread)
{
    std::unique_lock lock(mutex_);
    if (holdFor_.empty() || holding_ || threadName(thread) != holdFor_) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
}

} // namespace run_test
