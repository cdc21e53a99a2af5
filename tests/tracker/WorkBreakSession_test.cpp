#include "tracker/WorkBreakSession.h"

#include "model/ActivityData.h"
#include "model/OperationStatus.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;

namespace {

constexpr uint32_t Org = 3;
constexpr uint32_t OtherOrg = 4;

class Account : public WorkBreakAccount {
public:
    time_duration gap = minutes(60);
    std::map<uint32_t, uint32_t> projectOrganizations{{7, Org}, {9, OtherOrg}};
    BreakPolicies policies;

    time_duration workSessionGap(uint32_t) override { return gap; }
    uint32_t blockOrganization(const ActivityData& block) override
    {
        const auto it = projectOrganizations.find(block.project_id);
        if (it != projectOrganizations.end()) return it->second;
        return breakPolicy(block.break_id).organization_id;
    }
    BreakPolicy breakPolicy(uint32_t id) override
    {
        for (const BreakPolicy& p : policies)
            if (p.break_id == id) return p;
        return {};
    }
    BreakPolicies breakPolicies() override { return policies; }
};

BreakPolicy policy(int type, int perSession, int perBlock, int blockLength, uint32_t id = 11, uint32_t org = Org)
{
    BreakPolicy p;
    p.break_id = id;
    p.organization_id = org;
    p.break_project_id = 100 + id;
    p.restriction.restriction_type = type;
    p.restriction.restriction_earn_req_per_session = minutes(perSession);
    p.restriction.restriction_earn_req_per_block = minutes(perBlock);
    p.restriction.restriction_block_duration = minutes(blockLength);
    return p;
}

ActivityData workBlock(const ptime& start, int secondsTracked, uint32_t project = 7)
{
    ActivityData block;
    block.project_id = project;
    block.start = start;
    block.reading.tracked = static_cast<uint16_t>(secondsTracked);
    return block;
}

ActivityData breakBlock(const BreakPolicy& p, bool paid, const ptime& breakStart, const ptime& start, int tracked)
{
    ActivityData block = workBlock(start, tracked, p.break_project_id);
    block.break_id = p.break_id;
    block.break_paid = paid;
    block.break_start = breakStart;
    return block;
}

// One step of a scenario: recorded work, a pause, the break taken now, or the due time expected now.
constexpr int AvailableNow = -1;
constexpr int NoDueTime = -2;
struct Step {
    enum Kind { Work, Pause, Take, Due } kind;
    int minutes = 0; // Due: minutes from now, AvailableNow or NoDueTime
};

struct Scenario {
    std::string name;
    BreakPolicy policy;
    std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class BreakScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(BreakScenario, BreaksAreEarnedAndTaken)
{
    const Scenario& scenario = GetParam();
    Account account;
    account.policies.push_back(scenario.policy);
    WorkBreakSessions sessions;
    ptime now = time_from_string("2026-03-02 08:00:00");
    int step = 0;
    for (const Step& s : scenario.steps) {
        SCOPED_TRACE("step " + std::to_string(++step));
        switch (s.kind) {
        case Step::Work:
            WorkBreakSession::applyActivity(sessions, workBlock(now, s.minutes * 60), OperationStatus::Recorded,
                                            account);
            now += minutes(s.minutes);
            break;
        case Step::Pause:
            now += minutes(s.minutes);
            break;
        case Step::Take:
            WorkBreakSession::recordBreakTaken(sessions, scenario.policy, now, account);
            break;
        case Step::Due: {
            const ptime due = WorkBreakSession::breakDueTime(sessions, scenario.policy, now, seconds(0), account);
            if (s.minutes == AvailableNow) {
                EXPECT_EQ(due, WorkBreakSession::AvailableNow);
                EXPECT_TRUE(WorkBreakSession::isAvailable(sessions, scenario.policy, now, seconds(0), account));
            } else if (s.minutes == NoDueTime) {
                EXPECT_TRUE(due.is_not_a_date_time());
            } else {
                EXPECT_EQ(due, now + minutes(s.minutes));
                EXPECT_FALSE(WorkBreakSession::isAvailable(sessions, scenario.policy, now, seconds(0), account));
            }
            break;
        }
        }
    }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Restrictions, BreakScenario,
    ::testing::Values(
        Scenario{"PerSessionOncePerWorkSession",
                 policy(1, 120, 0, 0),
                 {{S::Work, 90}, {S::Due, 30}, {S::Work, 30}, {S::Due, AvailableNow}, {S::Take}, {S::Work, 10},
                  {S::Due, NoDueTime}, {S::Work, 120}, {S::Due, NoDueTime}, {S::Pause, 60}, {S::Work, 10},
                  {S::Due, 110}}},
        Scenario{"PerBlockEarnedAgainInTheNextBlock",
                 policy(2, 0, 20, 60),
                 {{S::Work, 10}, {S::Due, 10}, {S::Work, 15}, {S::Due, AvailableNow}, {S::Take}, {S::Work, 5},
                  {S::Due, 50}, {S::Work, 35}, {S::Due, 15}, {S::Work, 15}, {S::Due, AvailableNow}}},
        Scenario{"PerBlockInTheSecondBlockBeforeItsRequirement",
                 policy(2, 0, 20, 60),
                 {{S::Work, 65}, {S::Due, 15}}},
        Scenario{"FirstBlockEarnedCountsLaterBlocksAsEarned",
                 policy(3, 0, 20, 60),
                 {{S::Work, 65}, {S::Due, AvailableNow}}},
        Scenario{"FirstBlockEarnedAfterTheBreak",
                 policy(3, 0, 20, 60),
                 {{S::Work, 25}, {S::Take}, {S::Work, 5}, {S::Due, 50}, {S::Work, 35}, {S::Due, 15}, {S::Work, 15},
                  {S::Due, AvailableNow}}},
        // Taken before the first block was earned (index -1): the first earned block makes it available again.
        Scenario{"TakenBeforeTheFirstBlockWasEarned",
                 policy(2, 0, 20, 60),
                 {{S::Work, 10}, {S::Take}, {S::Work, 15}, {S::Due, AvailableNow}}},
        Scenario{"UnknownTypeAppliesOnlyTheSessionRequirement",
                 policy(7, 30, 20, 60),
                 {{S::Work, 10}, {S::Due, 20}, {S::Work, 20}, {S::Due, AvailableNow}, {S::Take},
                  {S::Due, AvailableNow}}},
        Scenario{"NoRestriction", policy(0, 120, 20, 60), {{S::Due, AvailableNow}, {S::Take}, {S::Due, AvailableNow}}}),
    [](const auto& info) { return info.param.name; });

TEST(WorkBreakSessionTest, UnrecordedWorkCountsAndAnOldSessionIsNotConsulted)
{
    Account account;
    const BreakPolicy p = policy(1, 60, 0, 0);
    WorkBreakSessions sessions;
    const ptime start = time_from_string("2026-03-02 08:00:00");
    WorkBreakSession::applyActivity(sessions, workBlock(start, 90 * 60), OperationStatus::Recorded, account);
    WorkBreakSession::recordBreakTaken(sessions, p, start + minutes(90), account);

    const ptime now = start + minutes(95);
    EXPECT_TRUE(WorkBreakSession::breakDueTime(sessions, p, now, minutes(5), account).is_not_a_date_time());
    // Work that began a full gap after the cached session ended starts a new session: the cache is ignored
    // and left as it was.
    const ptime later = start + minutes(90 + 60 + 30);
    EXPECT_EQ(WorkBreakSession::breakDueTime(sessions, p, later, minutes(30), account), later + minutes(30));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().local_tracked, minutes(90));
}

// A gap of 0 is what an organization without the setting has: blocks that follow each other stay in one work
// session, so a break earned by the session becomes available; only a pause ends the session.
TEST(WorkBreakSessionTest, AWorkSessionGapOfZeroEndsASessionOnlyAfterAPause)
{
    Account account;
    account.gap = time_duration(0, 0, 0);
    const BreakPolicy p = policy(1, 60, 0, 0);
    WorkBreakSessions sessions;
    ptime t = time_from_string("2026-03-02 08:00:00");
    for (int i = 0; i < 6; ++i) {
        WorkBreakSession::applyActivity(sessions, workBlock(t, 600), OperationStatus::Recorded, account);
        t += minutes(10);
    }
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().local_tracked, minutes(60));
    EXPECT_EQ(sessions.front().starts_at, time_from_string("2026-03-02 08:00:00"));
    EXPECT_EQ(WorkBreakSession::breakDueTime(sessions, p, t, seconds(0), account), WorkBreakSession::AvailableNow);
    // Unrecorded work that goes on from the last block counts into the same session.
    EXPECT_EQ(WorkBreakSession::breakDueTime(sessions, p, t + minutes(5), minutes(5), account),
              WorkBreakSession::AvailableNow);

