// Definitions of Storage::Save and Storage::Load. Include in the .cpp file that instantiates them for a family
// of stored types, after StorageIO_implementation.h.
#pragma once
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/FileIO.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"
#include "storage/StorageReport.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <istream>
#include <sstream>
#include <system_error>
#include <memory>
#include <type_traits>
#include <ostream>
#include <string>
#include <vector>

namespace Kestrion::storage_files {

// Damaged files moved aside during one Load, removed once the report about them went out with them.
class SetAside {
public:
    // Copies of one file kept aside at most, and their longest stay, undelivered.
    static constexpr std::size_t kMaxKept = 5;
    static constexpr int kMaxDays = 30;

    // Moves the file to a free "<name>.<UTC time>.corrupt" name in the same folder; earlier copies of the file
    // past kMaxKept or older than kMaxDays go (logged).
    void Add(const std::string& storageName);
    // Removes the moved files when the report was delivered with every attachment; otherwise they stay, and are
    // named in a log line.
    void Settle(bool delivered);

private:
    std::vector<std::string> files_;
};

// Bounds the undelivered copies "<start><UTC time>...<end>" in the folder as SetAside::Add does: past
// SetAside::kMaxKept the oldest go, and those older than SetAside::kMaxDays, each with its "<name>.lock"; never
// the file named as `newest` (logged).
void BoundUndelivered(const boost::filesystem::path& folder, const std::string& start, const std::string& end,
                      const boost::filesystem::path& newest);

// Removes the temporaries that saves killed before their rename left beside the storage file.
void removeStaleTemporaries(const std::string& storageName);

// NotAFile: a FIFO, device or folder in place of the file; it is set aside, never read or attached.
enum class ReadOutcome { Absent, Good, SignatureMissing, SignatureMismatch, Unreadable, NotAFile };

// The largest storage file Load reads, by kind; a larger one is unreadable. Record files hold the pending-upload
// queues and the cached account lists, which grow while the agent is offline; the JSON files (state, account,
// configuration) hold a few settings, and a property tree costs about a hundred times its text in memory.
constexpr uint64_t kMaxRecordFileBytes = 128ull << 20;
constexpr uint64_t kMaxJsonFileBytes = 4ull << 20;

template <class IOType>
constexpr uint64_t maxFileBytes()
{
    return std::is_same_v<IOType, IO<boost::property_tree::ptree>> ? kMaxJsonFileBytes : kMaxRecordFileBytes;
}

template <class IOType, class Type>
ReadOutcome readFile(Type& value, std::istream& stream, const std::string& storageName)
{
    try {
        IOType::Read(value, stream);
        return ReadOutcome::Good;
    } catch (const Exception::SignatureMissing&) {
        LOG_AUDIT("(SIGNATURE_MISSING) "
                  << "Loading file '" << storageName << "'");
        return ReadOutcome::SignatureMissing;
    } catch (const Exception::SignatureMismatch&) {
        LOG_AUDIT("(SIGNATURE_MISMATCH) "
                  << "Loading file '" << storageName << "'");
        return ReadOutcome::SignatureMismatch;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Error loading cache file : " << storageName);
        return ReadOutcome::Unreadable;
    }
}

// Reads the storage file whole (bounded) and then the value from it. Absent: missing, empty or not readable.
template <class IOType, class Type>
ReadOutcome readStorageFile(Type& value, const std::string& storageName)
{
    std::string content;
    constexpr uint64_t bound = maxFileBytes<IOType>();
    const std::error_code error = File::ReadWholeFile(Platform::Instance().GetStoragePath(storageName), content, bound);
    if (error == std::errc::file_too_large) {
        LOG_ERROR("Error loading cache file : " << storageName << ": larger than " << bound << " bytes");
        return ReadOutcome::Unreadable;
    }
    if (error == std::errc::invalid_argument) {
        LOG_ERROR("Error loading cache file : " << storageName << ": not a regular file");
        return ReadOutcome::NotAFile;
    }
    if (error || content.empty()) return ReadOutcome::Absent;
    std::istringstream stream(std::move(content));
    return readFile<IOType>(value, stream, storageName);
}

// The files that hold credentials ("account", the configuration "settings") never travel with a report.
inline bool carriesCredentials(const std::string& name)
{
    const auto slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return base == "account" || base == "settings";
}

inline void attach(StorageReport& report, const std::string& name, const std::string& displayName,
                   const std::string& storageName)
{
    if (carriesCredentials(name))
        report.AppendLine("The file " + displayName + " holds credentials: not attached");
    else
        report.Attach(displayName, storageName);
}

} // namespace Kestrion::storage_files

