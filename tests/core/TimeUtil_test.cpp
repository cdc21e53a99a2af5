#include "core/TimeUtil.h"

#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Log.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace pt = boost::posix_time;
using testing_support::ScopedEnv;

namespace {

std::vector<std::string>& logged()
{
    static std::vector<std::string> messages;
    return messages;
}
void capture(const Log::Record& record) { logged().push_back(record.message); }

pt::ptime at(const char* text) { return pt::time_from_string(text); }

class TimeUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::EchoToStdout(false);
        logged().clear();
        Log::SetCallback(&capture);
    }
    void TearDown() override
    {
        Log::SetCallback(nullptr);
        Kestrion::Clock::Reset();
    }
};

// Sets a fixed zone for one test.
struct Zone {
    explicit Zone(const char* tz) : env("TZ", tz) { ::tzset(); }
    ~Zone() { ::tzset(); }
    ScopedEnv env;
};

} // namespace

TEST_F(TimeUtilTest, ParseRFC3339)
{
    struct Case {
        const char* text;
        const char* expected; // empty: not-a-date-time
    };
    const Case cases[] = {
        {"2021-03-04T05:06:07Z", "2021-03-04 05:06:07"},
        {"2021-03-04T05:06:07.123456Z", "2021-03-04 05:06:07.123456"},
        {"2021-03-04T05:06:07.123Z", "2021-03-04 05:06:07.123"},
        {"2021-03-04T05:06:07.5Z", "2021-03-04 05:06:07.5"}, // a decimal fraction
        {"2021-03-04T05:06:07.1234567Z", "2021-03-04 05:06:07.123456"}, // digits past six are dropped
        {"0000-00-00T00:00:00Z", "1970-01-01 00:00:00"},
        {"2021-03-04T05:06:07+02:00", "2021-03-04 03:06:07"}, // the offset is applied
        {"2021-03-04T01:06:07.25-05:30", "2021-03-04 06:36:07.25"},
        {"2021-03-04T23:30:00-01:00", "2021-03-05 00:30:00"},
        {"2021-03-04T05:06:07+0200", "2021-03-04 03:06:07"},
        {"2021-03-04T05:06:07", "2021-03-04 05:06:07"}, // no zone: UTC
        {"2021-03-04T25:06:07Z", "2021-03-05 01:06:07"}, // time fields carry over
        {"2021-03-04", ""},
        {"", ""},
        {"2021-13-04T00:00:00Z", ""}, // no such month: an error, not a stray exception
        {"2021-02-30T00:00:00Z", ""},
        {"2021-03-04T05:06:07+2:00", ""},
        // The offset or carried-over fields leave the calendar: refused here, not when first formatted.
        {"1400-01-01T00:00:00+02:00", ""},
        {"9999-12-31T23:59:59-02:00", ""},
        {"9999-12-31T47:00:00Z", ""},
        {"1400-01-01T02:00:00+02:00", "1400-01-01 00:00:00"},
        // A zone or text that is not understood is refused, never read as UTC.
        {"2021-03-04T05:06:07 +02:00", ""},
        {"2021-03-04T05:06:07,5+02:00", ""},
        {"2021-03-04T05:06:07Z+02:00", ""},
        {"2021-03-04T05:06:07+02:00Z", ""},
        {"2021-03-04T05:06:07 junk", ""},
        {"2021-03-04T05:06:07z", ""},
    };
    for (const auto& c : cases) {
        pt::ptime parsed;
        ASSERT_NO_THROW(parsed = Utility::ParseRFC3339(c.text)) << c.text;
        if (*c.expected)
            EXPECT_EQ(parsed, at(c.expected)) << c.text;
        else
            EXPECT_TRUE(parsed.is_not_a_date_time()) << c.text << " gave " << parsed;
    }
    logged().clear();
    Utility::ParseRFC3339("2021-03-04");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0], "Failed to parse RFC Date : 2021-03-04");
    logged().clear();
    Utility::ParseRFC3339("2021-13-04T00:00:00Z");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].rfind("Failed to parse RFC Date : 2021-13-04T00:00:00Z (", 0), 0u) << logged()[0];
    logged().clear();
    Utility::ParseRFC3339("2021-03-04T05:06:07 junk");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0], "Failed to parse RFC Date : 2021-03-04T05:06:07 junk (unexpected text after the time)");
}

