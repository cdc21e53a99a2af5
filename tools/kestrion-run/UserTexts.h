// The texts the run host shows a person for a failed sign-in or start-up, a refused start of tracking and a stop
// of tracking.
#pragma once
#include "model/NotificationSource.h"

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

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
// What the last save at the exit could not put on disk; empty when nothing is missing.
std::string unsavedAtExitText(bool stateUnsaved, uint64_t records);

// A failure before the agent runs (its data folder, its settings) as the file and the system's reason.
std::string startupErrorText(const std::exception& error);
