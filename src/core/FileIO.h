// The one file seam of the system: every file the system writes goes through here.
//
//   std::string text;
//   if (auto error = File::ReadWholeFile(path, text, 1 << 20)) ...;       // bounded read of a whole file
//   File::ReplaceAtomically(path, text);                                  // readers see the old or the new file
//   File::WriteOwnerOnly(copy, text);                                     // a plain owner-only copy
//
// Replacing a file: the text goes to a temporary file with a unique name in the file's own folder (owner-only
// unless asked otherwise), is flushed to disk, renamed over the file, and the folder is flushed, so after a crash
// the name holds either the old or the new content, whole. Concurrent writers (threads or processes) are
// serialised by an advisory lock on "NAME.lock" beside the file; a caller that reads, changes and writes back
// holds a `FileLock` across all three and asks the replace not to lock again.
//
// The leftover rule: older versions saved through a fixed "NAME.new" and removed the file before renaming it, so
// a crash could leave "NAME.new" beside (or instead of) the file. `PromoteLeftover` runs before a load: a leftover
// that the caller's check accepts is the newer whole content and is renamed over the file; one it refuses is
// never promoted (the caller decides where it goes).
//
// No writer here follows a symbolic link at the file's name: a link planted there fails the write (or, for a
// replace, is replaced itself), and what it points to stays untouched.
//
// Errors come back as std::error_code (errno values on POSIX); nothing here throws or logs. This header is the
// portable face; the POSIX implementation is FileIO_posix.cpp beside it (a Windows one would sit beside it as
// FileIO_win.cpp with the same interface).
#pragma once
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace Kestrion::File {

#if defined(_WIN32)
using Handle = void*; // a HANDLE
inline const Handle kInvalidHandle = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));
#else
using Handle = int; // a file descriptor
inline constexpr Handle kInvalidHandle = -1;
#endif

// The default bound of ReadWholeFile.
inline constexpr uint64_t kDefaultReadLimit = 64ull << 20;

// Reads the whole file into content. std::errc::file_too_large when it holds more than maxBytes (nothing is
// allocated for it then); std::errc::no_such_file_or_directory when it does not exist; std::errc::invalid_argument
// when it is not a regular file (a FIFO, a device or a folder), which is never waited on.
std::error_code ReadWholeFile(const boost::filesystem::path& file, std::string& content,
                              uint64_t maxBytes = kDefaultReadLimit);

// Creates or truncates the file with the content, owner-only (0600, also when it existed with wider rights),
// flushed to disk. Not atomic: for copies kept aside; ReplaceAtomically for a file others read.
std::error_code WriteOwnerOnly(const boost::filesystem::path& file, std::string_view content);

struct ReplaceOptions {
    // The file's permission bits; owner-only unless a file is meant for others to read.
    unsigned mode = 0600;
    // False when the caller holds the file's FileLock already.
    bool lock = true;
    // When given: set to whether the new content took the file's name (also when only the folder's flush failed
    // after that).
    bool* replaced = nullptr;
};

// Replaces the file's content atomically (see above). On failure the file is as it was and no temporary is left,
// except when only the folder's flush failed: the new content is then in place but may not survive a power cut,
// and the error says so (a failed write all the same).
std::error_code ReplaceAtomically(const boost::filesystem::path& file, std::string_view content,
                                  const ReplaceOptions& options = {});

// Room kept for a last save on a full disk: a file of the given size at reserve whose blocks the file system has
// allocated (posix_fallocate, checked by the blocks it reports), made as a replace makes a file. One there already
// that is large enough and holds its blocks is kept; a sparse one is made again. not_supported when the file
// system does not keep the blocks (a sparse or compressed file); the system's error otherwise.
std::error_code CreateReserve(const boost::filesystem::path& reserve, uint64_t bytes);
// Replaces the file with the content written over the reserve's own bytes, so it needs no new room: the reserve,
// cut to the content, is flushed and renamed over the file, and the folder flushed. The reserve is gone then. On
// failure the file is as it was; file_too_large when the content does not fit in the reserve.
std::error_code ReplaceFromReserve(const boost::filesystem::path& file, const boost::filesystem::path& reserve,
                                   std::string_view content);

