// Dates, clock times and durations as the user sees them. The date order and the 12/24-hour clock are found by
// formatting a fixed probe time (3333-11-22 22:11:33) in a locale and seeing where its parts land; the system
// runs in the "C" locale, which gives "%m/%d/%y", "%m/%d", "%H:%M" and "%H:%M:%S".
//
// Own pattern tokens (expanded by Format): "%rx" / "%rlx" relative day ("Yesterday", "Today", "Tomorrow", a
// weekday, "%b %d" or the date; "%rlx" in lower case), "%sx" short date, "%x" date, "%sX" time with seconds,
// "%aX" time with seconds only when they are not 0, "%X" time without seconds.
//
// Duration styles: 0 the default style (2 unless set), 1 decimal hours "1.50", 2 "1:05" (rounded to the
// minute), 3 "1:05:07", 4 style 3 when there are seconds else 2, 5 one unit in words "1 hour", 6 short words
// "2 hrs", 7 a list "1 hour, 5 minutes"; any other gives "?:?".
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

namespace TimeFormat {

std::string Format(const boost::posix_time::ptime& time, const std::string& pattern);
std::string ExpandPattern(const boost::posix_time::ptime& time, const std::string& pattern);
std::string FormatDate(const boost::posix_time::ptime& time);
std::string FormatShortTime(const boost::posix_time::ptime& time);
// The expanded pattern through strftime; returns its count (0 when it does not fit).
std::size_t FormatStrftime(char* buffer, std::size_t size, const boost::posix_time::ptime& time,
                           const std::string& pattern);
std::string FormatWithLocale(const boost::posix_time::ptime& time, const std::string& pattern,
                             const std::locale& locale);

std::string DatePattern();
std::string ShortDatePattern();
std::string TimePattern();
std::string TimeWithSecondsPattern();

void InitDatePatterns(const std::locale& locale);
void InitDatePatternsFromSample(const std::string& formattedProbeDate);
void InitTimePatternsForLocale(const std::locale& locale);
void InitTimePatterns(const std::string& formattedProbeTime);
void InitDefaultDatePatterns();
void InitDefaultTimePatterns();
bool PatternFromSample(const std::string& formattedProbeDate, std::string& pattern);
bool PatternFromProbe(const std::string& formattedProbeDate, std::string& pattern);
void SetShortDatePattern(const std::string& datePattern);
bool HasLowerCaseMeridiem();
void ExpandRelativeDay(const boost::posix_time::ptime& time, std::string& pattern);
const boost::posix_time::ptime& ProbeTime();

std::string TimeZoneName(); // "unknown" when none was set
void SetTimeZoneName(const std::string& name);

// Writes like snprintf (cut to size - 1, always terminated) and returns the length of the whole text.
// A negative duration prints as "-" and the text of its magnitude.
int FormatSeconds(char* buffer, std::size_t size, int64_t seconds, int style, bool zeroAsDash);
std::string FormatSecondsText(int64_t seconds, int style, bool zeroAsDash);
std::string FormatDurationText(const boost::posix_time::time_duration& duration, int style, bool zeroAsDash);
int FormatDurationInto(char* buffer, std::size_t size, const boost::posix_time::time_duration& duration, int style,
                       bool zeroAsDash);
// 0 is ignored.
void SetDefaultDurationStyle(int style);
int DefaultDurationStyle();

} // namespace TimeFormat
