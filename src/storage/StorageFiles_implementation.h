// Definitions of Storage::Save and Storage::Load. Include in the .cpp file that instantiates them for a family
// of stored types, after StorageIO_implementation.h.
#pragma once
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"
#include "storage/StorageReport.h"

#include <boost/archive/archive_exception.hpp>

#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Kestrion::storage_files {

// Damaged files moved aside during one Load, removed once the report about them went out.
class SetAside {
public:
    // Moves the file to a free "<name>.<UTC time>.corrupt" name in the same folder.
    void Add(const std::string& storageName);
    // Removes the moved files when the report was delivered; otherwise they stay, and are named in a log line.
    void Settle(bool delivered);

private:
    std::vector<std::string> files_;
};

// Closes an output stream, throwing when anything written did not reach the file.
void CloseOutput(std::unique_ptr<std::ostream>& stream, const std::string& storageName);

enum class ReadOutcome { Good, SignatureMissing, SignatureMismatch, Unreadable };

template <class IOType, class Type>
ReadOutcome readFile(Type& value, std::istream& stream, const std::string& storageName) {
    try {
        IOType::Read(value, stream);
        return ReadOutcome::Good;
    } catch (const Exception::SignatureMissing&) {
        LOG_AUDIT("(SIGNATURE_MISSING) " << "Loading file '" << storageName << "'");
        return ReadOutcome::SignatureMissing;
    } catch (const Exception::SignatureMismatch&) {
        LOG_AUDIT("(SIGNATURE_MISMATCH) " << "Loading file '" << storageName << "'");
        return ReadOutcome::SignatureMismatch;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Error loading cache file : " << storageName);
        return ReadOutcome::Unreadable;
    }
}

} // namespace Kestrion::storage_files

namespace Kestrion {

template <class Type>
bool Storage::Save(const std::string& root, const Type& value, const std::string& name) {
    using IOType = typename stored_io<Type>::type;
    if (root.empty()) {
        LOG_DEBUG("Save disabled: " << name);
        return false;
    }
    const std::string path = root + name + IOType::Extension();
    const std::string side = path + ".new";
    Platform& platform = Platform::Instance();

    std::streamoff written = 0;
    {
        std::unique_ptr<std::ostream> stream;
        platform.CreateStorageFile(side, stream);
        if (!stream || !stream->good())
            BOOST_THROW_EXCEPTION(boost::archive::archive_exception(
                boost::archive::archive_exception::output_stream_error, side.c_str()));
        IOType::Write(value, *stream);
        written = static_cast<std::streamoff>(stream->tellp());
        storage_files::CloseOutput(stream, side);
    }

    try {
        platform.DeleteStorageFile(path);
        platform.RenameStorageFile(side, path);
        LOG_DEBUG(path << " wrote " << written << " bytes");
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to move " << path << ".new to " << path);
        return false;
    }
}

template <class Type>
bool Storage::Load(const std::string& root, Type& value, const std::string& name) {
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

    std::unique_ptr<StorageReport> report = StorageReport::Create();
    storage_files::SetAside aside;
    bool reportPending = false;
    bool failed = true;
    value = Type();

    {
        std::unique_ptr<std::istream> stream;
        std::streamoff size = 0;
        platform.OpenStorageFile(side, stream, size);
        if (stream && stream->good() && size > 0) {
            const ReadOutcome outcome = storage_files::readFile<IOType>(value, *stream, side);
            stream.reset();
            if (outcome == ReadOutcome::Good || outcome == ReadOutcome::SignatureMissing) {
                const std::string text = "Crash occured after write of " + name + " but before rename";
                LOG_DEBUG(text);
                try {
                    platform.DeleteStorageFile(path);
                    platform.RenameStorageFile(side, path);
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
            report->Attach(name + extension + ".new", side);
            aside.Add(side);
            reportPending = true;
        }
    }

    {
        std::unique_ptr<std::istream> stream;
        std::streamoff size = 0;
        platform.OpenStorageFile(path, stream, size);
        if (stream && stream->good() && size > 0) {
            const ReadOutcome outcome = storage_files::readFile<IOType>(value, *stream, path);
            stream.reset();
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
                report->Attach(name + extension, path);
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