    // After a pause a new session begins.
    t += minutes(1);
    WorkBreakSession::applyActivity(sessions, workBlock(t, 600), OperationStatus::Recorded, account);
    EXPECT_EQ(sessions.front().local_tracked, minutes(10));
    EXPECT_EQ(sessions.front().starts_at, t);
}

TEST(WorkBreakSessionTest, RecordedAcceptedAndRejectedBlocks)
{
    Account account;
    const BreakPolicy p = policy(2, 0, 20, 60);
    account.policies.push_back(p);
    WorkBreakSessions sessions;
    const ptime start = time_from_string("2026-03-02 08:00:00");

    WorkBreakSession::applyActivity(sessions, workBlock(start, 600), OperationStatus::Recorded, account);
    WorkBreakSession::applyActivity(sessions, workBlock(start, 600), OperationStatus::Accepted, account);
    // An unpaid break's first block marks the break as taken and adds no work.
    const ptime breakStart = start + minutes(10);
    WorkBreakSession::applyActivity(sessions, breakBlock(p, false, breakStart, breakStart, 300),
                                    OperationStatus::Recorded, account);
    ASSERT_EQ(sessions.size(), 1u);
    WorkBreakSession& record = sessions.front();
    EXPECT_EQ(record.organization_id, Org);
    EXPECT_EQ(record.local_tracked, minutes(10));
    EXPECT_EQ(record.tracked, minutes(10));
    ASSERT_EQ(record.work_session_blocks.count(p.break_id), 1u);
    EXPECT_EQ(record.work_session_blocks[p.break_id].break_taken_at, breakStart);
    EXPECT_EQ(record.work_session_blocks[p.break_id].break_session_elapsed, minutes(10));

    // A paid break block counts as work; a later block of the same break marks nothing again.
    WorkBreakSession::applyActivity(sessions, breakBlock(p, true, breakStart, breakStart + minutes(5), 120),
                                    OperationStatus::Recorded, account);
    EXPECT_EQ(record.local_tracked, minutes(12));
    EXPECT_EQ(record.work_session_blocks[p.break_id].break_taken_at, breakStart);

    // A late block from before the break adds to the work the break saw; its rejection takes it back.
    const ActivityData late = workBlock(start - minutes(5), 120);
    WorkBreakSession::applyActivity(sessions, late, OperationStatus::Recorded, account);
    EXPECT_EQ(record.work_session_blocks[p.break_id].break_session_elapsed, minutes(12));
    WorkBreakSession::applyActivity(sessions, late, OperationStatus::Rejected, account);
    EXPECT_EQ(record.work_session_blocks[p.break_id].break_session_elapsed, minutes(10));
    EXPECT_EQ(record.local_tracked, minutes(12));
    // Never below zero.
    WorkBreakSession::applyActivity(sessions, workBlock(start, 3600), OperationStatus::Rejected, account);
    EXPECT_EQ(record.local_tracked, seconds(0));
}