TEST_F(TimeUtilTest, FormatAndTreeReading)
{
    pt::ptime t = at("2021-03-04 05:06:07.5");
    EXPECT_EQ(Utility::FormatRFC3339(t, false), "2021-03-04T05:06:07Z");
    EXPECT_EQ(Utility::FormatRFC3339(t, true), "2021-03-04T05:06:07.500000Z");
    EXPECT_EQ(Utility::FormatRFC3339(pt::ptime(), true), "<not-a-valid-date-time>");
    EXPECT_EQ(Utility::FormatTime(t, "%Y-%m-%d %H:%M:%s"), "2021-03-04 05:06:07.500000");
    EXPECT_EQ(Utility::FormatTime(pt::ptime(boost::date_time::pos_infin), "%Y"), "+infinity");
    EXPECT_EQ(Utility::ParseRFC3339(Utility::FormatRFC3339(t, true)), t);

    boost::property_tree::ptree tree;
    tree.put("a.when", "2021-03-04T05:06:07Z");
    tree.put("a.empty", "");
    tree.put("a.none", "null");
    logged().clear();
    EXPECT_EQ(Utility::GetRFC3339(tree, "a.when"), at("2021-03-04 05:06:07"));
    EXPECT_TRUE(Utility::GetRFC3339(tree, "a.missing").is_not_a_date_time());
    EXPECT_TRUE(Utility::GetRFC3339(tree, "a.empty").is_not_a_date_time());
    EXPECT_TRUE(Utility::GetRFC3339(tree, "a.none").is_not_a_date_time());
    EXPECT_TRUE(logged().empty());
}

TEST_F(TimeUtilTest, LocalTimeConversions)
{
    {
        Zone zone("<+0545>-5:45");
        EXPECT_EQ(Utility::UtcToLocal(at("2024-03-05 23:30:00.25")), at("2024-03-06 05:15:00.25"));
        EXPECT_EQ(Utility::UtcOffset(), pt::hours(5) + pt::minutes(45));
        EXPECT_EQ(Utility::LocalToUtc(at("2024-03-06 05:15:00.25")), at("2024-03-05 23:30:00.25"));
        EXPECT_EQ(Utility::StartOfLocalDay(at("2024-03-05 23:30:00")), at("2024-03-05 18:15:00"));
        EXPECT_EQ(Utility::TimeZoneName(), "+0545");
    }
    EXPECT_TRUE(Utility::UtcToLocal(pt::ptime(boost::date_time::pos_infin)).is_not_a_date_time());
    EXPECT_TRUE(Utility::UtcToLocal(pt::ptime()).is_not_a_date_time());
    EXPECT_TRUE(Utility::LocalToUtc(pt::ptime()).is_not_a_date_time());
    EXPECT_THROW(Utility::UtcToLocal(at("1969-12-31 23:59:59")), std::out_of_range);
}

TEST_F(TimeUtilTest, LocalToUtcAcrossDaylightSaving)
{
    // Central Europe: +1 in winter, +2 in summer; "now" is in winter.
    Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    Kestrion::Clock::SetNow(at("2024-01-15 12:00:00"));
    EXPECT_EQ(Utility::UtcOffset(), pt::hours(1));
    pt::ptime summerLocal = at("2024-07-01 12:00:00");
    pt::ptime utc = Utility::LocalToUtc(summerLocal);
    EXPECT_EQ(utc, at("2024-07-01 10:00:00"));
    EXPECT_EQ(Utility::UtcToLocal(utc), summerLocal);
    EXPECT_EQ(Utility::StartOfLocalDay(at("2024-07-01 10:00:00")), at("2024-06-30 22:00:00"));
    // The spring gap: no local time converts back; the present offset is used.
    EXPECT_EQ(Utility::LocalToUtc(at("2024-03-31 02:30:00")), at("2024-03-31 01:30:00"));
}

