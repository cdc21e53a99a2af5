// What the agent does by itself during a run, told to the person at the terminal: the resume of a run that ended
// without a stop (what its blocks hold is kept, the time after it is not counted, and its tracking goes on below the
// discard threshold), idle time (said when it begins; the idle prompt is answered by the run's one rule: the idle
// time is discarded and tracking goes on from the return), every discard of tracked time with its length and cause,
// and a stop of tracking the host did not ask for.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion {
class Backend;
}

class AgentActions {
public:
    // Takes every resume decision into the host's hands (a host that cannot ask keeps what is known tracked, and
    // resumes the tracking below the discard threshold, as the backend's own decision does), answers the idle
    // prompts, and follows the tracking state and the discards. Before the sign-in.
    explicit AgentActions(Kestrion::Backend& backend);
    ~AgentActions();
    AgentActions(const AgentActions&) = delete;
    AgentActions& operator=(const AgentActions&) = delete;

    // After the sign-in: keeps what the last run is known to have tracked and resumes its tracking below the
    // discard threshold when the sign-in found one; the line that says so, empty when there was nothing to resume. Records of the last run
    // that the sign-in found damaged are told among the lines.
    std::string settleResume();

    // From now on a stop is the host's own, and idle time that ends is discarded without tracking on.
    void hostStops();
    // The line of the first stop the host did not ask for; empty when none came.
    std::string unaskedStop() const;
    // No tracking started, or the one stop the host did not ask for ended it within its first second.
    bool neverTracked() const;

    // The lines of what came meanwhile (idle time begun and ended, each discard of tracked time), oldest first;
    // each once.
    std::vector<std::string> takeLines();
    // Since when the tracking is idle (no input for the idle time); not-a-date-time while it is not.
    boost::posix_time::ptime idleSince() const;
    // What this run discarded of tracked time, summed and by cause ("00:19:59 (idle time 00:19:59)"), or
    // "nothing".
    std::string discardedText() const;

private:
    struct State;
    Kestrion::Backend& backend_;
    std::shared_ptr<State> state_; // shared with the subscriptions, which may outlive this object
    std::vector<std::function<void()>> unsubscribe_;
};
