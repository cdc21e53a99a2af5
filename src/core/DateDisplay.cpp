#include "core/DateDisplay.h"

#include "core/RankedMutex.h"
#include "core/Clock.h"
#include "core/TimeUtil.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

namespace TimeFormat {

namespace {

struct Patterns {
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::DatePatterns};
    std::string date;
    std::string shortDate;
    std::string time;
    std::string timeWithSeconds;
    std::string timeZoneName;
};

Patterns& patterns()
{
    static Patterns state;
    return state;
}

std::atomic<int> defaultDurationStyle{2};

struct Unit {
    int64_t limit; // exclusive, seconds
    int64_t divisor;
    const char* longOne;
    const char* longMany;
    const char* shortOne;
    const char* shortMany;
};

const Unit kUnits[] = {
    {60, 1, "%lld second", "%lld seconds", "%lld sec", "%lld secs"},
    {3600, 60, "%lld minute", "%lld minutes", "%lld min", "%lld mins"},
    {86400, 3600, "%lld hour", "%lld hours", "%lld hr", "%lld hrs"},
    {INT64_MAX, 86400, "%lld day", "%lld days", "%lld day", "%lld days"},
};

void replaceFirst(std::string& text, const std::string& token, const std::string& replacement)
{
    boost::algorithm::replace_first(text, token, replacement);
}

// Style 5 or 6: one unit.
int formatOneUnit(char* buffer, std::size_t size, int64_t seconds, bool shortWords)
{
    const Unit* unit = &kUnits[0];
    for (const Unit& row : kUnits) {
        unit = &row;
        if (row.limit > seconds) {
            break;
        }
    }
    const long long quotient = seconds / unit->divisor;
    const char* format =
        quotient == 1 ? (shortWords ? unit->shortOne : unit->longOne) : (shortWords ? unit->shortMany : unit->longMany);
    return std::snprintf(buffer, size, format, quotient);
}

int formatUnitList(char* buffer, std::size_t size, int64_t seconds)
{
    if (size > 0) {
        buffer[0] = '\0';
    }
    int written = 0;
    int64_t rest = seconds;
    for (int row = 3; row >= 0; --row) {
        const Unit& unit = kUnits[row];
        if (rest < unit.divisor || (row == 0 && seconds >= 60)) {
            continue;
        }
        char part[64];
        const int partLength = formatOneUnit(part, sizeof part, rest - rest % unit.divisor, false);
        const char* separator = written > 0 ? ", " : "";
        const std::size_t room = size > static_cast<std::size_t>(written) ? size - written : 0;
        const int n = std::snprintf(room > 0 ? buffer + written : nullptr, room, "%s%s", separator, part);
        if (n < 0) {
            return written;
        }
        if (static_cast<std::size_t>(n) >= room) {
            // Cut: the separator only where it fits, and the caller learns the full length of this part.
            if (room > 0) {
                buffer[size - 1] = '\0';
            }
            return written + static_cast<int>(std::char_traits<char>::length(separator)) + partLength;
        }
        written += n;
        rest %= unit.divisor;
    }
    return written;
}

std::string ensure(std::string Patterns::*member, void (*init)())
{
    Patterns& p = patterns();
    {
        Kestrion::LockGuard lock(p.mutex);
        if (!(p.*member).empty()) {
            return p.*member;
        }
    }
    init();
    Kestrion::LockGuard lock(p.mutex);
    return p.*member;
}

} // namespace

const boost::posix_time::ptime& ProbeTime()
{
    static const boost::posix_time::ptime probe = Utility::ParseRFC3339("3333-11-22T22:11:33");
    return probe;
}

std::string FormatWithLocale(const boost::posix_time::ptime& time, const std::string& pattern,
                             const std::locale& locale)
{
    std::ostringstream stream;
    stream.imbue(std::locale(locale, new boost::posix_time::time_facet(pattern.c_str())));
    stream << time;
    return stream.str();
}

bool PatternFromProbe(const std::string& sample, std::string& pattern)
{
    const std::size_t year4 = sample.find("3333");
    const std::size_t year = sample.find("33");
    const std::size_t month = sample.find("11");
    const std::size_t day = sample.find("22");
    const std::string y = year4 != std::string::npos ? "%Y" : "%y";
    if (year == std::string::npos || month == std::string::npos || day == std::string::npos) {
        return false;
    }
    if (day < month && month < year) {
        pattern = "%d/%m/" + y;
    } else if (month < day && day < year) {
        pattern = "%m/%d/" + y;
    } else if (year < month && month < day) {
        pattern = y + "/%m/%d";
    } else if (year < day && day < month) {
        pattern = y + "/%d/%m";
    } else {
        pattern.clear();
    }
    return true;
}

bool PatternFromSample(const std::string& sample, std::string& pattern)
{
    std::string copy = sample;
    replaceFirst(copy, "3333", "%Y");
    replaceFirst(copy, "33", "%y");
    replaceFirst(copy, "11", "%m");
    replaceFirst(copy, "22", "%d");
    if (std::count(copy.begin(), copy.end(), '%') != 3) {
        return PatternFromProbe(sample, pattern);
    }
    std::size_t start = 0;
    while (start <= copy.size()) {
        const std::size_t end = std::min(copy.find('%', start), copy.size());
        if (end - start > 2) {
            return PatternFromProbe(sample, pattern);
        }
        start = end + 1;
    }
    pattern = copy;
    return true;
}

