#include "upload/RecordTransmission.h"

#include "core/DataUtil.h"
#include "core/Exception.h"
#include "core/HttpError.h"
#include "core/Log.h"
#include "core/TempFile.h"
#include "core/TimeUtil.h"
#include "platform/Platform.h"
#include "providers/ImageRecompress.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/StorageIO.h"
#include "storage/StorageReport.h"
#include "upload/UploadBackend.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>

#include <ctime>
#include <istream>
#include <memory>
#include <ostream>

namespace Kestrion {

const char* const clientSource = "desktop";

namespace {

const char* const kPlatformName = "Windows";
const char* const kCantOpen = "cant_open";
const char* const kSizeLimit = "size_limit";

// "%Y/%U/" of a UTC time: the year and the week of the year, Sunday first.
std::string weekFolder(const boost::posix_time::ptime& time)
{
    std::tm parts = boost::posix_time::to_tm(time);
    char text[16];
    std::strftime(text, sizeof(text), "%Y/%U/", &parts);
    return text;
}

std::string fileNamePart(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What identifies a queued note across attempts.
std::string noteIdentity(const TaskNoteData& note)
{
    std::string identity =
        std::to_string(note.task_id) + "\n" + Utility::FormatRFC3339(note.recorded_at, false) + "\n" + note.text;
    for (const TaskNoteAttachment& attachment : note.attachments) identity += "\n" + attachment.path;
    return identity;
}

} // namespace

RecordTransmission::RecordTransmission() : RecordTransmission(Server::Instance()) {}

RecordTransmission::RecordTransmission(Server& server)
    : server_(server), screens_(server.GetStorage(StorageArea::Screens, "image/jpeg", "")),
      attachments_(server.GetStorage(StorageArea::TaskAttachments, "image/jpeg", ""))
{}

void RecordTransmission::Transmit(const TrackingStateData& record)
{
    LOG_DEBUG("Uploading Tracking State Data:" << record.project_id);
    server_.PutTrackingState(record.tracking, record.project_id, record.task_id, record.source, record.occured_at);
}

void RecordTransmission::Transmit(const LocationFeatureState& record)
{
    LOG_DEBUG("Uploading Location Feature State");
    server_.PutLocationFeatureState(record.enabled, record.location.services_enabled,
                                    record.location.permissions_enabled, record.location.precise_enabled,
                                    record.location.accuracy_enabled, record.motion.permissions_enabled);
}

void RecordTransmission::Transmit(const TrackingFeatureState& record)
{
    LOG_DEBUG("Uploading Tracking Feature State");
    server_.PutTrackingFeatureState(static_cast<uint32_t>(record.feature), record.enabled, record.consent_granted,
                                    record.permission_granted);
}

void RecordTransmission::Transmit(const ActivityData& record)
{
    LOG_DEBUG("Uploading Activity Data:" << record.reading.tracked);
    try {
        if (record.break_id != 0) {
            server_.PutBreakActivity(record.project_id, record.task_id, record.break_id, record.break_paid,
                                     record.break_start, record.start, record.reading.tracked, record.reading.flags,
                                     clientSource);
        } else {
            server_.PutActivity(record.project_id, record.task_id, record.start, record.reading.keyboard,
                                record.reading.mouse, record.reading.overall, record.reading.tracked,
                                record.reading.flags, clientSource);
        }
    } catch (const Exception::UnauthorizedError&) {
        throw; // the record stays queued, so the totals keep it too
    } catch (const Exception::ServerError& e) {
        // The loop drops the block: take it off the totals as rejected.
        if (HttpError::DiscardRequested(e))
            if (UploadBackend* backend = UploadBackend::Installed())
                backend->ApplyActivity(record, OperationStatus::Rejected);
        throw;
    }
    if (UploadBackend* backend = UploadBackend::Installed()) backend->ApplyActivity(record, OperationStatus::Accepted);
}

void RecordTransmission::Transmit(const TaskComplete& record)
{
    LOG_DEBUG("Completing task #" << record.task_id);
    UploadBackend* backend = UploadBackend::Installed();
    try {
        const Task task = server_.PutTaskComplete(record.task_id);
        if (backend) backend->updateTaskCompletion(record.task_id, task, nullptr);
    } catch (const Exception::BadRequestError& e) {
        if (!HttpError::DiscardRequested(e)) throw;
        if (backend) backend->updateTaskCompletion(record.task_id, Task(), std::current_exception());
    }
}

void RecordTransmission::Transmit(const TaskDelete& record)
{
    LOG_DEBUG("Deleting task #" << record.task_id);
    UploadBackend* backend = UploadBackend::Installed();
    try {
        const Task task = server_.DeleteTask(record.task_id);
        if (backend) backend->updateTaskDeletion(record.task_id, task, nullptr);
    } catch (const Exception::BadRequestError& e) {
        if (!HttpError::DiscardRequested(e)) throw;
        if (backend) backend->updateTaskDeletion(record.task_id, Task(), std::current_exception());
    }
}

void RecordTransmission::Transmit(const ApplicationData& record)
{
    server_.PutApplications(record.project_id, record.task_id, record.start, kPlatformName,
                            std::list<Activity::Application>(record.applications.begin(), record.applications.end()));
}

void RecordTransmission::Transmit(const UrlData& record)
{
    server_.PutUrls(record.project_id, record.task_id, record.start, kPlatformName,
                    std::list<Activity::Url>(record.urls.begin(), record.urls.end()));
}

void RecordTransmission::Transmit(const TaskNoteData& record)
{
    const std::string identity = noteIdentity(record);
    if (note_.identity != identity) {
        note_.identity = identity;
        note_.folder = Utility::Sha1Hex(Utility::FormatRFC3339(record.recorded_at, false) + record.text +
                                        Utility::GenerateUuid()) +
            "/";
        note_.uploaded.clear();
    }

    std::list<TaskNoteAttachment> sent;
    for (const TaskNoteAttachment& attachment : record.attachments) {
        const std::string key = note_.folder + fileNamePart(attachment.path);
        std::string error;
        std::string fullKey;
        if (const auto done = note_.uploaded.find(key); done != note_.uploaded.end()) {
            LOG_DEBUG("Already uploaded : " << key);
            fullKey = done->second;
        } else if (attachments_.Exists(key)) {
            LOG_DEBUG("Already uploaded : " << key);
            fullKey = attachments_.FullKey(key);
        } else {
            std::unique_ptr<std::istream> stream;
            std::streamoff size = 0;
            Platform::Instance().OpenStorageFile(attachment.path, stream, size);
            if (!stream || !*stream) {
                LOG_ERROR("Could not open attachment file : " << attachment.path);
                error = kCantOpen;
            } else if (!attachments_.FitsSizeLimit(size)) {
                stream.reset();
                LOG_ERROR("Could not upload (due to size limit) attachment file : " << attachment.path);
                error = kSizeLimit;
            } else {
                attachments_.UploadFile(key, *stream, size);
                fullKey = attachments_.FullKey(key);
                stream.reset();
            }
        }
        if (error.empty()) note_.uploaded[key] = fullKey;
        TaskNoteAttachment copy = attachment;
        copy.path = error.empty() ? fullKey : std::string();
        copy.error = error;
        sent.push_back(copy);
    }
    LOG_DEBUG("Uploading Task Note Data:" << record.task_id);
    server_.PutTaskNote(record.task_id, record.recorded_at, record.text, sent, clientSource);
}

void RecordTransmission::Transmit(const NoteData& record)
{
    LOG_DEBUG("Uploading Note Data:" << record.project_id);
    server_.PutNote(record.project_id, record.task_id, record.time_slot, record.recorded_at, record.description,
                    clientSource);
}

void RecordTransmission::Transmit(const LocationData& record)
{
    LOG_DEBUG("Uploading Location Data:" << record.project_id);
    if (isPassive(record.event)) {
        server_.PutPassiveLocation(record.org_id, record.recorded_at, record.latitude, record.longitude,
                                   record.accuracy, record.site_ids, record.event, clientSource);
    } else {
        server_.PutLocation(record.project_id, record.task_id, record.recorded_at, record.latitude, record.longitude,
                            record.accuracy, record.site_id, record.event, clientSource);
    }
}

void RecordTransmission::Transmit(const ScreenData& record)
{
    LOG_DEBUG("Uploading Screen Thumb:" << record.thumbfilename);
    TransmitScreen(record, true);
}

void RecordTransmission::Transmit(const FullScreenData& record)
{
    LOG_DEBUG("Uploading Screen Full:" << record.filename);
    TransmitScreen(record, false);
}

std::string RecordTransmission::ScreenBaseKey(const ScreenData& record)
{
    if (record.time_slot.is_special()) {
        LOG_ERROR("A screenshot without a time slot names no storage key: " << record.filename);
        BOOST_THROW_EXCEPTION(UnsendableRecord());
    }
    const std::string directory = weekFolder(record.time_slot) + std::to_string(record.project_id);
    const std::string hash = Utility::Sha1Hex(directory + Utility::FormatRFC3339(record.time_slot, false) + record.key);
    return directory + "/" + hash + "/" + std::to_string(record.screen.display);
}

void RecordTransmission::TransmitScreen(const ScreenData& record, bool thumbnail)
{
    const std::string baseKey = ScreenBaseKey(record);
    const std::string objectKey = baseKey + (thumbnail ? "_thumb.jpg" : ".jpg");
    const std::string& file = thumbnail ? record.thumbfilename : record.filename;
    const std::string& expected = thumbnail ? record.sha1_thumb : record.sha1_origin;

    if (screens_.Exists(objectKey)) {
        LOG_DEBUG("Already uploaded : " << objectKey);
    } else {
        std::unique_ptr<std::istream> stream;
        std::streamoff size = 0;
        Platform::Instance().OpenStorageFile(file, stream, size);
        // A file a crash cut short of its save is not there or empty (its record was never made durable before
        // it): no tampering, the screenshot is only dropped.
        if (!stream || !*stream) {
            LOG_INFO("Dropped the screenshot whose file is missing : " << file);
            return;
        }
        if (size == 0) {
            LOG_INFO("Dropped the screenshot whose file is empty : " << file);
            return;
        }
        const std::string computed = Utility::Sha1HexOfStream(*stream);
        stream->clear();
        stream->seekg(0);
        if (computed.empty() || (!expected.empty() && expected != computed)) {
            LOG_AUDIT("(ALTERED_SCREENSHOT) Incorrect hash for image: " << file);
            stream.reset();
            reportScreenshotMismatch(record, thumbnail ? "thumb.jpg" : "origin.jpg", file);
            return;
        }

        Utility::TempFile recompressed; // removed when the transmission ends
        if (!screens_.FitsSizeLimit(size)) {
            stream.reset();
            recompressed = Utility::TempFile(Platform::Instance().GetStoragePath("Temp"), ".jpg");
            int quality = Configuration::Get<int>("screen.quality", 90);
            const int64_t limit = screens_.MaxSize();
            if (!Utility::imageRecompress(Platform::Instance().GetStoragePath(file), recompressed.path(),
                                          static_cast<size_t>(limit), quality)) {
                LOG_AUDIT("(SCREENSHOT_DISCARDED) Could not upload screenshot file due to size limit: " << file << "("
                                                                                                        << size << ")");
                return;
            }
            std::unique_ptr<std::istream> reduced;
            uint64_t reducedSize = 0;
            recompressed.OpenForReading(reduced, reducedSize);
            LOG_AUDIT("(SCREENSHOT_RECOMPRESSED) Reduced screenshot quality to "
                      << quality << "% due to size limit. Reduced from " << size << " to " << reducedSize);
            stream = std::move(reduced);
            size = static_cast<std::streamoff>(reducedSize);
        }
        screens_.UploadFile(objectKey, *stream, size);
        stream.reset();
    }
    if (thumbnail)
        server_.PutScreen(record.project_id, record.time_slot, record.recorded_at, screens_.FullKey(baseKey),
                          record.screen);
}

void RecordTransmission::reportScreenshotMismatch(const ScreenData& record, const std::string& attachmentName,
                                                  const std::string& fileName)
{
    try {
        std::unique_ptr<StorageReport> report = StorageReport::Create();
        report->SetClassification(StorageReport::SecurityError);
        // The record travels as "ScreenData.xml", written to a private file that the report copies at once.
        Utility::TempFile recordFile(Platform::Instance().GetStoragePath("Temp"), ".xml");
        {
            std::unique_ptr<std::ostream> out;
            recordFile.OpenForWriting(out);
            IO<ScreenData>::Write(record, *out);
        }
        const std::string tempName = "Temp/" + recordFile.path().filename().string();
        report->Attach(IO<ScreenData>::Name() + IO<ScreenData>::Extension(), tempName);
        report->Attach(attachmentName, fileName);
        report->AppendLine("Screenshot hash mismatch (modified)");
        report->Send();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to report the altered screenshot");
    }
}

} // namespace Kestrion
