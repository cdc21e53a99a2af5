// Host threads that call the backend at once, as a host does: sign-in, offline sign-in, sign-out, refreshes and
// tracking control from several threads with short random pauses, each round ending with Shutdown; and the same
// against uploads in flight, counting what the service received. A watchdog fails the run (with every thread's
// stack) when no call returns for a while.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/ActivityData.h"
#include "model/ApplicationStatus.h"
#include "model/BreakPolicy.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/ProjectMap.h"
#include "model/TrackedActivity.h"
#include "model/Task.h"
#include "model/UserInfo.h"
#include "server/ApiToken.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <functional>
#include <map>
#include <shared_mutex>
#include <sstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;

namespace {

constexpr const char* kEmail = "ann@example.test";
constexpr uint32_t kUserId = 12345;
constexpr int kHostThreads = 6;
constexpr const char* kSignedInReply = R"({"status":"active","id":"12345","name":"Ann","email":"ann@example.test",)"
                                       R"("api_token":"token-from-service","has_orgs":"true"})";

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

Project websiteProject()
{
    Project website;
    website.id = 5;
    website.name = "Website";
    return website;
}

// Opens Ann's profile on the started host and caches the projects the threads track.
UserInfo ann()
{
    UserInfo user;
    user.user_id = kUserId;
    return user;
}

void cacheForAnn(backend_testing::BackendHost& host, const ProjectMap& projects)
{
    host.storage().InitializeForUser(ann());
    host.storage().UpdateProjects(projects);
}

class BackendConcurrencyTest : public backend_testing::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        Log::SetLevel(Log::INFO); // the rounds log a lot at DEBUG
    }
};

// The operations a host calls from any thread; every exception is an answer, not a failure.
using Operation = std::function<void(BackendPrivate&, std::mt19937&)>;
const std::vector<std::pair<const char*, Operation>>& operations()
{
    static const std::vector<std::pair<const char*, Operation>> all{
        {"Logout", [](BackendPrivate& b, std::mt19937& r) { b.Logout(r() % 2 == 0); }},
        {"Login", [](BackendPrivate& b, std::mt19937&) { b.Login(kEmail, "secret"); }},
        {"AutoLogin", [](BackendPrivate& b, std::mt19937& r) { b.AutoLogin(r() % 2 == 0); }},
        {"Refresh", [](BackendPrivate& b, std::mt19937&) { b.Refresh(); }},
        {"StartTrackingProject", [](BackendPrivate& b, std::mt19937&) { b.StartTrackingProject(5); }},
        {"StopTracking", [](BackendPrivate& b, std::mt19937&) { b.StopTracking(); }},
        {"ToggleTracking", [](BackendPrivate& b, std::mt19937&) { b.ToggleTracking(); }},
        {"SelectProject", [](BackendPrivate& b, std::mt19937&) { b.SelectProject(5); }},
        {"AddNote", [](BackendPrivate& b, std::mt19937&) { b.AddNote("a note"); }},
        {"FocusRefresh", [](BackendPrivate& b, std::mt19937&) { b.FocusRefresh(); }},
        {"IsLoggedIn", [](BackendPrivate& b, std::mt19937&) { b.IsLoggedIn(); }},
    };
    return all;
}

