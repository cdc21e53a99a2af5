// The one clock of the system: "now" (UTC, microseconds), the steady clock beside it, and sleeps. Tests can set
// "now"; while it is set, sleeps advance it at once instead of waiting, unless a sleep hook is installed.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>

#include <functional>

namespace Kestrion::Clock {

// The current UTC time with microsecond resolution.
boost::posix_time::ptime Now();
// The current UTC time in whole seconds.
boost::posix_time::ptime NowSeconds();
// The steady clock: how long the machine has run since an origin of its own. Neither a clock set nor a suspend
// moves it (CLOCK_MONOTONIC; on Windows the interrupt time without the sleep, QueryUnbiasedInterruptTime).
boost::posix_time::time_duration Steady();
// Sleeps for the duration (an interruption point of Boost.Thread when the clock is real).
void SleepFor(const boost::posix_time::time_duration& duration);
// Sleeps until the UTC time.
void SleepUntil(const boost::posix_time::ptime& time);

// Test control.
// Fixes "now" at the time; it only moves by Advance, SetNow or a sleep. While it is fixed, the steady clock moves by
// Advance and by the sleeps that move "now" (time passing), never by SetNow (a clock set, or a suspend).
void SetNow(const boost::posix_time::ptime& time);
void Advance(const boost::posix_time::time_duration& duration);
// Installs a function that every sleep calls in place of waiting (null removes it).
void SetSleepHook(std::function<void(const boost::posix_time::time_duration&)> hook);
bool IsFake();
// A fixed clock without a sleep hook: every sleep moves it by its length at once, and no time passes by itself.
bool SleepsMoveTheClock();
// Back to the real clock, without hook.
void Reset();

} // namespace Kestrion::Clock
