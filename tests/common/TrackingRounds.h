// The driver of the tracking concurrency suites: operations on threads of their own in rounds that start
// together, and the tally of the tracking announcements they cause.
#pragma once
#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

// Runs each operation on a thread of its own, `rounds` times (the round's number is its argument); every round
// starts on all threads at once.
void runInRounds(const std::vector<std::function<void(int)>>& operations, int rounds);

// Tallies the tracking announcements (TrackingStateChanged) while it lives or until stop(); the last one, which
// the notification replays to a new subscriber, is not counted.
class TrackingAnnouncements {
public:
    TrackingAnnouncements();
    ~TrackingAnnouncements();
    TrackingAnnouncements(const TrackingAnnouncements&) = delete;
    TrackingAnnouncements& operator=(const TrackingAnnouncements&) = delete;

    void stop();
    // Each start was announced while no other tracking was open and was stopped once: at least one start, no
    // overlap, no stop without its start, as many stops as starts, none open.
    void expectOneAtATime();

private:
    void note(bool tracking);

    std::mutex mutex_;
    int open_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    int overlaps_ = 0; // a start announced while another tracking was still open
    int unmatched_ = 0; // a stop without its start
    std::function<void()> unsubscribe_;
};

} // namespace testing_support