namespace Kestrion {

template <class Type>
bool Storage::Save(const std::string& root, const Type& value, const std::string& name)
{
    using IOType = typename stored_io<Type>::type;
    if (root.empty()) {
        LOG_DEBUG("Save disabled: " << name);
        return false;
    }
    std::ostringstream stream;
    IOType::Write(value, stream);
    return WriteText(root + name + IOType::Extension(), std::move(stream).str());
}

template <class Type>
bool Storage::Load(const std::string& root, Type& value, const std::string& name)
{
    using IOType = typename stored_io<Type>::type;
    using storage_files::ReadOutcome;
    if (root.empty()) {
        LOG_DEBUG("Load disabled: " << name);
        return true;
    }
    const std::string extension = IOType::Extension();
    const std::string path = root + name + extension;
    const std::string side = path + ".new";
    LOG_DEBUG("Read : " << path);
    Platform& platform = Platform::Instance();
    storage_files::removeStaleTemporaries(path);

    std::unique_ptr<StorageReport> report = StorageReport::Create();
    storage_files::SetAside aside;
    bool reportPending = false;
    bool failed = true;
    value = Type();

    {
        const ReadOutcome outcome = storage_files::readStorageFile<IOType>(value, side);
        if (outcome != ReadOutcome::Absent) {
            if (outcome == ReadOutcome::Good || outcome == ReadOutcome::SignatureMissing) {
                const std::string text = "Crash occured after write of " + name + " but before rename";
                LOG_DEBUG(text);
                try {
                    platform.RenameStorageFile(side, path); // replaces the main file in one step
                } catch (const std::exception& e) {
                    // The value holds the side file's content and the next save writes it anew; the side file
                    // stays, as it may be the only copy on disk.
                    LOG_ERROR_EX(e, "Unable to move " << side << " to " << path);
                }
                report->AppendLine(text);
                report->Send();
                return true;
            }
            if (outcome == ReadOutcome::SignatureMismatch) {
                report->SetClassification(StorageReport::SecurityError);
                report->AppendLine("Signature mismatch: [" + side + "]");
            } else {
                report->AppendLine("Crash occured during write of " + name + " and .new was corrupt");
            }
            value = Type();
            if (outcome != ReadOutcome::NotAFile)
                storage_files::attach(*report, name, name + extension + ".new", side);
            aside.Add(side);
            reportPending = true;
        }
    }

    {
        const ReadOutcome outcome = storage_files::readStorageFile<IOType>(value, path);
        if (outcome != ReadOutcome::Absent) {
            if (outcome == ReadOutcome::Good || outcome == ReadOutcome::SignatureMissing) {
                failed = false;
            } else {
                if (outcome == ReadOutcome::SignatureMismatch) {
                    report->SetClassification(StorageReport::SecurityError);
                    report->AppendLine("Signature mismatch: [" + path + "]");
                } else {
                    report->AppendLine("Error loading cache file : " + path);
                }
                value = Type();
                if (outcome != ReadOutcome::NotAFile) storage_files::attach(*report, name, name + extension, path);
                aside.Add(path);
                reportPending = true;
            }
        } else {
            LOG_DEBUG("No storage file found for " << name);
        }
    }

    if (reportPending) aside.Settle(report->Send());
    return !failed;
}

} // namespace Kestrion
