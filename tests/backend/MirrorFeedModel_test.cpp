// Random feeds of the user's own starts and stops, tracking states of three other clients (fresh starts, reports,
// stops, null and absent members, reports gone stale) and restarts of the process, through the real backend on
// the fixed clock. After every step: the cached totals never exceed the time anyone tracked, and the user's own
// start is refused exactly while another client reports a tracking on time.
#include "MirrorFeedFixture.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/TimeUtil.h"
#include "model/NotificationSource.h"
#include "model/Project.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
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
        for (const auto& since : {own, remote})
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

class MirrorFeedModel : public backend_testing::MirrorFeedTest {
protected:
    std::mt19937 random;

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

// Feed k runs from seed first + k, at the time of day of the first: KESTRION_MIRROR_SEED=<its seed> with
// KESTRION_MIRROR_FEEDS=1 replays it alone. Without them the fixed seed set below runs; scripts/model-mirror-feed
// runs many feeds from a seed of the clock.
TEST_F(MirrorFeedModel, CachedTotalsNeverExceedTheTimeTrackedAndOnlyALiveClientRefusesTheUsersStart)
{
    const int firstSeed = feedSetting("KESTRION_MIRROR_SEED", 7301);
    const int feeds = feedSetting("KESTRION_MIRROR_FEEDS", 6);
    const int steps = feedSetting("KESTRION_MIRROR_STEPS", 30);
    std::cout << "seeds " << firstSeed << " to " << firstSeed + feeds - 1 << ", " << steps << " steps each"
              << std::endl;
    const char* const clients[] = {"phone", "laptop", "tablet"};
    for (int feed = 0; feed < feeds; ++feed) {
        const int feedSeed = firstSeed + feed;
        SCOPED_TRACE("seed " + std::to_string(feedSeed) + " (KESTRION_MIRROR_SEED=" + std::to_string(feedSeed) +
                     " KESTRION_MIRROR_FEEDS=1 replays it)");
        random.seed(static_cast<std::mt19937::result_type>(feedSeed));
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
            }
            const long pick = step == steps ? 0 : between(1, 100);
            if (step == steps) {
                // The end of the feed: every tracking stops.
                trail += " end";
                if (!remote.client.empty()) {
                    deliver(held = object(remote.client, ",\"project_id\":\"0\""));
                    truth.close(truth.remote, now);
                    remote = RemoteClient();
                }
                if (source() == NotificationSource::USER) {
                    EXPECT_TRUE(backend().StopTracking());
                }
                truth.close(truth.own, now);
                expectSource(NotificationSource::NONE);
            } else if (pick <= 28) {
                const long by = chance(60) ? between(1, 120) : chance(70) ? between(121, 900) : between(1000, 2400);
                trail += " wait" + std::to_string(by);
                Clock::Advance(seconds(by));
            } else if (pick <= 44) {
                const uint32_t project = chance(50) ? 12 : 13;
                trail += " own" + std::to_string(project);
                const bool live = remote.live(now);
                backend().StartTrackingProject(project);
                if (!live) truth.open(truth.own, now);
                expectSource(live ? NotificationSource::SLAVE : NotificationSource::USER);
            } else if (pick <= 52) {
                if (source() != NotificationSource::USER) continue;
                trail += " stop";
                EXPECT_TRUE(backend().StopTracking());
                truth.close(truth.own, now);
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
                deliver(held = object(client, ",\"project_id\":\"" + std::to_string(started.project) + "\"" +
                                                  member("task_id", "0", 30, 30) + ",\"started_at\":\"" +
                                                  timeText(started.started) + "\"" + lastStop));
                truth.close(truth.remote, started.started);
                truth.open(truth.remote, started.started);
                truth.close(truth.own, now);
                remote = started;
                expectSource(NotificationSource::SLAVE);
                EXPECT_EQ(backend().GetCurrentProject().id, started.project);
            } else if (pick <= 82) {
                if (remote.client.empty()) continue;
                // A report of the tracking client, perhaps a little late; its start is sometimes left out.
                remote.report = std::max(remote.report, now - seconds(chance(50) ? 0 : between(1, 300)));
                trail += " report:" + remote.client;
                deliver(held = object(remote.client,
                                      ",\"project_id\":\"" + std::to_string(remote.project) + "\"" +
                                          member("task_id", "0", 30, 30) +
                                          member("started_at", timeText(remote.started), 0, 20) +
                                          ",\"last_stops_at\":\"" + timeText(remote.report) + "\""));
                const bool live = remote.live(now);
                if (live) truth.close(truth.own, now);
                expectSource(live            ? NotificationSource::SLAVE
                                 : truth.own ? NotificationSource::USER
                                             : NotificationSource::NONE);
            } else if (pick <= 93) {
                if (remote.client.empty()) continue;
                // The tracking client stops: its project null, "0" or left out.
                const long form = between(1, 3);
                const std::string project = form == 1 ? ",\"project_id\":null"
                    : form == 2                       ? ",\"project_id\":\"0\""
                                                      : "";
                trail += " remote-stop:" + remote.client + "/" + std::to_string(form);
                deliver(held = object(remote.client, project + member("task_id", "0", 30, 30) +
                                                         member("started_at", timeText(remote.started), 30, 30) +
                                                         member("last_stops_at", timeText(now), 30, 30)));
                truth.close(truth.remote, now);
                remote = RemoteClient();
                expectSource(truth.own ? NotificationSource::USER : NotificationSource::NONE);
            } else {
                // The process ends and comes back; the server sends the state it holds.
                const long gone = between(0, 120);
                trail += " restart" + std::to_string(gone);
                restart(gone);
                truth.close(truth.own, now);
                if (!held.empty()) deliver(held);
                expectSource(remote.live(Clock::NowSeconds()) ? NotificationSource::SLAVE : NotificationSource::NONE);
            }
            const long cached = counted().total_seconds() - base;
            ASSERT_LE(cached, truth.seconds(Clock::NowSeconds())) << "feed " << feed << ":" << trail;
            ASSERT_FALSE(HasFailure()) << "feed " << feed << ":" << trail;
        }
    }
}

} // namespace
