// Time utilities: RFC 3339 text, local-time conversion and calendar rounding. Times are UTC unless named local.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <string>

namespace Utility {

// "%Y-%m-%dT%H:%M:%S.%fZ" with the fraction flag (six digits), else "%Y-%m-%dT%H:%M:%SZ".
std::string FormatRFC3339(const boost::posix_time::ptime& time, bool withFraction);
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]" and returns the UTC time; a numeric offset is
// applied. Text that does not read, or names a day that does not exist, gives not-a-date-time and a log line.
boost::posix_time::ptime ParseRFC3339(const std::string& text);
// The time at the dotted key; a missing key, an empty value or "null" gives not-a-date-time.
boost::posix_time::ptime GetRFC3339(const boost::property_tree::ptree& tree, const std::string& key);
// Formats with a Boost.DateTime time facet ("%s" is seconds with six fraction digits);
// not-a-date-time gives "<not-a-valid-date-time>".
std::string FormatTime(const boost::posix_time::ptime& time, const std::string& format);

// Local time minus UTC now, in whole seconds.
boost::posix_time::time_duration UtcOffset();
// Through the C runtime's local-time conversion, the fraction kept. A special value gives not-a-date-time;
// a time before 1970 throws std::out_of_range; a failing conversion throws std::runtime_error.
boost::posix_time::ptime UtcToLocal(const boost::posix_time::ptime& utc);
// Local to UTC, corrected for daylight saving (the current offset, then one hour either way).
boost::posix_time::ptime LocalToUtc(const boost::posix_time::ptime& local);
// The UTC time of the local midnight that begins the time's local day.
boost::posix_time::ptime StartOfLocalDay(const boost::posix_time::ptime& utc);
// Rounds down to a multiple of the interval's whole minutes within the hour (the fraction of the second
// stays). Throws std::invalid_argument for intervals under 60 seconds.
boost::posix_time::ptime FloorToInterval(const boost::posix_time::ptime& time, int intervalSeconds);
// Time until the next multiple of the interval counted from the time's midnight (a whole interval when on a
// boundary). Throws std::invalid_argument for intervals that are not positive.
boost::posix_time::time_duration TimeToNextBoundary(int intervalSeconds, const boost::posix_time::ptime& time);
boost::posix_time::ptime NextBoundary(int intervalSeconds, const boost::posix_time::ptime& time);
// The C runtime's name of the standard time zone.
std::string TimeZoneName();

} // namespace Utility