void SetShortDatePattern(const std::string& datePattern)
{
    std::string result = datePattern;
    std::size_t year = datePattern.find("%Y");
    if (year == std::string::npos) {
        year = datePattern.find("%y");
    }
    const std::size_t month = datePattern.find("%m");
    const std::size_t day = datePattern.find("%d");
    if (year != std::string::npos && month != std::string::npos && day != std::string::npos) {
        if (year < month && year < day) {
            result.erase(year, std::min(month, day) - year);
        } else if (year > month && year > day) {
            const std::size_t from = std::max(month, day) + 2;
            result.erase(from, year + 2 - from);
        }
    }
    Kestrion::LockGuard lock(patterns().mutex);
    patterns().shortDate = result;
}

namespace {
void storeDatePattern(const std::string& pattern)
{
    {
        Kestrion::LockGuard lock(patterns().mutex);
        patterns().date = pattern;
    }
    SetShortDatePattern(pattern);
}
} // namespace

void InitDatePatterns(const std::locale& locale)
{
    const std::string sample = FormatWithLocale(ProbeTime(), "%x", locale);
    std::string pattern;
    if (!PatternFromSample(sample, pattern)) {
        switch (std::use_facet<std::time_get<char>>(locale).date_order()) {
        case std::time_base::dmy: pattern = "%d/%m/%y"; break;
        case std::time_base::ymd: pattern = "%y/%m/%d"; break;
        case std::time_base::ydm: pattern = "%y/%d/%m"; break;
        default: pattern = "%m/%d/%y"; break;
        }
        if (sample.find("3333") != std::string::npos) {
            replaceFirst(pattern, "%y", "%Y");
        }
    }
    storeDatePattern(pattern);
}

void InitDatePatternsFromSample(const std::string& sample)
{
    std::string pattern;
    if (!PatternFromSample(sample, pattern)) {
        pattern = "%m/%d/%y";
    }
    storeDatePattern(pattern);
}

bool HasLowerCaseMeridiem()
{
    static const bool lower = [] {
        const std::string text = Utility::FormatTime(ProbeTime(), "%P");
        return !text.empty() && text != "P" && text != "%P";
    }();
    return lower;
}

void InitTimePatterns(const std::string& sample)
{
    std::string time = "%H:%M";
    std::string withSeconds = "%H:%M:%S";
    if (sample.find("10") != std::string::npos) {
        const bool lower = HasLowerCaseMeridiem();
        time = lower ? "%I:%M %P" : "%I:%M %p";
        withSeconds = lower ? "%I:%M:%S %P" : "%I:%M:%S %p";
    }
    Kestrion::LockGuard lock(patterns().mutex);
    patterns().time = time;
    patterns().timeWithSeconds = withSeconds;
}

void InitTimePatternsForLocale(const std::locale& locale)
{
    InitTimePatterns(FormatWithLocale(ProbeTime(), "%X", locale));
}

void InitDefaultDatePatterns() { InitDatePatterns(std::locale::classic()); }

void InitDefaultTimePatterns() { InitTimePatternsForLocale(std::locale::classic()); }

std::string DatePattern() { return ensure(&Patterns::date, &InitDefaultDatePatterns); }
std::string ShortDatePattern() { return ensure(&Patterns::shortDate, &InitDefaultDatePatterns); }
std::string TimePattern() { return ensure(&Patterns::time, &InitDefaultTimePatterns); }
std::string TimeWithSecondsPattern() { return ensure(&Patterns::timeWithSeconds, &InitDefaultTimePatterns); }

void ExpandRelativeDay(const boost::posix_time::ptime& time, std::string& pattern)
{
    const bool plain = pattern.find("%rx") != std::string::npos;
    const bool lower = pattern.find("%rlx") != std::string::npos;
    if (!plain && !lower) {
        return;
    }
    const boost::gregorian::date today = Utility::UtcToLocal(Kestrion::Clock::Now()).date();
    const long d = static_cast<long>(today.day_number()) - static_cast<long>(time.date().day_number());
    std::string word;
    if (d == 1) {
        word = "Yesterday";
    } else if (d == 0) {
        word = "Today";
    } else if (d == -1) {
        word = "Tomorrow";
    } else if (d < 0) {
        word = "%x";
    } else if (d < 6) {
        word = "%a";
    } else if (d < 240) {
        word = "%b %d";
    } else {
        word = "%x";
    }
    replaceFirst(pattern, "%rx", word);
    if (lower) {
        std::string lowered = word;
        const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
        ctype.tolower(lowered.data(), lowered.data() + lowered.size());
        replaceFirst(pattern, "%rlx", lowered);
    }
}

