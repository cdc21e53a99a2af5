// The record files of the plain records: the queued notes, task changes, location and state reports, and the
// cached account data.
#include "model/BreakPolicy.h"
#include "model/ControllerStates.h"
#include "model/LimitGroup.h"
#include "model/LimitPeriod.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/NoteData.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/Rules.h"
#include "model/ShiftPeriod.h"
#include "model/Site.h"
#include "model/Task.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"
#include "model/UserInfo.h"
#include "storage/StorageIO_implementation.h"
#include "storage/StorageFiles_implementation.h"

namespace Kestrion {

#define KESTRION_STORED_RECORD(Type)                                                                                   \
    template class IO<Type>;                                                                                           \
    template bool Storage::Save<std::list<Type>>(const std::string&, const std::list<Type>&, const std::string&);      \
    template bool Storage::Load<std::list<Type>>(const std::string&, std::list<Type>&, const std::string&);            \
    template bool Storage::Save<Type>(const std::string&, const Type&, const std::string&);                            \
    template bool Storage::Load<Type>(const std::string&, Type&, const std::string&)
KESTRION_STORED_RECORD(TaskNoteData);
KESTRION_STORED_RECORD(NoteData);
KESTRION_STORED_RECORD(TaskComplete);
KESTRION_STORED_RECORD(TaskDelete);
KESTRION_STORED_RECORD(LocationData);
KESTRION_STORED_RECORD(LocationFeatureState);
KESTRION_STORED_RECORD(TrackingStateData);
KESTRION_STORED_RECORD(TrackingFeatureState);
KESTRION_STORED_RECORD(LocationControllerState);
KESTRION_STORED_RECORD(AutoStartStopControllerPersistentState);
KESTRION_STORED_RECORD(UserInfo);
KESTRION_STORED_RECORD(Task);
KESTRION_STORED_RECORD(Organization);
KESTRION_STORED_RECORD(Project);
KESTRION_STORED_RECORD(LimitPeriod);
KESTRION_STORED_RECORD(LimitGroup);
KESTRION_STORED_RECORD(Site);
KESTRION_STORED_RECORD(Rules);
KESTRION_STORED_RECORD(ShiftPeriod);
KESTRION_STORED_RECORD(BreakPolicy);
#undef KESTRION_STORED_RECORD

} // namespace Kestrion
