#include "tracker/TrackingBackend.h"

#include "core/Exception.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"

#include <atomic>

namespace Kestrion {
namespace {

std::atomic<TrackingBackend*> installed{nullptr};

} // namespace

TrackingBackend& TrackingBackend::Instance()
{
    TrackingBackend* backend = installed.load();
    if (!backend) BOOST_THROW_EXCEPTION(Exception::NoBackendError());
    return *backend;
}

bool TrackingBackend::Exists() { return installed.load() != nullptr; }

void TrackingBackend::Install(TrackingBackend* backend) { installed.store(backend); }

void TrackingBackend::Uninstall(TrackingBackend* backend)
{
    TrackingBackend* expected = backend;
    installed.compare_exchange_strong(expected, nullptr);
}

bool TrackingBackend::RecordActivities(const std::list<TrackedActivity>& blocks, const StateOf& values)
{
    for (const TrackedActivity& block : blocks) RecordActivity(block);
    return SetStatesKeptOf(values);
}

bool TrackingBackend::queueTrackingStateWith(const TrackingStateData& report, const StateValues& values, bool last)
{
    queueTrackingState(report);
    return SetStatesKept(values, last);
}

std::vector<TrackingStateData> TrackingBackend::QueuedTrackingStates() { return {}; }

} // namespace Kestrion
