// Serialization of times, durations and dates in the record archives: Boost.Serialization's own date-time
// support, so a ptime is stored as "ptime_date" ("date": eight ISO basic digits or the special value's name)
// and, when not special, "ptime_time_duration" ("is_special", hours, minutes, seconds, fractional seconds in
// the duration's resolution). Include it in every header whose record serializes a time.
//
// The property-tree archives store times as text of their own and never reach these functions.
#pragma once
#include <boost/date_time/gregorian/greg_serialize.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