TEST_F(BackendConcurrencyTest, HostThreadsCallingAtOnceNeverHangAndEachRoundShutsDown)
{
    const int rounds = fromEnvironment("KESTRION_RACE_ROUNDS", 20);
    const auto roundLength = std::chrono::milliseconds(fromEnvironment("KESTRION_RACE_ROUND_MS", 1500));
    backend_testing::BackendHost host(data());
    testing_service::installServiceRoutes(host.service());
    // Now and then the service refuses the token, so the authentication-failure sign-out joins the race.
    std::atomic<unsigned> signedRequests{0};
    const auto refusedOneIn = [&](unsigned n) {
        return [&signedRequests, n](const testing_service::RecordedRequest&) {
            if (++signedRequests % n == 0) return testing_service::Reply::Json(401, R"({"error":"invalid"})");
            return testing_service::Reply::Json(200, kSignedInReply);
        };
    };
    host.service().on("POST", "/api/v1/auth/validate", refusedOneIn(2));
    host.service().on("GET", "/api/v1/auth/info", refusedOneIn(5));
    // The uploader's requests too: a refusal there starts its recovery, whose validation may be refused again.
    std::atomic<unsigned> uploads{0};
    host.service().on("POST", "/api/v1/client/tracking_state", [&](const testing_service::RecordedRequest&) {
        return ++uploads % 3 == 0 ? testing_service::Reply::Json(401, R"({"error":"invalid"})")
                                  : testing_service::Reply::Status(204);
    });
    backend_testing::consentToTracking();
    const auto profileOfAnn = [] { return Storage::ProfileKey::FromUser(Server::Instance().GetDomain(), ann()).profile; };
    {
        // Ann's profile caches the project that the threads track.
        host.start();
        ProjectMap projects;
        projects.insert(websiteProject());
        cacheForAnn(host, projects);
        host.shutdown();
    }

    testing_support::Watchdog watchdog("a backend call", std::chrono::seconds(20));
    std::atomic<long> calls{0};
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        host.start();
        watchdog.progress();
        ASSERT_TRUE(Backend::IsRunning());
        BackendPrivate& backend = host.backend();
        const auto end = std::chrono::steady_clock::now() + roundLength;
        std::vector<std::thread> threads;
        for (int t = 0; t < kHostThreads; ++t)
            threads.emplace_back([&, seed = round * kHostThreads + t] {
                std::mt19937 random(static_cast<unsigned>(seed));
                const auto& all = operations();
                while (std::chrono::steady_clock::now() < end) {
                    const auto& [name, call] = all[random() % all.size()];
                    try {
                        call(backend, random);
                    } catch (const std::exception&) {
                        // refused sign-ins and the like
                    }
                    ++calls;
                    watchdog.progress();
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 21)); // an uneven rhythm
                }
            });
        for (auto& thread : threads) thread.join();
        // One upload loop and one automatic start/stop worker at most (stopped ones may still be ending).
        EXPECT_TRUE(backend_testing::eventually(
            [] {
                return backend_testing::threadsNamed("AutoStartStop") <= 1 &&
                    backend_testing::threadsNamed("work[network]") <= 1;
            },
            std::chrono::seconds(10)))
            << backend_testing::threadNames();
        // The account is one user's or nobody's, in every part of it. An offline sign-in of the round's end may
        // still be confirmed meanwhile, and its refused confirmation signs out: the readings are taken again when
        // that sign-out came between them (it clears the user before the profile; nothing signs in from here on).
        bool signedIn = false;
        UserInfo user;
        std::string profile;
        do {
            signedIn = backend.IsLoggedIn();
            user = backend.GetUserInfo();
            profile = Configuration::Get<std::string>("account.profile", "");
        } while (signedIn != backend.IsLoggedIn());
        if (signedIn) {
            EXPECT_EQ(user.user_id, kUserId);
            EXPECT_EQ(profile, profileOfAnn());
        } else {
            EXPECT_EQ(user.user_id, 0u);
            EXPECT_FALSE(backend.IsTracking());
            // A confirmation whose reply came in as the sign-out stopped it withdraws the token it installed once
            // it holds the sign-in lock, after the sign-out.
            EXPECT_TRUE(backend_testing::eventually([] { return Server::Instance().apiToken().empty(); }))
                << "a validation that ended after the sign-out";
            EXPECT_TRUE(backend_testing::eventually(
                [] { return backend_testing::threadsNamed("AutoStartStop") == 0; }, std::chrono::seconds(10)))
                << "no services for nobody: " << backend_testing::threadNames();
        }
        watchdog.progress();
        host.shutdown();
        watchdog.progress();
        EXPECT_FALSE(Backend::IsRunning());
    }
    EXPECT_GT(calls.load(), rounds * kHostThreads);
}

// Host threads that start and stop tracking, sign in and out and wake the uploader, in rounds that each end with a
// shutdown, against a service that answers uploads after a short pause, so stops meet requests in flight: no
// activity record reaches the service twice, and what it received fits in the time the rounds took. The row's
// switch lets sign-ins meet a running tracking; without it a sign-in comes only while nothing tracks, and no start
// runs until it has returned.
constexpr int kSeededPerRound = 4;
const boost::posix_time::ptime kSeededFrom(boost::gregorian::date(2026, 1, 5), boost::posix_time::hours(9));

