#include "core/TimeUtil.h"

#include "core/Clock.h"
#include "core/Log.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace Utility {
namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

std::string FormatRFC3339(const pt::ptime& time, bool withFraction)
{
    return FormatTime(time, withFraction ? "%Y-%m-%dT%H:%M:%S.%fZ" : "%Y-%m-%dT%H:%M:%SZ");
}

namespace {

pt::ptime parseFailure(const std::string& text, const char* reason = nullptr)
{
    if (reason)
        LOG_DEBUG("Failed to parse RFC Date : " << text << " (" << reason << ")");
    else
        LOG_DEBUG("Failed to parse RFC Date : " << text);
    return pt::ptime(boost::date_time::not_a_date_time);
}

bool readDigits(const std::string& text, size_t& pos, size_t count, int& value)
{
    value = 0;
    for (size_t i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

} // namespace

pt::ptime ParseRFC3339(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    int fields = std::sscanf(text.c_str(), "%04d-%02d-%02dT%02d:%02d:%02d%n", &year, &month, &day, &hour, &minute,
                             &second, &consumed);
    if (fields < 6) return parseFailure(text);

    // The fraction: a decimal fraction of the second, read to microseconds (further digits are dropped).
    size_t pos = static_cast<size_t>(consumed);
    long microseconds = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        long scale = 100000;
        size_t digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            if (scale > 0) {
                microseconds += (text[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
            ++digits;
        }
        if (digits == 0) return parseFailure(text, "empty fraction");
    }

    // The zone: "Z", a numeric offset, or nothing (taken as UTC); nothing may follow it.
    pt::time_duration offset(0, 0, 0);
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        bool negative = text[pos] == '-';
        ++pos;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, pos, 2, offsetHours)) return parseFailure(text, "bad offset");
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (pos < text.size() && !readDigits(text, pos, 2, offsetMinutes)) return parseFailure(text, "bad offset");
        if (offsetHours > 23 || offsetMinutes > 59) return parseFailure(text, "bad offset");
        offset = pt::hours(offsetHours) + pt::minutes(offsetMinutes);
        if (negative) offset = -offset;
    } else if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    }
    // Anything left is a zone or text that was not understood: taking the time as UTC would be a silent error.
    if (pos != text.size()) return parseFailure(text, "unexpected text after the time");

    if (year == 0 && month == 0 && day == 0) {
        year = 1970;
        month = 1;
        day = 1;
    }
    try {
        gr::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                      static_cast<unsigned short>(day));
        pt::time_duration timeOfDay =
            pt::hours(hour) + pt::minutes(minute) + pt::seconds(second) + pt::microseconds(microseconds);
        pt::ptime result = pt::ptime(date, timeOfDay) - offset;
        // Carried-over fields or the offset may leave the calendar (before 1400, after 9999): reading the
        // date checks it here rather than when the time is first formatted.
        (void)result.date().year_month_day();
        return result;
    } catch (const std::out_of_range& e) {
        LOG_DEBUG("Failed to parse RFC Date : " << text << " (" << e.what() << ")");
        return pt::ptime(boost::date_time::not_a_date_time);
    }
}

pt::ptime GetRFC3339(const boost::property_tree::ptree& tree, const std::string& key)
{
    std::string value = tree.get<std::string>(key, std::string());
    if (value.empty() || value == "null") return pt::ptime(boost::date_time::not_a_date_time);
    return ParseRFC3339(value);
}

std::string FormatTime(const pt::ptime& time, const std::string& format)
{
    if (time.is_not_a_date_time()) return "<not-a-valid-date-time>";
    std::ostringstream stream;
    stream.imbue(std::locale(stream.getloc(), new pt::time_facet(format.c_str())));
    stream << time;
    return stream.str();
}

pt::time_duration UtcOffset()
{
    pt::ptime now = Kestrion::Clock::NowSeconds();
    return UtcToLocal(now) - now;
}

pt::ptime UtcToLocal(const pt::ptime& utc)
{
    if (utc.is_special()) return pt::ptime(boost::date_time::not_a_date_time);
    static const pt::ptime epoch(gr::date(1970, 1, 1));
    if (utc < epoch) throw std::out_of_range("UtcToLocal: time before 1970");
    pt::time_duration sinceEpoch = utc - epoch;
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch.total_seconds());
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) throw std::runtime_error("UtcToLocal: local-time conversion failed");
    pt::time_duration fraction = sinceEpoch - pt::seconds(sinceEpoch.total_seconds());
    return pt::ptime(gr::date(static_cast<unsigned short>(local.tm_year + 1900),
                              static_cast<unsigned short>(local.tm_mon + 1),
                              static_cast<unsigned short>(local.tm_mday)),
                     pt::hours(local.tm_hour) + pt::minutes(local.tm_min) + pt::seconds(local.tm_sec) + fraction);
}

namespace {

pt::ptime localToUtcTries(const pt::ptime& local)
{
    for (int shift : {0, 1, -1}) {
        pt::ptime candidate = local - UtcOffset() + pt::hours(shift);
        if (UtcToLocal(candidate) == local) return candidate;
    }
    return local - UtcOffset();
}

} // namespace

pt::ptime LocalToUtc(const pt::ptime& local)
{
    if (local.is_special()) return pt::ptime(boost::date_time::not_a_date_time);
    return localToUtcTries(local);
}

pt::ptime StartOfLocalDay(const pt::ptime& utc)
{
    pt::ptime local = UtcToLocal(utc);
    if (local.is_special()) return local;
    return localToUtcTries(pt::ptime(local.date()));
}

pt::ptime FloorToInterval(const pt::ptime& time, int intervalSeconds)
{
    if (intervalSeconds < 60) throw std::invalid_argument("FloorToInterval: interval under 60 seconds");
    if (time.is_special()) return time;
    long m = intervalSeconds / 60;
    pt::time_duration timeOfDay = time.time_of_day();
    long minute = timeOfDay.minutes();
    long floor = minute / m * m;
    return time - pt::minutes(minute - floor) - pt::seconds(timeOfDay.seconds());
}

pt::time_duration TimeToNextBoundary(int intervalSeconds, const pt::ptime& time)
{
    if (intervalSeconds <= 0) throw std::invalid_argument("TimeToNextBoundary: interval not positive");
    if (time.is_special()) return pt::seconds(intervalSeconds);
    long long n = time.time_of_day().total_seconds();
    long long b = n / intervalSeconds * intervalSeconds;
    return pt::seconds(static_cast<long>(intervalSeconds + b - n));
}

pt::ptime NextBoundary(int intervalSeconds, const pt::ptime& time)
{
    return time + TimeToNextBoundary(intervalSeconds, time);
}

std::string TimeZoneName()
{
    ::tzset();
    return ::tzname[0] ? ::tzname[0] : "";
}

} // namespace Utility
