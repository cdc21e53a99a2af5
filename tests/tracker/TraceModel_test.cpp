// A seeded model of the tracker's trace on a disk that refuses writes: random starts, stops, seconds of tracking,
// a disk that fills and frees, state saves failing once, and kills followed by a restart whose resume reads what
// the disk holds. Records kept in memory only are lost to a kill (they are never sent). After each event: no second
// is recorded twice, none while the user had stopped, and a restart after a completed stop resumes nothing.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "common/Watchdog.h"

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

class TraceModelTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        stepper.install();
        Clock::SetNow(tracker_testing::at("10:03:27"));
    }
    void TearDown() override
    {
        stepper.release();
        if (tracking) tracking->StopTracking(NotificationSource::USER, Clock::NowSeconds());
        tracking.reset();
        TrackerFixture::TearDown();
    }

    // The blocks recorded so far overlap nowhere and none lies in a span the user had stopped.
    void expectSound(const std::string& history)
    {
        std::vector<TrackedActivity> blocks;
        {
            std::lock_guard lock(backend.mutex_);
            blocks = backend.recorded;
        }
        std::sort(blocks.begin(), blocks.end(),
                  [](const TrackedActivity& a, const TrackedActivity& b) { return a.start < b.start; });
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const ptime end = blocks[i].start + seconds(blocks[i].reading.tracked);
            if (i + 1 < blocks.size()) {
                EXPECT_LE(end, blocks[i + 1].start) << "a second recorded twice at " << blocks[i + 1].start << history;
            }
            for (const auto& [from, to] : stopped)
                EXPECT_TRUE(end <= from || blocks[i].start >= to)
                    << "recorded " << blocks[i].start << "+" << blocks[i].reading.tracked << " while stopped from "
                    << from << " to " << to << history;
        }
    }

    tracker_testing::LoopStepper stepper;
    std::unique_ptr<ActivityTracker> tracking;
    std::vector<std::pair<ptime, ptime>> stopped; // the user's stops up to the next start
};

TEST_F(TraceModelTest, RandomStartsStopsFailingWritesAndKills)
{
    testing_support::Watchdog watchdog("the trace model", std::chrono::seconds(240));
    const Project project = website();
    backend.projects.insert(project);
    for (unsigned seed = 1; seed <= 40 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
            backend.recordedOnDisk.clear();
            backend.forgetStore();
            backend.disk.clear();
            backend.saved.clear();
            backend.savedOnDisk.clear();
            backend.failSaves = 0;
            backend.reserveKept = true;
        }
        backend.diskFull = false;
        stopped.clear();
        Clock::SetNow(tracker_testing::at("10:03:27") + hours(24 * seed));
        stepper.holdAt(Clock::NowSeconds());
        tracking = std::make_unique<ActivityTracker>(scheduler);
        bool userStopped = true; // no tracking asked for yet
        std::ostringstream history;
        for (int event = 0; event < 30 && !HasFailure(); ++event) {
            const ptime now = Clock::NowSeconds();
            switch (random() % 6) {
            case 0: // a start
                if (tracking->isTracking()) break;
                if (!tracking->StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime())) break;
                history << "\n" << now << " start";
                if (!stopped.empty() && stopped.back().second.is_special()) stopped.back().second = now;
                userStopped = false;
                break;
            case 1: // a stop
                if (!tracking->isTracking()) break;
                ASSERT_TRUE(tracking->StopTracking(NotificationSource::USER, now));
                history << "\n" << now << " stop";
                stopped.emplace_back(now, ptime(boost::posix_time::pos_infin));
                userStopped = true;
                break;
            case 2: { // seconds of tracking, or of nothing
                const ptime until = now + seconds(1 + random() % 400);
                if (tracking->isTracking()) stepper.runUntil(until, *tracking);
                Clock::SetNow(std::max(Clock::NowSeconds(), until));
                stepper.holdAt(Clock::NowSeconds());
                history << "\n" << now << " to " << Clock::NowSeconds();
                break;
            }
            case 3: // the disk fills or frees
                backend.diskFull = !backend.diskFull;
                history << "\n" << now << (backend.diskFull ? " disk full" : " disk free");
                break;
            case 4: { // the next state saves fail once each
                std::lock_guard lock(backend.mutex_);
                backend.failSaves = 1 + static_cast<int>(random() % 2);
                history << "\n" << now << " " << backend.failSaves << " saves fail";
                break;
            }
            case 5: { // a kill, and a restart a few minutes later on a healthy disk
                // What the disk holds now is all a kill leaves: the killed tracker's work item is ended, and what
                // its end wrote or recorded is taken back.
                std::map<std::string, std::string> disk;
                std::list<TrackedActivity> pending;
                std::vector<TrackedActivity> recorded;
                {
                    std::lock_guard lock(backend.mutex_);
                    disk = backend.disk;
                    pending = backend.savedOnDisk;
                    recorded = backend.recordedOnDisk; // what memory held is lost, and was never sent
                }
                tracking->StopTracking(NotificationSource::SHUTDOWN, now);
                tracking.reset();
                {
                    std::lock_guard lock(backend.mutex_);
                    backend.state = backend.disk = disk;
                    backend.saved = backend.savedOnDisk = pending;
                    backend.recorded = backend.recordedOnDisk = backend.queued = recorded;
                    backend.failSaves = 0;
                }
                backend.diskFull = false;
                const ptime back = now + seconds(60 + random() % 300);
                Clock::SetNow(back);
                stepper.holdAt(back);
                history << "\n" << now << " killed, back at " << back;
                tracking = std::make_unique<ActivityTracker>(scheduler);
                tracking->setActiveProject(project, LimitInfo(), Task(), false);
                tracking->ResumeTracking(hours(6), hours(6), back);
                if (userStopped) {
                    EXPECT_FALSE(tracking->isTracking()) << "a stopped tracking resumed" << history.str();
                } else if (!stopped.empty() && stopped.back().second.is_special()) {
                    stopped.back().second = back;
                }
                // A tracking the resume started again counts as the user's: the down time was the user's too.
                if (tracking->isTracking()) userStopped = false;
                if (!tracking->isTracking() && !userStopped) {
                    // Nothing was resumed (nothing on the disk said so): from here the user has stopped.
                    stopped.emplace_back(back, ptime(boost::posix_time::pos_infin));
                    userStopped = true;
                }
                break;
            }
            }
            expectSound(history.str());
        }
        if (tracking->isTracking()) tracking->StopTracking(NotificationSource::USER, Clock::NowSeconds());
        tracking.reset();
    }
}

} // namespace
