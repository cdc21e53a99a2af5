// Internal to the stand-in: the runtime folder and the holder of one named object's file.
#pragma once
#include "compat/win32/api/types.h"

#include <string>

namespace compat::ipc {

// The runtime folder, created 0700 on first use. Empty (with the last error set) when it cannot be made safe:
// not a directory, a symbolic link, or owned by another user.
std::string runtimeFolder();

// The file of a named object: <runtime>/<name><suffix>. Empty (with the last error set) for a name that is not
// allowed (an unknown namespace or a path separator).
std::string objectPath(const std::string& name, const char* suffix);

// UTF-8 text of a wide name.
std::string narrowName(LPCWSTR name);

// One holder of a named object's file (and of the file that goes with it, as an event's FIFO). While it lives it
// holds a shared lock on the file's first byte; the object exists as long as any holder does, in any process. A
// creator holds the lock exclusively until it has set the object up and calls share(). The holder that leaves
// last, and so can take the lock exclusively, removes both files while no one can join; one that joins a file
// that was removed meanwhile starts again on the name.
class NamedFile {
public:
    enum class Mode { CreateOrOpen, OpenExisting };

    NamedFile() = default;
    ~NamedFile();
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;

    // Opens or creates the file; the companion (empty: none) is the file that goes with it. False with the last
    // error set: ERROR_FILE_NOT_FOUND (open only, nobody holds it), ERROR_ACCESS_DENIED (owner or permissions
    // wrong), or the system's error.
    bool acquire(const std::string& path, Mode mode, const std::string& companion = std::string());
    // After a creation: lets other holders in (the exclusive lock becomes shared).
    void share();
    // Drops the hold; the last holder removes the file and its companion.
    void release();

    bool created() const { return created_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Serialises a short critical section among all holders (a lock on the file's second byte).
    void lockSection();
    void unlockSection();

private:
    void hold(int fd, const std::string& path, const std::string& companion, bool created);

    int fd_ = -1;
    bool created_ = false;
    std::string path_;
    std::string companion_;
    int slot_ = -1; // in the table a fatal signal's handler releases
};

// Sets the last error from errno and returns the Windows code.
DWORD setErrorFromErrno(int error);

} // namespace compat::ipc
