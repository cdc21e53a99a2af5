// Starts and stops tracking automatically, on a worker thread of its own ("AutoStartStop").
#pragma once

namespace Kestrion {

class AutoStartStopController {
public:
    // Does not start the worker.
    AutoStartStopController();
    virtual ~AutoStartStopController();
    AutoStartStopController(const AutoStartStopController&) = delete;
    AutoStartStopController& operator=(const AutoStartStopController&) = delete;
};

} // namespace Kestrion
