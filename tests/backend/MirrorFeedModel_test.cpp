// Random feeds of the user's own starts and stops, tracking states of three other clients (fresh starts, reports,
// stops, null and absent members, reports gone stale) and restarts of the process, through the real backend on
// the fixed clock. After every step: the cached totals never exceed the time anyone tracked, and the user's own
// start is refused exactly while another client reports a tracking on time.
#include "MirrorFeedFixture.h"
#include "common/LogCapture.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/ActivityData.h"
#include "storage/Storage.h"
#include "tracker/SessionFeatures.h"
#include "core/TimeUtil.h"
#include "model/NotificationSource.h"
#include "model/Project.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

// A report older than three intervals of 600 s is stale.
constexpr long kStaleAfter = 1800;

int feedSetting(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Who tracked when, as the clients did it: the union of these spans is the time anyone tracked.
class TrackedSpans {
public:
    void open(std::optional<ptime>& since, const ptime& at)
    {
        if (!since) since = at;
    }
    void close(std::optional<ptime>& since, const ptime& at)
    {
        if (since) spans_.emplace_back(*since, std::max(*since, at));
        since.reset();
    }
    long seconds(const ptime& now) const
    {
        std::vector<std::pair<ptime, ptime>> all = spans_;
        for (const auto& since : {own, remote, away})
            if (since) all.emplace_back(*since, std::max(*since, now));
        std::sort(all.begin(), all.end());
        long total = 0;
        ptime reached;
        for (const auto& [from, to] : all) {
            const ptime start = reached.is_special() ? from : std::max(from, reached);
            if (to > start) total += (to - start).total_seconds();
            if (reached.is_special() || to > reached) reached = to;
        }
        return total;
    }

    std::optional<ptime> own, remote;
    std::optional<ptime> away; // this client's time that an answer or a resume may still keep

private:
    std::vector<std::pair<ptime, ptime>> spans_;
};

// The other client that tracks, as the server reports it.
struct RemoteClient {
    std::string client; // empty: none tracks
    uint32_t project = 0;
    ptime started;
    ptime report; // its last report: the last stop, else the start
    bool live(const ptime& now) const { return !client.empty() && (now - report).total_seconds() <= kStaleAfter; }
};

// The user away from this client: an idle prompt out, or a suspended trace waiting for the resume of the next
// sign-in, while another client may take over. What this client records after the fact (kept idle time, resumed
// time) never covers a second another client tracked.
class AwayFromThisClient {
public:
    AwayFromThisClient()
    {
        using namespace Kestrion;
        unsubscribe_ = {IdleStarted.subscribe([this](const ptime&, const Project&, const Task&) {
                            std::lock_guard lock(mutex_);
                            idle_ = true;
                        }),
                        IdlePrompt.subscribe([this](const ptime&, const Project&, const Task&, IdleAnswer answer) {
                            std::lock_guard lock(mutex_);
                            prompts_.push_back(std::move(answer));
                            idle_ = false;
                        }),
                        TrackingStateChanged.subscribe([this](bool, const Project&, const Task&, const LimitInfo&,
                                                              const BreakInfo&, NotificationSource) {
                            std::lock_guard lock(mutex_);
                            idle_ = false;
                        })};
    }
    ~AwayFromThisClient()
    {
        for (const auto& off : unsubscribe_) off();
    }
    AwayFromThisClient(const AwayFromThisClient&) = delete;
    AwayFromThisClient& operator=(const AwayFromThisClient&) = delete;

    bool idle()
    {
        std::lock_guard lock(mutex_);
        return idle_;
    }
    bool promptOut() { return prompts() > 0; }
    int prompts()
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(prompts_.size());
    }
    // Answers the latest prompt that is out (every one with `all`, the latest first).
    void answer(bool keep, bool stop, bool all = false)
    {
        std::vector<Kestrion::IdleAnswer> given;
        {
            std::lock_guard lock(mutex_);
            if (prompts_.empty()) return;
            if (all) {
                given.swap(prompts_);
            } else {
                given.push_back(std::move(prompts_.back()));
                prompts_.pop_back();
            }
        }
        for (auto answer = given.rbegin(); answer != given.rend(); ++answer) (*answer)(keep, stop, 12, 0);
    }
    // The prompts of a process that ended are answered by none: the restart asks again.
    void forgetPrompt()
    {
        std::lock_guard lock(mutex_);
        prompts_.clear();
        idle_ = false;
    }

    // A span another client tracked, as far as known (to: not-a-time while it runs), and this client's blocks
    // recorded after the fact before its start was known (start, seconds): a start reported late may begin
    // inside them.
    struct RemoteSpan {
        ptime from, to;
        std::set<std::pair<ptime, long>> recordedBefore;
    };
    std::vector<RemoteSpan> remoteSpans;
    bool suspended = false;   // this client's trace waits for a resume
    ptime suspendedAt;
    bool takenOver = false;   // another client started since the suspend
    bool promptEnded = false; // a tracking began since the prompt's wake

private:
    std::mutex mutex_;
    bool idle_ = false;
    std::vector<Kestrion::IdleAnswer> prompts_; // out, oldest first
    std::vector<std::function<void()>> unsubscribe_;
};

