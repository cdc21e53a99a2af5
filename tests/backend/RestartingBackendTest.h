// A running backend that tracks project 7 on a fixed clock, on the session loop or the older loop, and starts
// again over its data folder: each new run signs in and makes the sign-in's resume, and the uploads drain to the
// service double, whose activity posts are read back as spans of seconds.
#pragma once
#include "BackendHost.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace backend_testing {

class RestartingBackendTest : public RunningBackendTest {
protected:
    // The clock starts at `start`.
    explicit RestartingBackendTest(const boost::posix_time::ptime& start) : start_(start) {}
    void SetUp() override;
    void TearDown() override;
    // The loop the organisation runs.
    virtual bool legacyLoop() const = 0;

    void signIn();
    boost::filesystem::path profileFolder();
    // A new run at the clock's time, to the sign-in's resume.
    void restart();
    // The uploads, until nothing is queued.
    void uploadAll();
    // The activity posts the service received, as spans of seconds, in order.
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> received();
    // Whether the received spans cover the seconds once: none overlaps another, and they add up to the seconds
    // tracked. Empty when they do, else what is wrong.
    std::string notReceivedOnce(long tracked);
    void expectReceivedOnce(long tracked) { EXPECT_EQ(notReceivedOnce(tracked), ""); }
    // The blocks saved as unsent reach t.
    bool savedAsUnsent(const boost::posix_time::ptime& t);

    std::optional<FixedClock> clock;

private:
    boost::posix_time::ptime start_;
};

// A time the service received ("2026-03-02T12:05:00.000000Z").
boost::posix_time::ptime receivedTime(std::string text);

} // namespace backend_testing