TEST(WorkBreakSessionTest, AnUnknownProjectCountsForItsBreakPolicysOrganization)
{
    Account account;
    const BreakPolicy p = policy(1, 0, 0, 0, 12, OtherOrg);
    account.policies.push_back(p);
    WorkBreakSessions sessions;
    const ptime t = time_from_string("2026-03-02 08:00:00");
    WorkBreakSession::applyActivity(sessions, breakBlock(p, true, t, t, 60), OperationStatus::Recorded, account);
    ASSERT_NE(sessions.find(OtherOrg), nullptr);
    EXPECT_EQ(sessions.find(OtherOrg)->local_tracked, minutes(1));
    EXPECT_EQ(sessions.find(OtherOrg)->work_session_blocks.count(12), 1u);
}

TEST(WorkBreakSessionTest, AvailableBreaksOfOneOrganizationInOrder)
{
    Account account;
    account.policies.push_back(policy(0, 0, 0, 0, 1));
    account.policies.push_back(policy(1, 60, 0, 0, 2));
    account.policies.push_back(policy(0, 0, 0, 0, 3, OtherOrg));
    account.policies.push_back(policy(2, 0, 10, 60, 4));
    WorkBreakSessions sessions;
    const ptime now = time_from_string("2026-03-02 08:30:00");
    std::vector<uint32_t> ids;
    for (const BreakPolicy& p : WorkBreakSession::availableBreaks(sessions, Org, now, minutes(30), account))
        ids.push_back(p.break_id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 4}));
}

