// The tracking engine: starts and stops tracking and runs its loops as work items of the scheduler.
#pragma once

class WorkScheduler;

namespace Kestrion {

class ActivityTracker {
public:
    // Keeps the scheduler on which its work items will run; starts no work and touches no file.
    explicit ActivityTracker(WorkScheduler& scheduler);
    ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

private:
    WorkScheduler& scheduler_;
};

} // namespace Kestrion
