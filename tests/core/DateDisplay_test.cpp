#include "core/Clock.h"
#include "core/DateDisplay.h"
#include "common/TempDir.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

class DateDisplayTest : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override
    {
        Kestrion::Clock::Reset();
        TimeFormat::SetDefaultDurationStyle(2);
    }
    testing_support::ScopedEnv tz_{"TZ", "UTC"};
};

} // namespace

TEST_F(DateDisplayTest, CLocalePatternsAndExpansion)
{
    EXPECT_EQ(TimeFormat::DatePattern(), "%m/%d/%y");
    EXPECT_EQ(TimeFormat::ShortDatePattern(), "%m/%d");
    EXPECT_EQ(TimeFormat::TimePattern(), "%H:%M");
    EXPECT_EQ(TimeFormat::TimeWithSecondsPattern(), "%H:%M:%S");

    struct Case {
        const char* time;
        const char* pattern;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"2021-03-04 05:06:07", "%x %X", "03/04/21 05:06"},
             {"2021-03-04 05:06:00", "%aX", "05:06"},
             {"2021-03-04 05:06:07", "%aX", "05:06:07"},
             {"2021-03-04 05:06:07", "%sx %sX", "03/04 05:06:07"},
         }) {
        EXPECT_EQ(TimeFormat::Format(time_from_string(c.time), c.pattern), c.expected) << c.pattern;
    }
}

TEST_F(DateDisplayTest, RelativeDays)
{
    Kestrion::Clock::SetNow(time_from_string("2024-05-20 12:00:00")); // a Monday
    struct Case {
        const char* time;
        const char* pattern;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"2024-05-20 08:00:00", "%rx", "Today"},
             {"2024-05-19 08:00:00", "%rx %X", "Yesterday 08:00"},
             {"2024-05-21 08:00:00", "%rlx", "tomorrow"},
             {"2024-05-22 08:00:00", "%rx", "05/22/24"},
             {"2024-05-18 08:00:00", "%rx", "Sat"},
             {"2024-05-10 08:00:00", "%rx", "May 10"},
             {"2023-07-25 08:00:00", "%rx", "07/25/23"}, // 300 days ago
         }) {
        EXPECT_EQ(TimeFormat::Format(time_from_string(c.time), c.pattern), c.expected) << c.time;
    }
}

TEST_F(DateDisplayTest, DurationStylesTable)
{
    struct Case {
        int64_t seconds;
        int style;
        bool dash;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, 2, true, "--:--"},
             {0, 1, true, "-"},
             {0, 5, true, "0 seconds"},
             {0, 6, true, "0 secs"},
             {0, 7, false, ""},
             {89, 2, false, "0:01"},
             {90, 2, false, "0:02"},
             {3725, 3, false, "1:02:05"},
             {5400, 1, false, "1.50"},
             {1, 5, false, "1 second"},
             {119, 5, false, "1 minute"},
             {7200, 6, false, "2 hrs"},
             {172800, 5, false, "2 days"},
             {3600, 4, false, "1:00"},
             {3601, 4, false, "1:00:01"},
             {9, 9, false, "?:?"},
             {3725, 7, false, "1 hour, 2 minutes"},
             {90061, 7, false, "1 day, 1 hour, 1 minute"},
             {45, 7, false, "45 seconds"},
             {3725, 0, false, "1:02"},
             // Beyond 32 bits, and negative durations: one sign, then the magnitude.
             {2147483648, 2, false, "596523:14"},
             {2147483648, 3, false, "596523:14:08"},
             {2147483648, 5, false, "24855 days"},
             {INT64_MAX, 2, false, "2562047788015215:30"},
             {-90, 2, true, "-0:02"},
             {-90, 3, false, "-0:01:30"},
             {-5400, 1, false, "-1.50"},
             {-3600, 5, false, "-1 hour"},
             {-3725, 7, false, "-1 hour, 2 minutes"},
             {-61, 4, false, "-0:01:01"},
         }) {
        EXPECT_EQ(TimeFormat::FormatSecondsText(c.seconds, c.style, c.dash), c.expected)
            << c.seconds << " style " << c.style;
    }
    EXPECT_EQ(TimeFormat::FormatDurationText(boost::posix_time::seconds(3725), 3, false), "1:02:05");
    EXPECT_EQ(TimeFormat::FormatDurationText(boost::posix_time::hours(700000), 2, false), "700000:00");
}

TEST_F(DateDisplayTest, DefaultStyleAndTruncation)
{
    TimeFormat::SetDefaultDurationStyle(0);
    EXPECT_EQ(TimeFormat::DefaultDurationStyle(), 2);
    TimeFormat::SetDefaultDurationStyle(4);
    EXPECT_EQ(TimeFormat::FormatSecondsText(3601, 0, false), "1:00:01") << "a default of 4 is resolved";
    EXPECT_EQ(TimeFormat::FormatSecondsText(3600, 0, false), "1:00");

    char small[8];
    EXPECT_EQ(TimeFormat::FormatSeconds(small, sizeof small, 3725, 3, false), 7);
    EXPECT_STREQ(small, "1:02:05");
    // "1 hour" fits, ", 2 minutes" does not: the length so far plus the full part.
    EXPECT_EQ(TimeFormat::FormatSeconds(small, sizeof small, 3725, 7, false), 6 + 2 + 9);
    EXPECT_EQ(std::string(small).rfind("1 hour", 0), 0u);
    EXPECT_EQ(TimeFormat::FormatSeconds(small, 4, -3725, 3, false), 8); // the sign counts and is cut alike
    EXPECT_STREQ(small, "-1:");
    EXPECT_EQ(TimeFormat::FormatSeconds(small, 1, -3725, 3, false), 8);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(TimeFormat::TimeZoneName(), "unknown");
}

TEST_F(DateDisplayTest, PatternsFromSamples)
{
    struct Case {
        const char* sample;
        const char* pattern;
        const char* shortPattern;
    };
    for (const Case& c : std::vector<Case>{
             {"22.11.3333", "%d.%m.%Y", "%d.%m"},
             {"11/22/33", "%m/%d/%y", "%m/%d"},
             {"3333-11-22", "%Y-%m-%d", "%m-%d"},
             {"Nov 22, 3333", "%m/%d/%y", "%m/%d"}, // no "11" to place: the fallback
         }) {
        TimeFormat::InitDatePatternsFromSample(c.sample);
        EXPECT_EQ(TimeFormat::DatePattern(), c.pattern) << c.sample;
        EXPECT_EQ(TimeFormat::ShortDatePattern(), c.shortPattern) << c.sample;
    }
    std::string pattern;
    EXPECT_TRUE(TimeFormat::PatternFromProbe("22 xx 11 yy 3333", pattern));
    EXPECT_EQ(pattern, "%d/%m/%Y");
    EXPECT_FALSE(TimeFormat::PatternFromProbe("22 33", pattern));
    TimeFormat::InitTimePatterns("10:11:33 PM");
    EXPECT_EQ(TimeFormat::TimePattern().substr(0, 6), "%I:%M ");
    TimeFormat::InitDefaultDatePatterns();
    TimeFormat::InitDefaultTimePatterns();
    EXPECT_EQ(TimeFormat::TimePattern(), "%H:%M");
}
