// The stored forms of the note, task-request, tracking-state, location and controller-state records.
#include "model/ControllerStates.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/NoteData.h"
#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void NoteData::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<NoteData>(ar, version);
    ar& make_nvp("project_id", project_id);
    ar& make_nvp("time_slot", time_slot);
    ar& make_nvp("recorded_at", recorded_at);
    ar& make_nvp("description", description);
    if (version >= 2) {
        ar& make_nvp("task_id", task_id);
    }
}

template <class Archive>
void TaskNoteAttachment::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<TaskNoteAttachment>(ar, version);
    ar& make_nvp("path", path);
    ar& make_nvp("filename", filename);
    ar& make_nvp("error", error);
}

template <class Archive>
void TaskNoteData::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<TaskNoteData>(ar, version);
    ar& make_nvp("task_id", task_id);
    ar& make_nvp("recorded_at", recorded_at);
    ar& make_nvp("text", text);
    ar& make_nvp("attachments", attachments);
}

template <class Archive>
void TaskComplete::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<TaskComplete>(ar, version);
    ar& make_nvp("task_id", task_id);
}

template <class Archive>
void TaskDelete::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<TaskDelete>(ar, version);
    ar& make_nvp("task_id", task_id);
}

template <class Archive>
void TrackingStateData::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<TrackingStateData>(ar, version);
    ar& make_nvp("tracking", tracking);
    ar& make_nvp("project_id", project_id);
    ar& make_nvp("task_id", task_id);
    ar& make_nvp("source", source);
    ar& make_nvp("occured_at", occured_at);
}

template <class Archive>
void TrackingFeatureState::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<TrackingFeatureState>(ar, version);
    ar& make_nvp("feature", feature);
    ar& make_nvp("enabled", enabled);
    ar& make_nvp("consent_granted", consent_granted);
    ar& make_nvp("permission_granted", permission_granted);
    ar& make_nvp("recorded_at", recorded_at);
}

// The flags of the two nested records stand flat among the record's own elements.
template <class Archive>
void LocationFeatureState::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<LocationFeatureState>(ar, version);
    ar& make_nvp("enabled", enabled);
    ar& make_nvp("location.services_enabled", location.services_enabled);
    ar& make_nvp("location.permissions_enabled", location.permissions_enabled);
    ar& make_nvp("location.precise_enabled", location.precise_enabled);
    ar& make_nvp("location.accuracy_enabled", location.accuracy_enabled);
    ar& make_nvp("motion.permissions_enabled", motion.permissions_enabled);
    ar& make_nvp("recorded_at", recorded_at);
}

template <class Archive>
void LocationData::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<LocationData>(ar, version);
    ar& make_nvp("project_id", project_id);
    ar& make_nvp("time_slot", time_slot);
    ar& make_nvp("recorded_at", recorded_at);
    ar& make_nvp("latitude", latitude);
    ar& make_nvp("longitude", longitude);
    ar& make_nvp("accuracy", accuracy);
    if (version >= 2) {
        ar& make_nvp("site_id", site_id);
        ar& make_nvp("event", event);
    }
    if (version >= 3) {
        ar& make_nvp("task_id", task_id);
    }
    if (version >= 4) {
        ar& make_nvp("site_ids", site_ids);
    }
    if (version >= 5) {
        ar& make_nvp("org_id", org_id);
    }
}

template <class Archive>
void LocationControllerState::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<LocationControllerState>(ar, version);
    ar& make_nvp("active_site", active_site);
    ar& make_nvp("previous_site", previous_site);
    ar& make_nvp("current_sites", current_sites);
    ar& make_nvp("passive_sites", passive_sites);
}

template <class Archive>
void AutoStartStopControllerPersistentState::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<AutoStartStopControllerPersistentState>(ar, version);
    ar& make_nvp("m_last_attempt", m_last_attempt);
}

KESTRION_SERIALIZE_XML(NoteData)
KESTRION_SERIALIZE_XML(TaskNoteAttachment)
KESTRION_SERIALIZE_XML(TaskNoteData)
KESTRION_SERIALIZE_XML(TaskComplete)
KESTRION_SERIALIZE_XML(TaskDelete)
KESTRION_SERIALIZE_XML(TrackingStateData)
KESTRION_SERIALIZE_XML(TrackingFeatureState)
KESTRION_SERIALIZE_XML(LocationFeatureState)
KESTRION_SERIALIZE_XML(LocationData)
KESTRION_SERIALIZE_XML(LocationControllerState)
KESTRION_SERIALIZE_XML(AutoStartStopControllerPersistentState)

} // namespace Kestrion