class MirrorFeedModel : public backend_testing::MirrorFeedTest {
protected:
    std::mt19937 random;

    // The user's input here comes from the model.
    std::unique_ptr<backend_testing::BackendHost> makeHost() override { return inputHost(); }

    // No block this client recorded after the fact since `from` covers a second another client tracked up to
    // `now`; the first one that does, or empty.
    std::string afterTheFactOverlap(const AwayFromThisClient& away, const ptime& from, const ptime& now)
    {
        for (const Kestrion::ActivityData& block : host->storage().PendingActivities()) {
            const uint32_t late = Kestrion::SessionFeatures::IdleTime | Kestrion::SessionFeatures::ResumedTime;
            if (block.start < from || (block.reading.flags & late) == 0) continue;
            const ptime end = block.start + seconds(block.reading.tracked);
            for (const AwayFromThisClient::RemoteSpan& span : away.remoteSpans) {
                const ptime to = span.to.is_special() ? now : span.to;
                if (span.recordedBefore.count({block.start, block.reading.tracked}) != 0) continue;
                if (block.start < to && end > span.from)
                    return "the block " + timeText(block.start) + "+" + std::to_string(block.reading.tracked) +
                        " covers another client's " + timeText(span.from) + " to " + timeText(to);
            }
        }
        return "";
    }

