#include "tracker/RecordTimeBlockSession.h"

#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "core/Notifications.h"
#include "tracker/SessionFeatures.h"

#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using tracker_testing::at;

namespace {

// Lets nothing through in [from, until): a block reaching into it ends at its start, with the limit reason.
struct Refuses : core::tracker::SessionExtension {
    ptime from, until;
    void limit_activity(core::tracker::Session&, TrackedActivity&, const ptime& start, ptime& end,
                        NotificationSource& reason) override
    {
        if (from.is_not_a_date_time() || end <= from || start >= until) return;
        end = std::max(start, from);
        reason = NotificationSource::LIMIT;
    }
};
using RefusingSet = core::tracker::impl::ExtensionsVector::Impl<Refuses>;

struct Span {
    const char* start;
    int seconds;
};

class RecordTimeBlockTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        backend.projects.insert(website());
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
    }
    void expectRecorded(const std::vector<Span>& spans)
    {
        ASSERT_EQ(backend.recorded.size(), spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(spans[i].start);
            EXPECT_EQ(backend.recorded[i].start, at(spans[i].start));
            EXPECT_EQ(backend.recorded[i].reading.tracked, spans[i].seconds);
        }
    }
};

TEST_F(RecordTimeBlockTest, TheSpanIsCutOnTheSlotGrid)
{
    struct Case {
        const char* name;
        const char* start;
        const char* stop;
        int interval;
        std::vector<Span> blocks;
    };
    const Case cases[] = {
        {"ten-minute slots",
         "10:37:12",
         "11:02:00",
         600,
         {{"10:37:12", 168}, {"10:40:00", 600}, {"10:50:00", 600}, {"11:00:00", 120}}},
        {"seven-minute slots run past the hour", "10:59:00", "11:10:00", 420, {{"10:59:00", 240}, {"11:03:00", 420}}},
        {"a span inside one slot", "10:41:00", "10:42:30", 600, {{"10:41:00", 90}}},
        {"an interval under a minute falls back to ten minutes",
         "10:37:00",
         "10:41:00",
         0,
         {{"10:37:00", 180}, {"10:40:00", 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.recorded.clear();
        const auto day = freshDay();
        ActivityTracker& tracker = *day;
        const int wakes = backend.uploaderWakes;
        const uint32_t flags = SessionFeatures::AlwaysSet | SessionFeatures::ResumedTime;
        EXPECT_TRUE(tracker.RecordTimeBlock(at(c.start), at(c.stop), 7, 0, BreakInfo(), flags, c.interval));
        expectRecorded(c.blocks);
        for (const TrackedActivity& block : backend.recorded) {
            EXPECT_EQ(block.project, 7u);
            EXPECT_EQ(block.reading.flags, flags);
            EXPECT_EQ(block.reading.mouse + block.reading.keyboard + block.reading.overall, 0);
            EXPECT_TRUE(block.applications.empty());
        }
        EXPECT_EQ(backend.uploaderWakes, wakes + 1);
        EXPECT_EQ(tracker.getTrackingStart(), ptime()); // the running tracking's times are not touched
    }
}

TEST_F(RecordTimeBlockTest, AnEmptySpanDoesNothing)
{
    int changes = 0;
    auto unsubscribe = ActiveProjectChanged.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, const BreakInfo&) { ++changes; });
    EXPECT_TRUE(tracker.RecordTimeBlock(at("10:37:00"), at("10:37:00"), 7, 0, BreakInfo(), 0u, 600));
    unsubscribe();
    EXPECT_TRUE(backend.recorded.empty());
    EXPECT_EQ(backend.uploaderWakes, 0);
    EXPECT_EQ(changes, 0);
}

TEST_F(RecordTimeBlockTest, ACutIsRetriedFiveMinutesBeforeTheEndOfItsSlot)
{
    struct Case {
        const char* name;
        const char* refusedFrom;
        const char* refusedUntil;
        bool breakTime;
        std::vector<Span> blocks;
        int discardedMinutes;
    };
    // The span is 10:37 to 11:02 with ten-minute slots.
    const Case cases[] = {
        {"nothing allowed", "00:00:00", "23:59:59", false, {}, 25},
        {"a refusal that ends inside the retried part loses the rest of that slot",
         "10:44:00",
         "10:56:00",
         false,
         {{"10:37:00", 180}, {"10:40:00", 240}, {"11:00:00", 120}},
         16},
        {"the retry in the last five minutes of a slot finds time again",
         "10:30:00",
         "10:44:00",
         false,
         {{"10:45:00", 300}, {"10:50:00", 600}, {"11:00:00", 120}},
         8},
        {"a break ends at its first cut", "10:41:00", "23:59:59", true, {{"10:37:00", 180}, {"10:40:00", 60}}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.recorded.clear();
        const auto day = freshDay();
        ActivityTracker& tracker = *day;
        BreakInfo breakInfo;
        if (c.breakTime) breakInfo.break_id = 4;
        auto set = std::make_unique<RefusingSet>();
        set->get<Refuses>().from = at(c.refusedFrom);
        set->get<Refuses>().until = at(c.refusedUntil);
        RecordTimeBlockSession session(tracker, at("10:37:00"), 7, 0, breakInfo, 0u, Kestrion::CurrentPass, std::move(set));
        const time_duration discarded = session.record(at("10:37:00"), at("11:02:00"), 600);
        EXPECT_EQ(discarded, minutes(c.discardedMinutes));
        expectRecorded(c.blocks);
    }
}

// Whatever the report interval, a slot's time is either recorded, in blocks that follow each other without a gap,
// or announced as discarded; a block never holds more than its count can carry.
TEST_F(RecordTimeBlockTest, EveryIntervalRecordsOrAnnouncesTheWholeSlot)
{
    time_duration discarded;
    auto unsubscribe = TimeDiscarded.subscribe([&](const time_duration& d, NotificationSource) { discarded += d; });
    for (const int interval : {59, 60, 65535, 65536, 72000}) {
        SCOPED_TRACE(interval);
        backend.recorded.clear();
        const auto day = freshDay();
        ActivityTracker& tracker = *day;
        discarded = seconds(0);
        const ptime start = at("00:00:00");
        const ptime stop = start + seconds(interval);
        tracker.RecordTimeBlock(start, stop, 7, 0, BreakInfo(), 0u, interval);
        ptime next = start;
        time_duration recorded;
        for (const TrackedActivity& block : backend.recorded) {
            EXPECT_EQ(block.start, next) << "a gap before the block";
            next = block.start + seconds(block.reading.tracked);
            recorded += seconds(block.reading.tracked);
        }
        EXPECT_EQ(recorded + discarded, seconds(interval));
        EXPECT_EQ(next, stop);
    }
    unsubscribe();
}

} // namespace
