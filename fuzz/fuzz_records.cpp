// Record files from the data folder: the first byte picks the record type and whether a list or one record is
// read, the rest is the file. Signed and plain files alike must end as a std::exception (what Load catches), with
// memory in proportion to the input.
#include "model/ActivityData.h"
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
#include "model/ScreenData.h"
#include "model/ShiftPeriod.h"
#include "model/Site.h"
#include "model/Task.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackedActivity.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"
#include "model/UserInfo.h"
#include "storage/StorageIO.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <sstream>
#include <string>

namespace {

using namespace Kestrion;

template <class T>
void readList(std::istream& in)
{
    std::list<T> list;
    IO<T>::Read(list, in);
}

template <class T>
void readOne(std::istream& in)
{
    T value;
    IO<T>::Read(value, in);
}

using Reader = void (*)(std::istream&);
const Reader kReaders[] = {
    readList<ActivityData>, readList<ApplicationData>, readList<UrlData>, readList<ScreenData>,
    readList<FullScreenData>, readList<TrackedActivity>, readList<unsigned int>, readList<TaskNoteData>,
    readList<NoteData>, readList<TaskComplete>, readList<TaskDelete>, readList<LocationData>,
    readList<LocationFeatureState>, readList<TrackingStateData>, readList<TrackingFeatureState>,
    readList<Organization>, readList<Project>, readList<Task>, readList<Site>, readList<LimitGroup>,
    readList<LimitPeriod>, readList<ShiftPeriod>, readList<BreakPolicy>, readOne<LocationControllerState>,
    readOne<AutoStartStopControllerPersistentState>, readOne<UserInfo>, readOne<Rules>, readOne<ScreenData>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const Reader read = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    try {
        read(in);
    } catch (const std::exception&) {
    }
    return 0;
}