    long between(long low, long high) { return std::uniform_int_distribution<long>(low, high)(random); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    // A member as a text, null, or absent.
    std::string member(const char* name, const std::string& text, int nullPercent, int absentPercent)
    {
        const long pick = between(1, 100);
        if (pick <= nullPercent) return std::string(",\"") + name + "\":null";
        if (pick <= nullPercent + absentPercent) return "";
        return std::string(",\"") + name + "\":\"" + text + "\"";
    }
    static std::string timeText(const ptime& t) { return Utility::FormatRFC3339(t, false); }
    std::string object(const std::string& client, const std::string& rest)
    {
        return "{\"client_id\":\"" + client + "\"" + rest + member("platform", chance(50) ? "ios" : "windows", 20, 30) +
            "}";
    }
};

// Feed k of a seed runs from seed + k, at the same time of day: KESTRION_MIRROR_SEED=<its seed> with
// KESTRION_MIRROR_FEEDS=1 replays it alone. Without them the fixed seed set below runs; scripts/model-mirror-feed
// runs many feeds from a seed of the clock.
TEST_F(MirrorFeedModel, CachedTotalsNeverExceedTheTimeTrackedAndOnlyALiveClientRefusesTheUsersStart)
{
    // Each first seed with its number of feeds. Of 376's feeds, 378 starts another client during a suspend that a
    // restart follows, and 381 during an idle prompt that is answered "keep" after it; 77200032 revives a stale
    // client by a report during a suspend, which a restart follows; 88200007 starts another client dated before
    // the wake of an idle prompt answered "keep".
    std::vector<std::pair<unsigned int, int>> seeds = {{5171, 6},  {26003, 6},    {61061, 6},
                                                       {376, 6},   {77200032, 1}, {88200007, 1}};
    const int chosen = feedSetting("KESTRION_MIRROR_SEED", 0);
    const int feedsChosen = feedSetting("KESTRION_MIRROR_FEEDS", 0);
    if (chosen > 0) seeds = {{static_cast<unsigned int>(chosen), 6}};
    // The feeds in which another client starts while an idle prompt is out here, and while this client's trace
    // is suspended, and in which a report revives a stale client during a suspend: the fixed set reaches each.
    int startsDuringAPrompt = 0, startsDuringASuspend = 0, revivalsDuringASuspend = 0;
    const int steps = feedSetting("KESTRION_MIRROR_STEPS", 30);
    const char* const clients[] = {"phone", "laptop", "tablet"};
    AwayFromThisClient away;
    for (const auto& [firstSeed, seedFeeds] : seeds) {
        const int feeds = feedsChosen > 0 ? feedsChosen : seedFeeds;
        std::cout << "seeds " << firstSeed << " to " << firstSeed + feeds - 1 << ", " << steps << " steps each"
                  << std::endl;
        for (int feed = 0; feed < feeds; ++feed) {
            const unsigned int feedSeed = firstSeed + static_cast<unsigned int>(feed);
            SCOPED_TRACE("seed " + std::to_string(feedSeed) + " (KESTRION_MIRROR_SEED=" + std::to_string(feedSeed) +
                         " KESTRION_MIRROR_FEEDS=1 replays it)");
            random.seed(feedSeed);
            // A day or more after the feed before, at the same time of day.
            const ptime later = Clock::NowSeconds() + hours(24);
            ptime feedStart(later.date(), kBase.time_of_day());
            if (feedStart < later) feedStart += hours(24);
            Clock::SetNow(feedStart);
            seed(feedStart);
            backend().refreshLimits(); // the period counts the earlier feeds' blocks still waiting for upload
            const long base = counted().total_seconds();
            TrackedSpans truth;
            RemoteClient remote;
            std::string held; // the state the server holds, sent again after a restart
            std::string trail;
            NotificationSource ownSource = NotificationSource::NONE; // of this client's own tracking
            away.remoteSpans.clear();
            const auto expectSource = [this](NotificationSource expected) {
                settle();
                EXPECT_EQ(to_string(source()), to_string(expected));
            };
            for (int step = 0; step <= steps; ++step) {
                const ptime now = Clock::NowSeconds();
                // A mirror whose client went stale ends on its next second.
                if (!remote.live(now)) {
                    ASSERT_TRUE(backend_testing::eventually([this] { return source() != NotificationSource::SLAVE; }))
                        << "feed " << feed << ":" << trail;
                    // As far as known, it tracked until its last report.
                    if (!remote.client.empty() && !away.remoteSpans.empty() &&
                        away.remoteSpans.back().to.is_special())
                        away.remoteSpans.back().to = std::max(away.remoteSpans.back().from, remote.report);
                }
                const long pick = step == steps ? 0 : between(1, 115);
                if (step == steps) {
                    // The end of the feed: every tracking stops, the prompt is answered, a suspended trace is given up.
                    trail += " end";
                    if (!remote.client.empty()) {
                        deliver(held = object(remote.client, ",\"project_id\":\"0\""));
                        truth.close(truth.remote, now);
                        if (away.remoteSpans.back().to.is_special()) away.remoteSpans.back().to = now;
                        remote = RemoteClient();
                    }
                    away.answer(false, true, true);
                    settle();
                    if (away.suspended && source() == NotificationSource::NONE) {
                        EXPECT_TRUE(backend().StartTrackingProject(12));
                        away.suspended = false;
                    }
                    if (source() != NotificationSource::NONE) {
                        EXPECT_TRUE(backend().StopTracking());
                    }
                    truth.close(truth.own, now);
                    truth.close(truth.away, now);
                    expectSource(NotificationSource::NONE);
                } else if (pick <= 28) {
                    const long by = chance(60) ? between(1, 120) : chance(70) ? between(121, 900) : between(1000, 2400);
                    trail += " wait" + std::to_string(by);
                    Clock::Advance(seconds(by));
                } else if (pick <= 44) {
                    const uint32_t project = chance(50) ? 12 : 13;
                    trail += " own" + std::to_string(project);
                    const bool live = remote.live(now);
                    const bool already =
                        ownSource != NotificationSource::NONE && backend().GetCurrentProject().id == project;
                    backend().StartTrackingProject(project);
                    if (!live) {
                        truth.open(truth.own, now);
                        // A start ends the time away: the prompt's span, the suspended trace.
                        truth.close(truth.away, now);
                        away.promptEnded = true;
                        away.suspended = false;
                        if (!already) ownSource = NotificationSource::USER;
                    }
                    expectSource(live ? NotificationSource::SLAVE : ownSource);
                } else if (pick <= 52) {
                    if (ownSource == NotificationSource::NONE) continue;
                    trail += " stop";
                    EXPECT_TRUE(backend().StopTracking());
                    truth.close(truth.own, now);
                    ownSource = NotificationSource::NONE;
                    expectSource(NotificationSource::NONE);
                } else if (pick <= 66) {
                    // Another client starts: the one that tracked before becomes its mirror.
                    const std::string client = clients[between(0, 2)];
                    RemoteClient started;
                    started.client = client;
                    started.project = chance(50) ? 12 : 13;
                    started.started = now - seconds(chance(50) ? 0 : between(1, 120));
                    const long form = between(1, 4);
                    const ptime stops = form == 3 ? started.started : now;
                    started.report = form >= 3 ? stops : started.started;
                    const std::string lastStop = form == 1 ? ",\"last_stops_at\":null"
                        : form == 2                        ? ""
                                                           : ",\"last_stops_at\":\"" + timeText(stops) + "\"";
                    trail += " start:" + client + std::to_string(started.project) + "/" + std::to_string(form);
                    if (away.promptOut() && !away.promptEnded) {
                        trail += "(prompt out)";
                        ++startsDuringAPrompt;
                    }
                    if (away.suspended) {
                        trail += "(suspended)";
                        ++startsDuringASuspend;
                    }
                    deliver(held = object(client,
                                          ",\"project_id\":\"" + std::to_string(started.project) + "\"" +
                                              member("task_id", "0", 30, 30) + ",\"started_at\":\"" +
                                              timeText(started.started) + "\"" + lastStop));
                    truth.close(truth.remote, started.started);
                    truth.open(truth.remote, started.started);
                    truth.close(truth.own, now);
                    ownSource = NotificationSource::NONE;
                    // The other client's start ends this client's time away.
                    truth.close(truth.away, now);
                    away.promptEnded = true;
                    if (away.suspended) away.takenOver = true;
                    if (!away.remoteSpans.empty() && away.remoteSpans.back().to.is_special())
                        away.remoteSpans.back().to = std::max(away.remoteSpans.back().from, started.started);
                    AwayFromThisClient::RemoteSpan span{started.started, ptime(), {}};
                    for (const ActivityData& block : host->storage().PendingActivities())
                        span.recordedBefore.emplace(block.start, block.reading.tracked);
                    away.remoteSpans.push_back(std::move(span));
                    remote = started;
                    expectSource(NotificationSource::SLAVE);
                    EXPECT_EQ(backend().GetCurrentProject().id, started.project);
                } else if (pick <= 82) {
                    if (remote.client.empty()) continue;
                    // A report of the tracking client, perhaps a little late; its start is sometimes left out.
                    const bool wasLive = remote.live(now);
                    remote.report = std::max(remote.report, now - seconds(chance(50) ? 0 : between(1, 300)));
                    trail += " report:" + remote.client;
                    // A report that revives a stale client during a suspend is another client's start: it takes
                    // over, and the resume keeps nothing past it.
                    if (!wasLive && remote.live(now) && away.suspended) {
                        trail += "(revives, suspended)";
                        ++revivalsDuringASuspend;
                        away.takenOver = true;
                        truth.close(truth.away, now);
                    }
                    deliver(held = object(remote.client,
                                          ",\"project_id\":\"" + std::to_string(remote.project) + "\"" +
                                              member("task_id", "0", 30, 30) +
                                              member("started_at", timeText(remote.started), 0, 20) +
                                              ",\"last_stops_at\":\"" + timeText(remote.report) + "\""));
                    const bool live = remote.live(now);
                    if (live) {
                        truth.close(truth.own, now);
                        ownSource = NotificationSource::NONE;
                    }
                    expectSource(live ? NotificationSource::SLAVE : ownSource);
                } else if (pick <= 93) {
                    if (remote.client.empty()) continue;
                    // The tracking client stops: its project null, "0" or left out.
                    const long form = between(1, 3);
                    const std::string project = form == 1 ? ",\"project_id\":null"
                        : form == 2                       ? ",\"project_id\":\"0\""
                                                          : "";
                    trail += " remote-stop:" + remote.client + "/" + std::to_string(form);
                    deliver(held = object(remote.client,
                                          project + member("task_id", "0", 30, 30) +
                                              member("started_at", timeText(remote.started), 30, 30) +
                                              member("last_stops_at", timeText(now), 30, 30)));
                    truth.close(truth.remote, now);
                    // A client that went stale tracked, as far as known, until its last report.
                    if (away.remoteSpans.back().to.is_special()) away.remoteSpans.back().to = now;
                    remote = RemoteClient();
                    expectSource(ownSource);
                } else if (pick <= 100) {
                    // The process ends and comes back; the server sends the state it holds. The resume keeps a
                    // suspended trace up to the sign-in and tracks on, unless another client took over; a prompt out
                    // is asked again.
                    const long gone = between(0, 120);
                    trail += " restart" + std::to_string(gone);
                    const bool resumes = away.suspended && !away.takenOver &&
                        Clock::NowSeconds() + seconds(gone) - away.suspendedAt < hours(6);
                    const bool asked = away.promptOut() && !away.promptEnded;
                    const auto askedAgain = [] {
                        return testing_support::LogCapture::countContaining("before the restart: asked again");
                    };
                    const int askedBefore = askedAgain();
                    away.forgetPrompt();
                    restart(gone);
                    // The prompts asked again are out before the feed goes on.
                    ASSERT_TRUE(backend_testing::eventually([&] {
                        return away.prompts() == askedAgain() - askedBefore;
                    })) << "feed "
                        << feed << ":" << trail;
                    const ptime back = Clock::NowSeconds();
                    truth.close(truth.own, now);
                    ownSource = NotificationSource::NONE;
                    if (resumes) {
                        truth.close(truth.away, back);
                        truth.open(truth.own, back);
                        ownSource = NotificationSource::RESUMED;
                    } else if (!asked || !away.promptOut()) {
                        truth.close(truth.away, now);
                    }
                    away.suspended = away.takenOver = false;
                    expectSource(ownSource);
                    if (!held.empty()) deliver(held);
                    if (remote.live(back)) {
                        truth.close(truth.own, back);
                        ownSource = NotificationSource::NONE;
                    }
                    expectSource(remote.live(back) ? NotificationSource::SLAVE : ownSource);
                } else if (pick <= 105) {
                    // The user goes away from this client's own tracking and comes back: the idle prompt is out.
                    if (ownSource == NotificationSource::NONE) continue;
                    trail += " away";
                    if (!away.idle()) Clock::Advance(seconds(between(301, 900)));
                    ASSERT_TRUE(backend_testing::eventually([&] { return away.idle(); }))
                        << "feed " << feed << ":" << trail;
                    poke();
                    // The prompt is raised inside the tick whose return ends the tracking.
                    ASSERT_TRUE(backend_testing::eventually([&] {
                        return away.promptOut() && source() == NotificationSource::NONE;
                    })) << "feed "
                        << feed << ":" << trail;
                    const ptime woke = Clock::NowSeconds();
                    truth.close(truth.own, woke);
                    truth.open(truth.away, woke);
                    ownSource = NotificationSource::NONE;
                    away.promptEnded = false;
                    expectSource(NotificationSource::NONE);
                } else if (pick <= 110) {
                    if (!away.promptOut()) continue;
                    const bool keep = chance(60), stop = chance(40);
                    trail += std::string(keep ? " keep" : " discard") + (stop ? "-stop" : "");
                    const NotificationSource before = source();
                    away.answer(keep, stop);
                    truth.close(truth.away, now);
                    if (before == NotificationSource::NONE && !stop) {
                        truth.open(truth.own, now);
                        ownSource = NotificationSource::IDLE;
                    }
                    expectSource(before != NotificationSource::NONE ? before : ownSource);
                } else {
                    // The user suspends this client's tracking: the next sign-in resumes it.
                    if (ownSource == NotificationSource::NONE) continue;
                    trail += " suspend";
                    EXPECT_TRUE(backend().SuspendTracking());
                    truth.close(truth.own, now);
                    truth.open(truth.away, now);
                    ownSource = NotificationSource::NONE;
                    away.suspended = true;
                    away.suspendedAt = now;
                    away.takenOver = false;
                    expectSource(NotificationSource::NONE);
                }
                const long cached = counted().total_seconds() - base;
                ASSERT_LE(cached, truth.seconds(Clock::NowSeconds())) << "feed " << feed << ":" << trail;
                ASSERT_EQ(afterTheFactOverlap(away, feedStart, Clock::NowSeconds()), "")
                    << "feed " << feed << ":" << trail;
                ASSERT_FALSE(HasFailure()) << "feed " << feed << ":" << trail;
            }
        }
    }
    std::cout << "another client started during an idle prompt " << startsDuringAPrompt << " times, during a suspend "
              << startsDuringASuspend << " times; a report revived a stale client during a suspend "
              << revivalsDuringASuspend << " times" << std::endl;
    if (chosen == 0) {
        EXPECT_GT(startsDuringAPrompt, 0) << "no feed of the fixed set starts another client during an idle prompt";
        EXPECT_GT(startsDuringASuspend, 0) << "no feed of the fixed set starts another client during a suspend";
        EXPECT_GT(revivalsDuringASuspend, 0) << "no feed of the fixed set revives a stale client during a suspend";
    }
}

} // namespace