struct UploadRace {
    const char* name;
    bool signInsWhileTracking;
};

class BackendUploadRaceTest : public BackendConcurrencyTest, public ::testing::WithParamInterface<UploadRace> {};

TEST_P(BackendUploadRaceTest, HostThreadsNeverGetARecordPostedTwice)
{
    const int rounds = fromEnvironment("KESTRION_RACE_ROUNDS", 4);
    const auto roundLength = std::chrono::milliseconds(fromEnvironment("KESTRION_RACE_ROUND_MS", 2000));
    const bool signInsWhileTracking = GetParam().signInsWhileTracking;
    backend_testing::BackendHost host(data());
    testing_service::installServiceRoutes(host.service());
    std::atomic<unsigned> uploads{0};
    host.service().on("POST", "/api/v1/activities", [&](const testing_service::RecordedRequest&) {
        testing_service::Reply reply = testing_service::Reply::Json(201, R"({"id":"1"})");
        reply.delay = std::chrono::milliseconds(150 + ++uploads * 37 % 500);
        return reply;
    });
    backend_testing::consentToTracking();
    {
        host.start();
        ProjectMap projects;
        projects.insert(websiteProject());
        cacheForAnn(host, projects);
        host.shutdown();
    }

    // Starts share the gate; a sign-in without the switch holds it alone and comes only while nothing tracks.
    std::shared_mutex startsOrSignIn;
    const auto signIn = [&](BackendPrivate& backend, const std::function<void()>& call) {
        if (signInsWhileTracking) return call();
        std::unique_lock alone(startsOrSignIn);
        if (!backend.IsTracking()) call();
    };
    const auto start = [&](const std::function<void()>& call) {
        std::shared_lock shared(startsOrSignIn);
        call();
    };
    // Who calls what, how many threads of each, and the pause after each call (paced, so that trackings last a
    // second or more and leave blocks, and stops meet their uploads).
    struct Role {
        int threads;
        int pauseMs;
        std::function<void(BackendPrivate&, std::mt19937&)> call;
    };
    const Role roles[] = {
        {2, 600,
         [&](BackendPrivate& b, std::mt19937& r) {
             switch (r() % 8) {
             case 0: b.StopTracking(); break;
             case 1: start([&] { b.ToggleTracking(); }); break;
             default: start([&] { b.StartTrackingProject(5); }); break;
             }
         }},
        {1, 1000,
         [&](BackendPrivate& b, std::mt19937& r) {
             switch (r() % 3) {
             case 0: signIn(b, [&] { b.Login(kEmail, "secret"); }); break;
             case 1: signIn(b, [&] { b.AutoLogin(false); }); break;
             default: b.Logout(r() % 2 == 0); break;
             }
         }},
        {2, 40, [](BackendPrivate& b, std::mt19937&) { b.WakeUploader(); }},
    };

    const auto began = boost::posix_time::second_clock::universal_time();
    testing_support::Watchdog watchdog("a backend call", std::chrono::seconds(30));
    std::set<std::string> seeded;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        host.start();
        watchdog.progress();
        BackendPrivate& backend = host.backend();
        // Each round begins signed in with blocks of earlier days queued, so uploads are under way from the start.
        backend.Login(kEmail, "secret");
        for (int i = 0; i < kSeededPerRound; ++i) {
            TrackedActivity block;
            block.project = 5;
            block.start = kSeededFrom + boost::posix_time::minutes(10 * (round * kSeededPerRound + i));
            block.reading.tracked = 600;
            backend.RecordActivity(block);
            seeded.insert("5 " + Utility::FormatRFC3339(block.start, false));
        }
        backend.WakeUploader();
        const auto end = std::chrono::steady_clock::now() + roundLength;
        std::vector<std::thread> threads;
        for (const Role& role : roles)
            for (int t = 0; t < role.threads; ++t)
                threads.emplace_back([&, seed = round * 16 + static_cast<int>(threads.size())] {
                    std::mt19937 random(static_cast<unsigned>(seed));
                    while (std::chrono::steady_clock::now() < end) {
                        try {
                            role.call(backend, random);
                        } catch (const std::exception&) {
                            // refused sign-ins and the like
                        }
                        watchdog.progress();
                        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (role.pauseMs + 1)));
                    }
                });
        for (auto& thread : threads) thread.join();
        host.shutdown();
        watchdog.progress();
    }
    // A last session sends what is left.
    host.start();
    host.backend().Login(kEmail, "secret");
    host.backend().StopTracking();
    host.backend().WakeUploader();
    EXPECT_TRUE(backend_testing::eventually([&] { return host.storage().pending<ActivityData>().empty(); }));
    host.shutdown();
    const auto ended = boost::posix_time::second_clock::universal_time() + boost::posix_time::seconds(1);

    std::map<std::string, int> posts;
    long tracked = 0; // in the blocks the rounds tracked
    for (const testing_service::RecordedRequest& request : host.service().requests()) {
        if (request.method != "POST" || request.path != "/api/v1/activities") continue;
        boost::property_tree::ptree body;
        std::istringstream in(request.body);
        boost::property_tree::read_json(in, body);
        const std::string record =
            body.get<std::string>("activity.project_id") + " " + body.get<std::string>("activity.starts_at");
        ++posts[record];
        if (!seeded.count(record)) tracked += body.get<long>("activity.tracked");
    }
    for (const auto& [record, count] : posts) EXPECT_EQ(count, 1) << "posted " << count << " times: " << record;
    for (const std::string& record : seeded) EXPECT_EQ(posts.count(record), 1u) << "never posted: " << record;
    EXPECT_LE(tracked, (ended - began).total_seconds()) << posts.size() << " records";
}

