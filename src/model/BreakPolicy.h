// A work-break policy of an organisation.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct BreakPolicy {
    // What a member must earn before taking the break; copied as a whole.
    struct Restriction {
        int32_t restriction_type = 0; // the server's number, kept unchanged
        boost::posix_time::time_duration restriction_earn_req_per_session;
        boost::posix_time::time_duration restriction_earn_req_per_block;
        boost::posix_time::time_duration restriction_block_duration;
    };

    uint32_t break_id = 0;
    uint32_t organization_id = 0;
    uint32_t break_project_id = 0;
    Restriction restriction;
    std::string name;
    bool paid = false;
    boost::posix_time::time_duration duration;
    bool notify = false;

    // In memory only: break time as the server last reported it, and in all.
    void setServerBreakTime(const boost::posix_time::time_duration& value) { server_break_time = value; }
    void setTotalBreakTime(const boost::posix_time::time_duration& value) { total_break_time = value; }
    boost::posix_time::time_duration serverBreakTime() const { return server_break_time; }
    boost::posix_time::time_duration totalBreakTime() const { return total_break_time; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);

private:
    boost::posix_time::time_duration server_break_time;
    boost::posix_time::time_duration total_break_time;
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::BreakPolicy, 2)