// The advisory lock of a file's replaces: an exclusive lock on "NAME.lock" beside it, held while the object lives.
// It serialises writers only; readers need no lock. Waits until the lock is free, unless asked not to wait: then
// a lock held elsewhere (another process, or another FileLock object) fails with
// std::errc::resource_unavailable_try_again at once.
class FileLock {
public:
    explicit FileLock(const boost::filesystem::path& file, unsigned mode = 0600, bool wait = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // The failure to open or lock "NAME.lock" (the lock is not held then); empty when held.
    const std::error_code& error() const { return error_; }

private:
    Handle handle_ = kInvalidHandle;
    std::error_code error_;
};

// "NAME.new", the leftover of an interrupted save of older versions.
boost::filesystem::path LeftoverPath(const boost::filesystem::path& file);

enum class Leftover {
    None, // no "NAME.new"
    Promoted, // it passed the check and now is the file (error set when its folder could not be flushed)
    Refused, // it failed the check (or could not be read) and is left where it is
    Failed, // it passed the check but could not be renamed; the error tells why
};
using Validator = std::function<bool(const std::string& content)>;

// Applies the leftover rule under the file's lock. The leftover is read with ReadWholeFile's default bound.
Leftover PromoteLeftover(const boost::filesystem::path& file, const Validator& valid, std::error_code& error);

// The temporaries ("NAME.XXXXXX.tmp") that replaces killed before their rename left beside the file: removes
// those older than this process, under the file's lock (a replace holds it while its temporary exists). Skipped,
// with nothing removed and no error, while another replace holds the lock. Returns how many went; error is the
// first failure to list or remove them.
size_t RemoveStaleTemporaries(const boost::filesystem::path& file, std::error_code& error);

// Appending writers (log files, journals): opens for appending, the file created or made owner-only; kInvalidHandle and the error
// on failure (invalid_argument for anything but a regular file, opened without a wait for a FIFO's reader). WriteAll writes every byte (retrying interrupted and partial writes); SizeOf is 0 when unknown.
Handle OpenForAppend(const boost::filesystem::path& file, std::error_code& error);
std::error_code WriteAll(Handle handle, std::string_view data);
// Flushes the data written to the file (and its size) to disk (fdatasync).
std::error_code Flush(Handle handle);
uint64_t SizeOf(Handle handle);
// Room for an appending writer on a full disk: blocks allocated past the file's end, its size unchanged
// (fallocate with FALLOC_FL_KEEP_SIZE), which later appends fill without asking the file system for room.
// not_supported where the file system cannot. RoomAfterEnd is how many bytes can be appended into the blocks the
// file holds (0 when unknown).
std::error_code KeepRoomAfterEnd(Handle handle, uint64_t bytes);
uint64_t RoomAfterEnd(Handle handle);
void Close(Handle handle);

// Why a folder was refused: it belongs to another user (a symbolic link to it counts as the link's owner's), it
// was there already and others may write into it (OpenToOthers), or it is no folder; or a folder above it belongs to another
// user (root aside), or others may write into one without the sticky bit: they could rename it and put their own
// in its place; or a link on the way to it belongs to another user (root aside), who could point it elsewhere.
enum class FolderRefusal {
    NotOwned = 1,
    OpenToOthers,
    NotAFolder,
    AboveNotOwned,
    AboveOpenToOthers,
    AboveLinkNotOwned
};
std::error_code make_error_code(FolderRefusal refusal);

// Whether users other than this one may write into the file or folder open at the handle (one opened only for its
// path will do): anyone may, or its group may and is not this user's own (the effective group, which the group
// database gives no other member and no other account takes as its primary group); where it has an access ACL,
// by its entries: a user other than this one and root, or a group not this user's own, granted write within its
// mask. An ACL that cannot be read, or a handle that cannot be looked at, counts as open.
bool OpenToOthers(Handle handle);

// Creates the folder and its missing parents; the folder itself (not the parents) is made owner-only (0700).
// A folder that was there already is taken only when it is this user's and no one else may write into it;
// otherwise it is left as it is and a FolderRefusal comes back. The folder holding each new one is flushed, so
// the new folders survive a power cut.
std::error_code CreateOwnerOnlyFolder(const boost::filesystem::path& folder);
// The same, failing with boost::filesystem::filesystem_error, whose text names the folder and the refusal.
void CreateOwnerOnlyFolderOrThrow(const boost::filesystem::path& folder);

// The folders above the folder that exist, judged as they are: walked from "/" without following links, each
// folder by its owner and rights, each link on the way by its owner and then followed by hand (its target's
// folders judged the same way). The first that lets another user replace the folder goes into above, with
// FolderRefusal::AboveNotOwned, AboveOpenToOthers or AboveLinkNotOwned.
std::error_code CheckFoldersAbove(const boost::filesystem::path& folder, boost::filesystem::path& above);
// A folder that holds what a run keeps (a data folder): CheckFoldersAbove, then CreateOwnerOnlyFolder, failing
// with boost::filesystem::filesystem_error whose first path is the folder and whose second is the folder above it
// that was refused, if any. Nothing is created when it fails.
void CreateKeptFolderOrThrow(const boost::filesystem::path& folder);
// A failure of those as a line a person reads: "cannot use <folder>: <reason>[: <folder above>]".
std::string FolderErrorText(const boost::filesystem::filesystem_error& error);

// For writers that open a file by its name themselves (streams, libraries): makes sure the name is a regular
// file, creating it empty and owner-only when missing, without following a symbolic link at the name
// (too_many_symbolic_link_levels then; invalid_argument for anything else but a regular file).
std::error_code PrepareFileForWriting(const boost::filesystem::path& file);

// One process-wide hold of a file's lock (see FileLock, taken without waiting): the callers of one process share
// it, and it is released when the last of them lets go. The lock's error() tells whether it is held.
std::shared_ptr<FileLock> HoldProcessWide(const boost::filesystem::path& file);

} // namespace Kestrion::File

template <>
struct std::is_error_code_enum<Kestrion::File::FolderRefusal> : std::true_type {};
