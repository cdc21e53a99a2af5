// What the agent does by itself during a run, told to the person at the terminal: the resume of a run that ended
// without a stop (its tracking goes on; the time after its last save is not counted), and a stop of tracking the
// host did not ask for.
#pragma once
#include "model/NotificationSource.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrion {
class Backend;
}

class AgentActions {
public:
    // Takes the backend's resume decision below the discard threshold into the host's hands (a host that cannot
    // ask keeps the time and resumes, as the built-in thresholds do) and follows the tracking state. Before the
    // sign-in.
    explicit AgentActions(Kestrion::Backend& backend);
    ~AgentActions();
    AgentActions(const AgentActions&) = delete;
    AgentActions& operator=(const AgentActions&) = delete;

    // After the sign-in: keeps what the last run is known to have tracked and resumes its tracking when the
    // sign-in found one; the line that says so, empty when there was nothing to resume.
    std::string settleResume();

    // From now on a stop is the host's own.
    void hostStops();
    // The line of the first stop the host did not ask for; empty when none came.
    std::string unaskedStop() const;
    // No tracking started, or the one stop the host did not ask for ended it within its first second.
    bool neverTracked() const;

private:
    struct State;
    Kestrion::Backend& backend_;
    std::shared_ptr<State> state_; // shared with the subscriptions, which may outlive this object
    std::function<void()> unsubscribe_;
};
