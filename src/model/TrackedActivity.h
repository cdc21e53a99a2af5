// One block of tracked time as the tracking engine keeps it until it is recorded: kept between runs in a signed
// record file.
#pragma once
#include "model/Activity.h"
#include "model/ActivitySummary.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <list>
#include <vector>

namespace Kestrion {

struct TrackedActivity {
    uint32_t project = 0;
    uint32_t task = 0; // 0: no task
    uint32_t break_id = 0; // break policy of a block of break time; 0 for work time
    bool break_paid = false;
    boost::posix_time::ptime break_start;
    boost::posix_time::ptime start;
    Activity::Reading reading;
    std::list<Activity::Application> applications; // raw, in time order
    std::list<Activity::Url> urls; // raw, in time order

    TrackedActivity() = default;
    // A block of work time from the current activity; a break block gets its break fields afterwards.
    TrackedActivity(uint32_t project, uint32_t task, const boost::posix_time::ptime& start, const Activity& activity)
        : project(project), task(task), start(start), reading(activity.reading), applications(activity.applications),
          urls(activity.urls)
    {}

    // One entry per application id / per URL, cut at the block's end (see ActivitySummary).
    std::vector<Activity::Application> applicationSummary() const { return ActivitySummary::applicationSummary(*this); }
    std::vector<Activity::Url> urlSummary() const { return ActivitySummary::urlSummary(*this); }
    // Cuts or extends the block to `tracked` seconds, scaling its input counters when shorter.
    void adjustTracked(uint16_t tracked) { ActivitySummary::adjustTracked(reading, tracked); }
};

template <class Archive>
void serialize(Archive& ar, TrackedActivity& t, const unsigned int version)
{
    using boost::serialization::make_nvp;
    refuseNewerVersion<TrackedActivity>(ar, version);
    ar& make_nvp("t.project", t.project);
    ar& make_nvp("t.task", t.task);
    ar& make_nvp("t.break_id", t.break_id);
    ar& make_nvp("t.break_paid", t.break_paid);
    ar& make_nvp("t.break_start", t.break_start);
    ar& make_nvp("t.start", t.start);
    ar& make_nvp("t.reading", t.reading);
    ar& make_nvp("t.applications", t.applications);
    ar& make_nvp("t.urls", t.urls);
}

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::TrackedActivity, 0)