INSTANTIATE_TEST_SUITE_P(WithoutSignInsWhileTracking, BackendUploadRaceTest,
                         ::testing::Values(UploadRace{"Rounds", false}),
                         [](const ::testing::TestParamInfo<UploadRace>& info) { return info.param.name; });
// A sign-in while tracking: the resume leaves the running tracking's blocks to it.
INSTANTIATE_TEST_SUITE_P(WithSignInsWhileTracking, BackendUploadRaceTest,
                         ::testing::Values(UploadRace{"Rounds", true}),
                         [](const ::testing::TestParamInfo<UploadRace>& info) { return info.param.name; });

// A sign-in while a tracking runs, once its trace holds the running block: the resume after the sign-in leaves
// that block to the tracking, so the stop queues it once.
TEST_F(BackendConcurrencyTest, ASignInWhileTrackingQueuesEveryBlockOnce)
{
    backend_testing::BackendHost host(data());
    testing_service::installServiceRoutes(host.service());
    host.service().on("POST", "/api/v1/activities", [](const testing_service::RecordedRequest&) {
        return testing_service::Reply::Json(503, R"({"error":"later"})"); // the blocks stay queued
    });
    backend_testing::consentToTracking();
    host.start();
    ProjectMap projects;
    projects.insert(websiteProject());
    cacheForAnn(host, projects);
    BackendPrivate& backend = host.backend();
    backend.Login(kEmail, "secret");
    ASSERT_TRUE(backend.StartTrackingProject(5));
    ASSERT_TRUE(backend_testing::eventually([&] {
        std::list<TrackedActivity> saved;
        host.storage().LoadTrackedActivities(saved);
        return !saved.empty() && saved.back().reading.tracked >= 1;
    })) << "the running block was never saved";
    backend.Login(kEmail, "secret");
    backend.StopTracking();
    std::map<std::string, int> queued;
    for (const ActivityData& block : host.storage().pending<ActivityData>())
        ++queued[Utility::FormatRFC3339(block.start, false)];
    EXPECT_FALSE(queued.empty());
    for (const auto& [start, count] : queued) EXPECT_EQ(count, 1) << "queued " << count << " times: " << start;
    host.shutdown();
}