std::string ExpandPattern(const boost::posix_time::ptime& time, const std::string& pattern)
{
    std::string result = pattern;
    ExpandRelativeDay(time, result);
    if (result.find("%sx") != std::string::npos) {
        replaceFirst(result, "%sx", ShortDatePattern());
    }
    if (result.find("%x") != std::string::npos) {
        replaceFirst(result, "%x", DatePattern());
    }
    if (result.find("%sX") != std::string::npos) {
        replaceFirst(result, "%sX", TimeWithSecondsPattern());
    }
    if (result.find("%aX") != std::string::npos) {
        const bool seconds = !time.is_special() && time.time_of_day().seconds() != 0;
        replaceFirst(result, "%aX", seconds ? TimeWithSecondsPattern() : TimePattern());
    }
    if (result.find("%X") != std::string::npos) {
        replaceFirst(result, "%X", TimePattern());
    }
    return result;
}

std::string Format(const boost::posix_time::ptime& time, const std::string& pattern)
{
    return Utility::FormatTime(time, ExpandPattern(time, pattern));
}

std::string FormatDate(const boost::posix_time::ptime& time) { return Utility::FormatTime(time, DatePattern()); }

std::string FormatShortTime(const boost::posix_time::ptime& time) { return Utility::FormatTime(time, TimePattern()); }

std::size_t FormatStrftime(char* buffer, std::size_t size, const boost::posix_time::ptime& time,
                           const std::string& pattern)
{
    if (buffer == nullptr || size == 0 || time.is_special()) {
        return 0;
    }
    const std::tm tm = boost::posix_time::to_tm(time);
    return std::strftime(buffer, size, ExpandPattern(time, pattern).c_str(), &tm);
}

std::string TimeZoneName()
{
    Kestrion::LockGuard lock(patterns().mutex);
    return patterns().timeZoneName.empty() ? "unknown" : patterns().timeZoneName;
}

void SetTimeZoneName(const std::string& name)
{
    Kestrion::LockGuard lock(patterns().mutex);
    patterns().timeZoneName = name;
}

namespace {

// The text of a duration of zero or more seconds.
int formatMagnitude(char* buffer, std::size_t size, int64_t seconds, int style, bool zeroAsDash)
{
    if (zeroAsDash && seconds == 0) {
        const char* dash = style == 1    ? "-"
            : (style == 5 || style == 7) ? "0 seconds"
            : style == 6                 ? "0 secs"
                                         : "--:--";
        return std::snprintf(buffer, size, "%s", dash);
    }
    const long long whole = seconds;
    switch (style) {
    case 1: return std::snprintf(buffer, size, "%1.2f", static_cast<double>(seconds) / 3600.0);
    case 2: {
        // Rounded to the nearest minute; the largest durations are not rounded up past the range.
        const long long rounded = whole > INT64_MAX - 30 ? whole : whole + 30;
        return std::snprintf(buffer, size, "%lld:%02lld", rounded / 3600, rounded % 3600 / 60);
    }
    case 3: return std::snprintf(buffer, size, "%lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60, whole % 60);
    case 5: return formatOneUnit(buffer, size, seconds, false);
    case 6: return formatOneUnit(buffer, size, seconds, true);
    case 7: return formatUnitList(buffer, size, seconds);
    default: return std::snprintf(buffer, size, "?:?");
    }
}

} // namespace

int FormatSeconds(char* buffer, std::size_t size, int64_t seconds, int style, bool zeroAsDash)
{
    if (style == 0) {
        style = defaultDurationStyle.load();
    }
    // A negative duration is its magnitude after one minus sign.
    const bool negative = seconds < 0;
    const int64_t magnitude = !negative ? seconds : seconds == INT64_MIN ? INT64_MAX : -seconds;
    // Resolved after the default, so a default of 4 works for style 0 too.
    if (style == 4) {
        style = magnitude % 60 != 0 ? 3 : 2;
    }
    if (!negative) {
        return formatMagnitude(buffer, size, magnitude, style, zeroAsDash);
    }
    if (size > 0) {
        buffer[0] = '-';
        buffer[size > 1 ? 1 : 0] = '\0';
    }
    return 1 + formatMagnitude(size > 1 ? buffer + 1 : nullptr, size > 1 ? size - 1 : 0, magnitude, style, false);
}

std::string FormatSecondsText(int64_t seconds, int style, bool zeroAsDash)
{
    char buffer[256] = {};
    FormatSeconds(buffer, sizeof buffer, seconds, style, zeroAsDash);
    return buffer;
}

std::string FormatDurationText(const boost::posix_time::time_duration& duration, int style, bool zeroAsDash)
{
    return FormatSecondsText(duration.total_seconds(), style, zeroAsDash);
}

int FormatDurationInto(char* buffer, std::size_t size, const boost::posix_time::time_duration& duration, int style,
                       bool zeroAsDash)
{
    return FormatSeconds(buffer, size, duration.total_seconds(), style, zeroAsDash);
}

void SetDefaultDurationStyle(int style)
{
    if (style != 0) {
        defaultDurationStyle.store(style);
    }
}

int DefaultDurationStyle() { return defaultDurationStyle.load(); }

} // namespace TimeFormat
