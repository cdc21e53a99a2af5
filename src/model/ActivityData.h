// The records of one finished block that wait for upload: its input counts (ActivityData) and its application
// and URL summaries (ApplicationData, UrlData). Stored in signed record files.
#pragma once
#include "model/Activity.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <vector>

namespace Kestrion {

// What the three records of a block share. Each record writes these members itself, in its own order.
struct ActivityDataBase {
    uint32_t project_id = 0;
    uint32_t task_id = 0; // 0: no task
    boost::posix_time::ptime start;

    ActivityDataBase() = default;
    ActivityDataBase(uint32_t project_id, uint32_t task_id, const boost::posix_time::ptime& start)
        : project_id(project_id), task_id(task_id), start(start)
    {}
};

struct ActivityData : ActivityDataBase {
    Activity::Reading reading;
    uint32_t break_id = 0; // break policy of a block of break time; 0 for work time
    bool break_paid = false;
    boost::posix_time::ptime break_start;

    ActivityData() = default;
    // A block of work time.
    ActivityData(uint32_t project_id, uint32_t task_id, const boost::posix_time::ptime& start,
                 const Activity::Reading& reading)
        : ActivityDataBase(project_id, task_id, start), reading(reading)
    {}
    // A block of break time.
    ActivityData(uint32_t project_id, uint32_t task_id, uint32_t break_id, bool break_paid,
                 const boost::posix_time::ptime& break_start, const boost::posix_time::ptime& start,
                 const Activity::Reading& reading)
        : ActivityDataBase(project_id, task_id, start), reading(reading), break_id(break_id), break_paid(break_paid),
          break_start(break_start)
    {}

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version)
    {
        using boost::serialization::make_nvp;
        refuseNewerVersion<ActivityData>(ar, version);
        ar& make_nvp("project_id", project_id);
        ar& make_nvp("start", start);
        ar& make_nvp("reading", reading);
        if (version >= 2) ar& make_nvp("task_id", task_id);
        if (version >= 3) {
            ar& make_nvp("break_id", break_id);
            ar& make_nvp("break_paid", break_paid);
        }
        if (version >= 4) ar& make_nvp("break_start", break_start);
    }
};

// The block's application summary: one entry per application, `activation` counting its activations.
struct ApplicationData : ActivityDataBase {
    std::vector<Activity::Application> applications;

    ApplicationData() = default;
    ApplicationData(uint32_t project_id, uint32_t task_id, const boost::posix_time::ptime& start,
                    std::vector<Activity::Application> applications)
        : ActivityDataBase(project_id, task_id, start), applications(std::move(applications))
    {}

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version)
    {
        using boost::serialization::make_nvp;
        refuseNewerVersion<ApplicationData>(ar, version);
        ar& make_nvp("project_id", project_id);
        ar& make_nvp("start", start);
        ar& make_nvp("task_id", task_id);
        ar& make_nvp("applications", applications);
    }
};

// The block's URL summary: one entry per URL.
struct UrlData : ActivityDataBase {
    std::vector<Activity::Url> urls;

    UrlData() = default;
    UrlData(uint32_t project_id, uint32_t task_id, const boost::posix_time::ptime& start,
            std::vector<Activity::Url> urls)
        : ActivityDataBase(project_id, task_id, start), urls(std::move(urls))
    {}

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version)
    {
        using boost::serialization::make_nvp;
        refuseNewerVersion<UrlData>(ar, version);
        ar& make_nvp("project_id", project_id);
        ar& make_nvp("start", start);
        ar& make_nvp("task_id", task_id);
        ar& make_nvp("urls", urls);
    }
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::ActivityData, 4)
BOOST_CLASS_VERSION(Kestrion::ApplicationData, 1)
BOOST_CLASS_VERSION(Kestrion::UrlData, 1)