TEST_F(TimeUtilTest, CalendarRounding)
{
    pt::ptime t = at("2024-03-05 10:59:30.25");
    EXPECT_EQ(Utility::FloorToInterval(t, 600), at("2024-03-05 10:50:00.25"));
    EXPECT_EQ(Utility::FloorToInterval(t, 7200), at("2024-03-05 10:00:00.25"));
    EXPECT_EQ(Utility::FloorToInterval(t, 420), at("2024-03-05 10:56:00.25"));
    EXPECT_EQ(Utility::FloorToInterval(t, 60), at("2024-03-05 10:59:00.25"));
    EXPECT_EQ(Utility::FloorToInterval(t, 659), at("2024-03-05 10:50:00.25")); // seconds of the interval dropped
    EXPECT_THROW(Utility::FloorToInterval(t, 59), std::invalid_argument);
    EXPECT_THROW(Utility::FloorToInterval(t, 0), std::invalid_argument);

    EXPECT_EQ(Utility::TimeToNextBoundary(600, at("2024-03-05 10:50:00")), pt::seconds(600));
    EXPECT_EQ(Utility::TimeToNextBoundary(600, at("2024-03-05 10:52:30.9")), pt::seconds(450));
    EXPECT_EQ(Utility::TimeToNextBoundary(45, at("2024-03-05 00:01:00")), pt::seconds(30));
    EXPECT_EQ(Utility::NextBoundary(600, at("2024-03-05 10:52:30")), at("2024-03-05 11:00:00"));
    EXPECT_THROW(Utility::TimeToNextBoundary(0, t), std::invalid_argument);
    EXPECT_THROW(Utility::TimeToNextBoundary(-5, t), std::invalid_argument);
}

TEST_F(TimeUtilTest, ClockSeamSetsNowAndSleeps)
{
    pt::ptime start = at("2024-03-05 10:00:00.5");
    Kestrion::Clock::SetNow(start);
    EXPECT_TRUE(Kestrion::Clock::IsFake());
    EXPECT_EQ(Kestrion::Clock::Now(), start);
    EXPECT_EQ(Kestrion::Clock::NowSeconds(), at("2024-03-05 10:00:00"));
    Kestrion::Clock::SleepFor(pt::minutes(5)); // returns at once and moves the clock
    EXPECT_EQ(Kestrion::Clock::Now(), start + pt::minutes(5));
    Kestrion::Clock::Advance(pt::seconds(1));
    EXPECT_EQ(Kestrion::Clock::Now(), start + pt::minutes(5) + pt::seconds(1));
    Kestrion::Clock::SleepUntil(start + pt::hours(1));
    EXPECT_EQ(Kestrion::Clock::Now(), start + pt::hours(1));

    std::vector<pt::time_duration> sleeps;
    Kestrion::Clock::SetSleepHook([&sleeps](const pt::time_duration& d) { sleeps.push_back(d); });
    Kestrion::Clock::SleepFor(pt::seconds(3));
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], pt::seconds(3));
    EXPECT_EQ(Kestrion::Clock::Now(), start + pt::hours(1));

    Kestrion::Clock::Reset();
    EXPECT_FALSE(Kestrion::Clock::IsFake());
    pt::ptime real = pt::microsec_clock::universal_time();
    EXPECT_LT((Kestrion::Clock::Now() - real).total_seconds(), 5);
    auto before = std::chrono::steady_clock::now();
    Kestrion::Clock::SleepFor(pt::milliseconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}
