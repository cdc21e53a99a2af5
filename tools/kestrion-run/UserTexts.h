// The texts the run host shows a person for a failed sign-in or start-up, a refused start of tracking and a stop
// of tracking.
#pragma once
#include "model/NotificationSource.h"
#include "tracker/Backend.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

// A length of time as HH:MM:SS (a special one as 00:00:00), and a UTC time as the local clock's HH:MM:SS.
std::string durationText(const boost::posix_time::time_duration& value);
std::string localClockText(const boost::posix_time::ptime& utc);

// The cause of a failure as a person can act on it: the service's message for the user, else the HTTP status
// with the service's error text, else the transport's message, looking through the causes the error carries.
std::string errorText(const std::exception& error);

// Why the start of tracking was refused, from the refusal's reason.
std::string refusalText(Kestrion::NotificationSource reason);

// Why a tracking stopped, from the stop's source, with the source's name.
std::string stopText(Kestrion::NotificationSource source);

// What the disk of the data folder does to the run, when its last write failed or (given the data folder) it has
// no room left: which folder, full or failing. Empty while the disk takes writes.
std::string diskText(const std::string& dataFolder = std::string());
// Said once when the disk starts refusing writes while the agent runs: the folder, the cause, what is kept in
// memory and what happens at the exit.
std::string diskTroubleText(const std::string& dataFolder);
// Said at the start when no room is kept on the disk for the save of a stop: the folder that lacks it, the reason,
// and what a stop on a full disk then means.
std::string unprotectedStopText(const std::string& folder, const std::error_code& reason);
// What the last save at the exit could not put on disk: the stop of the tracking, with the time up to which the
// next start counts the tracking, and the records only memory held, by kind; empty when nothing is missing.
std::string unsavedAtExitText(const Kestrion::Backend::UnsavedData& unsaved);

// The line of a stop of tracking: how long the tracking ran, and how far the wall clock went ahead of it (the
// machine asleep or the clock set forward) or was set back meanwhile, when that comes to a second or more.
std::string stoppingText(const boost::posix_time::time_duration& ran, const boost::posix_time::time_duration& moved,
                         const std::string& project);

// One discard of tracked time as it is announced: its length and its reason, in the catalogue's words where it has
// them ("00:19:59 removed from the project as idle time (IDLE)").
std::string discardText(const boost::posix_time::time_duration& discarded, Kestrion::NotificationSource reason);

// The kinds of records (queue names) that the state kept for the last run and that were found damaged and dropped;
// empty when none.
std::string droppedRecordsText(const std::vector<std::string>& kinds);

// A failure before the agent runs (its data folder, its settings) as the file and the system's reason.
std::string startupErrorText(const std::exception& error);
