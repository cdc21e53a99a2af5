#include "TrackerFixture.h"
#include "core/Clock.h"
#include "common/LogCapture.h"
#include "model/ActivityData.h"
#include "model/OperationStatus.h"
#include "model/RemoteTrackingState.h"

#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

// A tracker that counts as tracking without a tracking loop, so the mirrored time alone moves its times.
class MirroringTracker : public ActivityTracker {
public:
    using ActivityTracker::ActivityTracker;
    bool isTracking() override { return tracking; }
    bool tracking = true;
};

class RemoteTrackingStateTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        backend.projects.insert(website());
        Task task;
        task.id = 4;
        task.attributes["status"] = "active";
        mirror.setActiveProject(website(), LimitInfo(), task, false);
    }
    // Sets the tracking up as the given source with lastActivityEnd at the start.
    void track(NotificationSource source, const ptime& start) { mirror.setupWorkTracker(source, start); }
    static RemoteTrackingState stopsAt(const ptime& t)
    {
        RemoteTrackingState state;
        state.project_id = 7;
        state.task_id = 4;
        state.last_stops_at = t;
        return state;
    }
    struct Applied {
        const char* start;
        int seconds;
    };
    // Each block is applied as recorded, then as accepted.
    void expectApplied(const std::vector<Applied>& blocks)
    {
        ASSERT_EQ(backend.applied.size(), 2 * blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(blocks[i].start);
            for (std::size_t k = 0; k < 2; ++k) {
                const auto& [block, status] = backend.applied[2 * i + k];
                EXPECT_EQ(status, k == 0 ? OperationStatus::Recorded : OperationStatus::Accepted);
                EXPECT_EQ(block.project_id, 7u);
                EXPECT_EQ(block.task_id, 4u);
                EXPECT_EQ(block.start, at(blocks[i].start));
                EXPECT_EQ(block.reading.tracked, blocks[i].seconds);
                EXPECT_EQ(block.reading.mouse + block.reading.keyboard + block.reading.overall, 0);
                EXPECT_EQ(block.reading.flags, 0u);
                EXPECT_EQ(block.break_id, 0u);
            }
        }
        EXPECT_TRUE(backend.recorded.empty()); // nothing is queued for upload
    }

    MirroringTracker mirror{scheduler};
};

TEST_F(RemoteTrackingStateTest, TheOtherClientsTimeIsRolledOnce)
{
    Clock::SetNow(at("10:10:00"));
    track(NotificationSource::SLAVE, at("10:00:00"));
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:05:30")));
    expectApplied({{"10:00:00", 330}});
    EXPECT_EQ(mirror.currentSessionDuration(at("10:05:30")), seconds(0)); // the rolled time is no longer open

    mirror.ApplyRemoteTrackingState(stopsAt(at("10:05:30")));
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:05:00")));
    mirror.ApplyRemoteTrackingState(stopsAt(ptime()));
    expectApplied({{"10:00:00", 330}});

    mirror.ApplyRemoteTrackingState(stopsAt(at("10:06:00")));
    expectApplied({{"10:00:00", 330}, {"10:05:30", 30}});
}

TEST_F(RemoteTrackingStateTest, OnlyAMirroredTrackingRolls)
{
    track(NotificationSource::USER, at("10:00:00"));
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:05:30")));
    track(NotificationSource::SLAVE, at("10:00:00"));
    mirror.tracking = false;
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:05:30")));
    EXPECT_TRUE(backend.applied.empty());
}

TEST_F(RemoteTrackingStateTest, AGapBeyondTheBlockCounterIsSplit)
{
    LogCapture log;
    Clock::SetNow(at("20:00:00"));
    track(NotificationSource::SLAVE, at("00:00:00"));
    mirror.ApplyRemoteTrackingState(stopsAt(at("20:00:00"))); // 72000 s
    expectApplied({{"00:00:00", 65535}, {"18:12:15", 6465}});
    EXPECT_EQ(mirror.currentSessionDuration(at("20:00:00")), seconds(0));
    EXPECT_EQ(log.count("Rolling 72000 seconds of slave activity in 2 blocks"), 1);
}

// The other client's clock runs ahead: its end is rolled up to now at most, and an end far in the future is
// ignored with a log line instead of being rolled block after block.
TEST_F(RemoteTrackingStateTest, AnEndAfterNowRollsOnlyToNowAndAFarOneIsIgnored)
{
    Clock::SetNow(at("10:03:20"));
    track(NotificationSource::SLAVE, at("10:00:00"));
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:13:20"))); // ten minutes ahead
    expectApplied({{"10:00:00", 200}});

    LogCapture log(Log::ERROR);
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:03:20") + hours(2)));
    mirror.ApplyRemoteTrackingState(stopsAt(boost::posix_time::time_from_string("9999-12-31 23:59:59")));
    expectApplied({{"10:00:00", 200}});
    EXPECT_EQ(log.countContaining("Remote tracking state ignored"), 2);

    Clock::SetNow(at("10:14:00"));
    mirror.ApplyRemoteTrackingState(stopsAt(at("10:13:20")));
    expectApplied({{"10:00:00", 200}, {"10:03:20", 600}});
}

} // namespace
