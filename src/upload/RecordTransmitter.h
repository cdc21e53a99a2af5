// Sends one queued record to the service. A normal return means the record is done with (delivered, or given
// up for good); every failure to be retried is thrown for the upload loop to classify
// (Exception::NetworkError, Exception::UnauthorizedError, other Exception::ServerError with or without the
// discard flag, anything else a failed pass). UnsendableRecord, thrown before any request, sets the record
// aside. Called on the loop's thread with the transmit mutex held; the record is not changed.
#pragma once
#include "core/Exception.h"
#include "model/ActivityData.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/NoteData.h"
#include "model/ScreenData.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"

namespace Kestrion {

// A check of the record, before any request, found that it cannot become one (a field no request can carry):
// retrying can never help, so the loop sets the record aside and reports it. Nothing else sets a record aside.
class UnsendableRecord : public virtual ::Exception::Base {
public:
    UnsendableRecord() = default;
    UnsendableRecord(const UnsendableRecord&) = default;
    ~UnsendableRecord() noexcept override = default;
};

class RecordTransmitter {
public:
    virtual ~RecordTransmitter() = default;

    virtual void Transmit(const TrackingStateData& record) = 0;
    virtual void Transmit(const LocationFeatureState& record) = 0;
    virtual void Transmit(const TrackingFeatureState& record) = 0;
    virtual void Transmit(const ActivityData& record) = 0;
    virtual void Transmit(const TaskComplete& record) = 0;
    virtual void Transmit(const TaskDelete& record) = 0;
    virtual void Transmit(const ApplicationData& record) = 0;
    virtual void Transmit(const UrlData& record) = 0;
    virtual void Transmit(const TaskNoteData& record) = 0;
    virtual void Transmit(const NoteData& record) = 0;
    virtual void Transmit(const LocationData& record) = 0;
    virtual void Transmit(const ScreenData& record) = 0;
    virtual void Transmit(const FullScreenData& record) = 0;
};

} // namespace Kestrion