TEST(WorkBreakSessionTest, ServerRecordsMergeBySession)
{
    Account account;
    const BreakPolicy p = policy(2, 0, 20, 60);
    account.policies.push_back(p);
    const ptime t = time_from_string("2026-03-02 08:00:00");

    WorkBreakSession server;
    server.id = 5;
    server.organization_id = Org;
    server.starts_at = t;
    server.last_activity = t + minutes(30);
    server.tracked = minutes(30);

    WorkBreakSessions sessions;
    WorkBreakSession::update(sessions, server, {}, account);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().local_tracked, minutes(30));

    // The same session again, with two queued blocks of this organisation (the first of a break) and one of
    // another: the queued ones of this organisation count on top of the server's time.
    const ptime breakAt = t + minutes(40);
    const std::list<ActivityData> queued{workBlock(t + minutes(30), 600), workBlock(t + minutes(30), 600, 9),
                                         breakBlock(p, false, breakAt, breakAt, 300)};
    server.tracked = minutes(25);
    WorkBreakSession::update(sessions, server, queued, account);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().id, 5u);
    EXPECT_EQ(sessions.front().tracked, minutes(25));
    EXPECT_EQ(sessions.front().local_tracked, minutes(35));
    ASSERT_EQ(sessions.front().work_session_blocks.count(p.break_id), 1u);
    EXPECT_EQ(sessions.front().work_session_blocks[p.break_id].break_session_elapsed, minutes(35));

    // A record of a session that ended a full gap before the cached one started is ignored.
    WorkBreakSession older = server;
    older.id = 4;
    older.starts_at = t - minutes(180);
    older.last_activity = t - minutes(60);
    WorkBreakSession::update(sessions, older, queued, account);
    EXPECT_EQ(sessions.front().id, 5u);

    // A new session replaces the record; nothing queued is replayed.
    WorkBreakSession next = server;
    next.id = 6;
    next.starts_at = t + minutes(120);
    next.last_activity = t + minutes(130);
    next.tracked = minutes(10);
    WorkBreakSession::update(sessions, next, queued, account);
    EXPECT_EQ(sessions.front().id, 6u);
    EXPECT_EQ(sessions.front().local_tracked, minutes(10));
    EXPECT_TRUE(sessions.front().work_session_blocks.empty());
}

} // namespace
