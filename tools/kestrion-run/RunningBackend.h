// The backend of one run: started when made, and shut down on every way out of the run (its end, or a throw after
// the start), before the run's platform and the process's statics go, so that no exit finds it still running.
#pragma once
#include "tracker/Backend.h"

#include <functional>

class RunningBackend {
public:
    using TellUnsaved = std::function<void(const Kestrion::Backend::UnsavedData&)>;

    // Starts the backend (Kestrion::Backend::Startup, which leaves nothing running when it throws); tell is given
    // what the shutdown's last save could not put on disk, on every way out.
    explicit RunningBackend(TellUnsaved tell);
    // Shuts the backend down unless shutdown() did.
    ~RunningBackend();
    RunningBackend(const RunningBackend&) = delete;
    RunningBackend& operator=(const RunningBackend&) = delete;

    Kestrion::Backend& backend() const { return backend_; }
    // The whole shutdown, once; then tell.
    void shutdown();

private:
    static Kestrion::Backend& started();

    TellUnsaved tell_;
    Kestrion::Backend& backend_;
    bool shutDown_ = false;
};
