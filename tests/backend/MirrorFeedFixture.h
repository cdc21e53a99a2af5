// The real backend signed in on the fixed clock, with the delta feed's tracking state served by the local double:
// projects 12 and 13 of organization 3, and a limit period over the days around the test that counts every second
// recorded or mirrored (the cached totals).
#pragma once
#include "BackendHost.h"

#include "model/NotificationSource.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class W32PlatformBase;

namespace backend_testing {

// A platform whose keyboard and mouse are the test's: each poke is input seen by the next query.
class InputPlatform;

class MirrorFeedTest : public RunningBackendTest {
protected:
    static const boost::posix_time::ptime kBase;

    void SetUp() override;
    void TearDown() override;

    // The account's cache anew (saved too, so that a restart finds it), the period three days either side of
    // `around`.
    void seed(const boost::posix_time::ptime& around = kBase);
    // The seconds the limit period has counted.
    boost::posix_time::time_duration counted();
    // The seconds of this client's own blocks waiting for upload.
    long recorded();
    // Serves `trackingState` as the delta's tracking state and fetches it; "@N" in quotes stands for the time N
    // seconds from now, in the feed's form.
    void deliver(const std::string& trackingState);
    // Waits until every tracking loop that started has ended but the running one, so that a stop never comes
    // before its loop ran (it would end a tracking that never counted).
    void settle();
    // The tracking source, NONE when not tracking.
    Kestrion::NotificationSource source();
    // The clock moves on by `wait` seconds: under this client's own tracking as its ticks see time pass, else at once.
    void pass(long wait);
    // The process ends, and starts again `gone` seconds later with the user signed in.
    void restart(long gone);
    // After a row of a table, also one that an assertion ended halfway: the user's own tracking stops and a
    // mirror ends as its client's report goes stale, so that the next row starts with nothing tracked.
    void endRow();

    std::optional<FixedClock> clock;
    // Set by a fixture that tracks input (makeHost returns inputHost()).
    InputPlatform* input = nullptr;
    std::unique_ptr<BackendHost> inputHost();
    // Input until the tick that sees it: the clock moves one second on.
    void poke();

private:
    std::mutex mutex_;
    std::string body_ = "{}";
    int version_ = 0;
};

// The text with each quoted "@N" replaced by the time N seconds from `now` in RFC 3339 form.
std::string withTimes(const std::string& text, const boost::posix_time::ptime& now);

} // namespace backend_testing
