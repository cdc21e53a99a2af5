// The time the backend's tracking has run, on the steady clock: a clock set back or forward while it runs moves the
// wall clock away from the tracking's start label, not this length.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>

namespace Kestrion {
class Backend;
}

class TrackingClock {
public:
    // The length of the running tracking since its start, idle time included; zero while none runs. A tracking seen
    // for the first time is anchored by the wall clock's reading since its start then (never below zero); the one
    // that a return from idle time starts again goes on from that anchor, as the same tracking.
    boost::posix_time::time_duration sample(Kestrion::Backend& backend);
    // How far the wall clock went ahead of the steady clock (negative: behind) since the anchor, at the last sample;
    // zero without a tracking.
    boost::posix_time::time_duration clockMoved() const { return moved_; }

private:
    boost::posix_time::ptime start_; // the start label of the latest tracking seen; not-a-date-time before any
    boost::posix_time::ptime anchorLabel_; // the start label the anchor was taken at
    std::chrono::steady_clock::time_point anchor_;
    boost::posix_time::time_duration moved_;
};