// A resume answer starts tracking on the tracker's sequence, waiting for it, and then the signed-in services,
// which take the sign-in lock; a sign-out holds the sign-in lock and stops the tracking on that sequence. The
// answer is held inside its start (at the first active-project or tracking-state announcement while it is given)
// until the sign-out holds the sign-in lock, so every round meets the two at their waits.
TEST_F(BackendConcurrencyTest, AResumeAnswerWhileSigningOutNeverHangs)
{
    const int rounds = 5;
    // Each round's interrupted half hour comes after what the round before counted: the clock moves an hour
    // between rounds (the backend's pauses still wait in real time).
    backend_testing::FixedClock clock(Clock::NowSeconds());
    backend_testing::BackendHost host(data());
    testing_service::installServiceRoutes(host.service());
    backend_testing::consentToTracking();
    Configuration::Set<boost::posix_time::time_duration>("activity.resume_threshold.keep",
                                                         boost::posix_time::minutes(1));
    Configuration::Set<boost::posix_time::time_duration>("activity.resume_threshold.discard",
                                                         boost::posix_time::hours(6));
    host.start();
    ProjectMap projects;
    Project website = websiteProject();
    website.metadata.allow_project_tracking = true;
    projects.insert(website);
    Project shop = website;
    shop.id = 6;
    shop.name = "Shop";
    projects.insert(shop);
    cacheForAnn(host, projects);
    BackendPrivate& backend = host.backend();

    // The subscribers hold the answer's start and the sign-out inside their steps.
    const testing_support::InlineNotifications inside;
    std::mutex mutex;
    std::condition_variable changed;
    IdleAnswer answer;
    bool armed = false;
    bool answerInside = false;
    bool signOutHoldsLock = false;
    const auto holdInsideTheStart = [&] {
        std::unique_lock lock(mutex);
        if (!armed) return; // the start runs on the tracker's sequence while the answerer waits for it
        armed = false;
        answerInside = true;
        changed.notify_all();
        // Bounded: a sign-out that never gets its lock leaves the answer to go on.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return signOutHoldsLock; });
    };
    // Ended before the state they use, also when an assertion leaves early.
    UnsubscribeList subscriptions;
    subscriptions.add(ResumePrompt.subscribe(
        [&](const boost::posix_time::ptime&, const Project&, const Task&, IdleAnswer given) {
            std::lock_guard lock(mutex);
            answer = std::move(given);
            changed.notify_all();
        }));
    subscriptions.add(ActiveProjectChanged.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, const BreakInfo&) { holdInsideTheStart(); }));
    subscriptions.add(TrackingStateChanged.subscribe(
        [&](bool, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
            holdInsideTheStart();
        }));
    subscriptions.add(ApplicationStatusChanging.subscribe([&](ApplicationStatus status) {
        if (status != ApplicationStatus::LoggedOut) return;
        std::lock_guard lock(mutex);
        signOutHoldsLock = true;
        changed.notify_all();
    }));

    testing_support::Watchdog watchdog("a resume answer or a sign-out", std::chrono::seconds(20));
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Clock::SetNow(Clock::NowSeconds() + boost::posix_time::hours(1));
        // Ann's last tracking was interrupted half an hour ago: past the keep threshold, so her sign-in asks. Her
        // last project is another one, so the answer's start changes the active project.
        host.storage().InitializeForUser(ann());
        host.storage().SetState<unsigned int>("last_project", 6);
        host.storage().SetState<std::string>(
            "tracking_since",
            Utility::FormatRFC3339(Clock::NowSeconds() - boost::posix_time::minutes(30), false));
        {
            std::lock_guard lock(mutex);
            answer = nullptr;
            answerInside = signOutHoldsLock = false;
        }
        backend.Login(kEmail, "secret");
        watchdog.progress();
        ASSERT_TRUE(backend.IsLoggedIn());
        IdleAnswer resume;
        {
            std::lock_guard lock(mutex);
            ASSERT_TRUE(answer) << "the sign-in asks whether to resume";
            resume = answer;
        }
        std::thread answerer([&] {
            {
                std::lock_guard lock(mutex);
                armed = true;
            }
            resume(true, false, 5, 0);
            watchdog.progress();
        });
        std::thread signOut([&] {
            {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(5), [&] { return answerInside; });
            }
            backend.Logout(true);
            watchdog.progress();
        });
        answerer.join();
        signOut.join();
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(answerInside) << "the answer started tracking";
            EXPECT_TRUE(signOutHoldsLock);
            armed = false;
        }
        EXPECT_FALSE(backend.IsLoggedIn());
        EXPECT_FALSE(backend.IsTracking());
        EXPECT_TRUE(backend_testing::eventually([] { return backend_testing::threadsNamed("AutoStartStop") == 0; },
                                                std::chrono::seconds(10)))
            << "no services run for nobody: " << backend_testing::threadNames();
    }
    subscriptions.clear();
    host.shutdown();
}

} // namespace
