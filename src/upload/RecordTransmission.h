// The transmission of each queued record type to the service: REST calls of the process-wide server client,
// screenshots and task-note attachments through object storage first. See RecordTransmitter for the contract.
#pragma once
#include "server/S3Storage.h"
#include "upload/RecordTransmitter.h"

#include <map>
#include <string>

namespace Kestrion {

class Server;

// The source sent with activities, notes and locations.
extern const char* const clientSource;

class RecordTransmission : public RecordTransmitter {
public:
    // On the process-wide server client.
    RecordTransmission();
    explicit RecordTransmission(Server& server);

    void Transmit(const TrackingStateData& record) override;
    void Transmit(const LocationFeatureState& record) override;
    void Transmit(const TrackingFeatureState& record) override;
    void Transmit(const ActivityData& record) override;
    void Transmit(const TaskComplete& record) override;
    void Transmit(const TaskDelete& record) override;
    void Transmit(const ApplicationData& record) override;
    void Transmit(const UrlData& record) override;
    void Transmit(const TaskNoteData& record) override;
    void Transmit(const NoteData& record) override;
    void Transmit(const LocationData& record) override;
    void Transmit(const ScreenData& record) override;
    void Transmit(const FullScreenData& record) override;

    // The storage key of a screenshot without its ending: "%Y/%U/" of the time slot, the project, the hash of
    // both with the slot and key, and the display number. UnsendableRecord for a time slot that is not a time.
    static std::string ScreenBaseKey(const ScreenData& record);

private:
    void TransmitScreen(const ScreenData& record, bool thumbnail);
    void reportScreenshotMismatch(const ScreenData& record, const std::string& attachmentName,
                                  const std::string& fileName);

    Server& server_;
    S3Storage screens_;
    S3Storage attachments_;

    // The note whose attachments went up in an earlier attempt: its folder and, by key, the full key (the prefix
    // of the ticket it went up under) of each one stored, so that a retry neither uploads them again, nor names
    // another folder, nor a prefix of a later ticket.
    struct NoteProgress {
        std::string identity;
        std::string folder;
        std::map<std::string, std::string> uploaded;
    };
    NoteProgress note_;
};

} // namespace Kestrion
