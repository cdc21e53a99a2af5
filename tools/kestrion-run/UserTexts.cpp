#include "UserTexts.h"

#include "RuntimeFolder.h"

#include "core/Exception.h"
#include "core/Language/Catalogue.h"
#include "core/FileIO.h"
#include "platform/DataFolderLock.h"
#include "storage/Storage.h"

#include <boost/core/demangle.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/property_tree/detail/file_parser_error.hpp>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <typeinfo>
#include <utility>

#include <sys/statvfs.h>

namespace {

// A service's error text on one line, at most this long (another service may answer with a whole page).
constexpr std::size_t kTextLimit = 200;

std::string oneLine(const std::string& text)
{
    std::string line;
    for (const char c : text.substr(0, kTextLimit)) line += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return text.size() > kTextLimit ? line + "..." : line;
}

template <class Tag>
std::string tagText(const std::exception& error)
{
    const auto* value = boost::get_error_info<Tag>(error);
    return value == nullptr ? std::string() : oneLine(*value);
}

constexpr const char* kUnreached = "the service cannot be reached: ";
constexpr const char* kUnanswered = "the service did not answer: ";

// The transport's text ("error: <curl's text> detailed error: <its buffer>") as its most telling part.
std::string curlText(const std::exception& error)
{
    std::string text = tagText<Exception::tag_curl_error_message>(error);
    if (text.rfind("error: ", 0) == 0) text = text.substr(7);
    const std::string marker = " detailed error: ";
    if (const size_t at = text.find(marker); at != std::string::npos)
        text = at + marker.size() < text.size() ? text.substr(at + marker.size()) : text.substr(0, at);
    return text;
}

// The text of the error's own tags; empty when they say nothing.
std::string ownText(const std::exception& error)
{
    if (std::string text = tagText<Exception::tag_user_error_message>(error); !text.empty()) return text;
    if (const unsigned* status = boost::get_error_info<Exception::tag_http_result_code>(error)) {
        const std::string message = tagText<Exception::tag_http_error_message>(error);
        return "the service answered HTTP " + std::to_string(*status) + (message.empty() ? "" : " (" + message + ")");
    }
    if (std::string text = curlText(error); !text.empty())
        return (dynamic_cast<const Exception::NoAnswerError*>(&error) != nullptr ? kUnanswered : kUnreached) + text;
    if (std::string text = tagText<Exception::tag_what_message>(error); !text.empty())
        return dynamic_cast<const Exception::BadResponseError*>(&error) != nullptr
            ? "the service's answer could not be read: " + text
            : text;
    return "";
}

template <class Cause>
bool nestedIs(const std::exception& error)
{
    const boost::exception_ptr* nested = boost::get_error_info<Exception::tag_nested_exception>(error);
    if (nested == nullptr || !*nested) return false;
    try {
        boost::rethrow_exception(*nested);
    } catch (const Cause&) {
        return true;
    } catch (...) {
    }
    return false;
}

std::string causeText(const std::exception& error, int depth)
{
    const boost::exception_ptr* nested = boost::get_error_info<Exception::tag_nested_exception>(error);
    if (nested == nullptr || !*nested || depth > 4) return "";
    try {
        boost::rethrow_exception(*nested);
    } catch (const std::exception& cause) {
        const std::string own = ownText(cause);
        const std::string further = causeText(cause, depth + 1);
        return own.empty() ? further : further.empty() ? own : own + "; " + further;
    } catch (...) {
    }
    return "";
}

// The helper's segment that could not be made, naming the runtime folder and why.
std::string segmentText(const std::exception& error)
{
    if (dynamic_cast<const boost::interprocess::interprocess_exception*>(&error) == nullptr) return "";
    return runtimeObjectRefusal("the helper's segment KestrionHelper", error.what());
}

} // namespace

std::string diskText(const std::string& dataFolder)
{
    const std::optional<Kestrion::Storage::WriteFailure> failure = Kestrion::Storage::LastWriteFailure();
    if (!failure) {
        // Before anything fails to save: a disk with no room left refuses the next save.
        struct statvfs space {};
        if (dataFolder.empty() || ::statvfs(dataFolder.c_str(), &space) != 0 || space.f_bavail != 0) return "";
        return "the disk of the data folder " + dataFolder + " is full (" +
            std::make_error_code(std::errc::no_space_on_device).message() + ")";
    }
    const bool full = failure->error == std::errc::no_space_on_device || failure->error == std::errc::file_too_large;
    return "the disk of the data folder " + failure->folder + (full ? " is full" : " is failing") + " (" +
        failure->error.message() + ")";
}

std::string diskTroubleText(const std::string& dataFolder)
{
    const std::string disk = diskText(dataFolder);
    if (disk.empty()) return "";
    return disk +
        ": tracking goes on; the time tracked, the records and the tracking's state that cannot be saved are kept in "
        "memory and saved as soon as the disk takes them; uploads go on while the disk takes their removals; what is "
        "still not saved at the exit is lost";
}

std::string unprotectedStopText(const std::string& folder, const std::error_code& reason)
{
    return "the disk of the data folder " + folder + " has no room kept for the save of a stop of tracking (" +
        reason.message() + "): a stop while the disk is full may not be saved, and the next start then counts the "
                           "tracking only up to its last save";
}

std::string durationText(const boost::posix_time::time_duration& value)
{
    if (value.is_special()) return "00:00:00";
    const long seconds = value.total_seconds();
    char text[32];
    std::snprintf(text, sizeof text, "%s%02ld:%02ld:%02ld", seconds < 0 ? "-" : "", std::labs(seconds) / 3600,
                  std::labs(seconds) / 60 % 60, std::labs(seconds) % 60);
    return text;
}

std::string localClockText(const boost::posix_time::ptime& utc)
{
    if (utc.is_special()) return "--:--:--";
    const boost::posix_time::ptime local =
        boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(utc);
    return boost::posix_time::to_simple_string(local.time_of_day()).substr(0, 8);
}

namespace {

// What the records of the queue are, in words, for a count of them.
std::string recordsNoun(const std::string& queue, uint64_t count)
{
    static const std::map<std::string, std::pair<const char*, const char*>> words = {
        {"ActivityData", {"activity block", "activity blocks"}},
        {"ApplicationData", {"application summary", "application summaries"}},
        {"UrlData", {"URL summary", "URL summaries"}},
        {"ScreenData", {"screenshot", "screenshots"}},
        {"FullScreenData", {"full picture of a screenshot", "full pictures of screenshots"}},
        {"TrackingStateData", {"report of a start or stop of tracking", "reports of starts and stops of tracking"}},
        {"NoteData", {"note", "notes"}},
        {"TaskNoteData", {"task note", "task notes"}},
        {"TaskComplete", {"task completion", "task completions"}},
        {"TaskDelete", {"task deletion", "task deletions"}},
        {"LocationData", {"location sample", "location samples"}},
        {"LocationFeatureState", {"location settings report", "location settings reports"}},
    };
    const auto found = words.find(queue);
    if (found == words.end()) return queue + (count == 1 ? " record" : " records");
    return count == 1 ? found->second.first : found->second.second;
}

std::string recordsText(const std::string& queue, uint64_t count)
{
    return std::to_string(count) + " " + recordsNoun(queue, count);
}

} // namespace

std::string unsavedAtExitText(const Kestrion::Backend::UnsavedData& unsaved)
{
    std::string lost;
    for (const auto& [queue, count] : unsaved.lost)
        if (count > 0) lost += (lost.empty() ? "" : ", ") + recordsText(queue, count);
    if (!unsaved.state && lost.empty()) return "";
    const std::string disk = diskText();
    std::string text = "not saved at the exit" + (disk.empty() ? std::string() : " (" + disk + ")") + ": ";
    if (unsaved.state) {
        // The next start finds the tracking open from its last save and counts what the disk holds of it.
        text += unsaved.trackedOnDiskUntil.is_special()
            ? "the stop of the tracking (the next start counts the tracking only up to its last save)"
            : "the stop of the tracking (the next start counts the tracking up to " +
                localClockText(unsaved.trackedOnDiskUntil) + ", where its blocks on disk end)";
    }
    if (!lost.empty()) {
        text += (unsaved.state ? "; lost: " : "lost: ") + lost;
        if (unsaved.countedSeconds > 0)
            text += " (the next start announces the " +
                durationText(boost::posix_time::seconds(static_cast<long>(unsaved.countedSeconds))) +
                " of tracked time of the lost activity blocks as not delivered)";
    }
    return text;
}

std::string stoppingText(const boost::posix_time::time_duration& ran, const boost::posix_time::time_duration& moved,
                         const std::string& project)
{
    const long seconds = moved.is_special() ? 0 : std::lround(moved.total_microseconds() / 1e6);
    std::string line = "stopping: tracked " + durationText(ran) + " on \"" + project + "\"";
    const std::string length = durationText(boost::posix_time::seconds(std::labs(seconds)));
    // The steady clock stands still while the machine sleeps: a sleep and a step forward look the same here.
    if (seconds > 0)
        line += " (the wall clock went " + length +
            " further meanwhile: the machine asleep or the clock set forward)";
    else if (seconds < 0)
        line += " (the clock was set back " + length + " meanwhile)";
    return line;
}

std::string discardText(const boost::posix_time::time_duration& discarded, Kestrion::NotificationSource reason)
{
    using Kestrion::NotificationSource;
    const std::string length = durationText(discarded);
    std::string text;
    switch (reason) {
    case NotificationSource::IDLE: text = Language::RemovedAsIdleTime.str(length); break;
    case NotificationSource::LIMIT: text = Language::RemovedForLimit.str(length); break;
    case NotificationSource::SHUTDOWN:
        text = length +
            " of tracked time of the last run not delivered: only memory held its blocks when that run "
            "ended, and its saved state had no room for them";
        break;
    default: text = length + " of tracked time discarded"; break;
    }
    return text + " (" + Kestrion::to_string(reason) + ")";
}

std::string droppedRecordsText(const std::vector<std::string>& kinds)
{
    std::string named;
    for (const std::string& kind : kinds) named += (named.empty() ? "" : ", ") + recordsNoun(kind, 2);
    if (named.empty()) return "";
    return "the copies of " + named +
        " that the last run's saved state kept are damaged and were dropped: those records are lost (see the log)";
}

std::string errorText(const std::exception& error)
{
    // A folder of the data folder that could not be made or flushed: the folder and the system's reason.
    if (const auto* folder = dynamic_cast<const boost::filesystem::filesystem_error*>(&error))
        return Kestrion::File::FolderErrorText(*folder);
    if (dynamic_cast<const Exception::ProfileInUseError*>(&error) != nullptr) {
        const std::string* folder = boost::get_error_info<boost::errinfo_file_name>(error);
        return "the profile " + (folder ? *folder + " " : std::string()) + "is open in another process";
    }
    if (const auto* unsaved = dynamic_cast<const Exception::StorageNotSavedError*>(&error)) {
        const std::string disk = diskText();
        const std::string* file = boost::get_error_info<boost::errinfo_file_name>(*unsaved);
        return "a file of the data folder could not be saved" + (file ? " (" + *file + ")" : std::string()) +
            (disk.empty() ? std::string() : ": " + disk);
    }
    std::string own = ownText(error);
    const std::string cause = causeText(error, 0);
    if (dynamic_cast<const Kestrion::ClientInvalid*>(&error) != nullptr)
        own = "the service does not accept this client";
    else if (dynamic_cast<const Kestrion::AccountNotConfirmed*>(&error) != nullptr)
        own = "the account is not confirmed yet";
    // A network error that carries its cause: the cause says what happened (an answer, or why none came); so
    // does an answer that could not be read behind a refusal.
    const bool refusal = dynamic_cast<const Kestrion::ClientInvalid*>(&error) != nullptr;
    if (!cause.empty() && (dynamic_cast<const Exception::NetworkError*>(&error) != nullptr ||
                           (refusal && nestedIs<Exception::BadResponseError>(error))))
        return cause;
    // An error about an address it read names that address before its cause.
    if (!cause.empty() && !own.empty())
        if (const std::string* url = boost::get_error_info<Exception::tag_http_request_url>(error))
            own += " from " + oneLine(*url);
    if (!cause.empty()) return own.empty() ? cause : own + " (" + cause + ")";
    if (!own.empty()) return own;
    // An error that says nothing of itself while the disk refuses writes is most likely that refusal.
    if (const std::string disk = diskText(); !disk.empty()) return disk;
    return boost::core::demangle(typeid(error).name());
}

std::string refusalText(Kestrion::NotificationSource reason)
{
    using Kestrion::NotificationSource;
    std::string text;
    switch (reason) {
    case NotificationSource::PROJECT_CONFIGURATION_SCREENSHOT:
        text = "the project takes screenshots and the screenshot consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_INPUT:
        text = "the project records keyboard and mouse activity and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_APPLICATION:
        text = "the project records applications and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_URL:
        text = "the project records URLs and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_LOCATION:
        text = "the project records locations and that consent is not given";
        break;
    case NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP:
        text = "the project starts and stops automatically and that consent is not given";
        break;
    case NotificationSource::LIMIT: text = "the project's time limit is reached"; break;
    case NotificationSource::PROJECT_CONFIGURATION_SITE: text = "the project is tracked on its sites only"; break;
    case NotificationSource::PROJECT_CONFIGURATION: text = "the project is tracked on a task only"; break;
    case NotificationSource::PROJECT_CONFIGURATION_CLIENT:
        text = "the project cannot be tracked from this client";
        break;
    case NotificationSource::TIMESHEET: text = "the project's timesheet is locked"; break;
    case NotificationSource::SLAVE: text = "tracking runs on another client"; break;
    default: text = "the tracker refused it"; break;
    }
    return text + " (" + Kestrion::to_string(reason) + ")";
}

std::string stopText(Kestrion::NotificationSource source)
{
    using Kestrion::NotificationSource;
    std::string text;
    switch (source) {
    case NotificationSource::SHUTDOWN:
        text = "the tracking session failed or the agent shut down (see the log)";
        break;
    case NotificationSource::IDLE:
    case NotificationSource::IDLE_DETECTED: text = "no activity for the idle time"; break;
    case NotificationSource::NETWORK: text = "the service could not be reached"; break;
    case NotificationSource::AUTHENTICATION: text = "the service refused the sign-in"; break;
    case NotificationSource::LOGOUT: text = "the user was signed out"; break;
    case NotificationSource::CONFIGURATION: text = "the project is no longer available"; break;
    case NotificationSource::AUTO_START_STOP: text = "the automatic start and stop ended it"; break;
    case NotificationSource::SITE: text = "the project's site was left"; break;
    case NotificationSource::SLAVE: text = "the tracking of another client of this user ended it"; break;
    case NotificationSource::BREAK_ABANDONED: text = "a break was abandoned"; break;
    default: return refusalText(source);
    }
    return text + " (" + Kestrion::to_string(source) + ")";
}

std::string startupErrorText(const std::exception& error)
{
    if (const auto* json = dynamic_cast<const boost::property_tree::file_parser_error*>(&error))
        return json->filename() + ": " + json->message();
    if (dynamic_cast<const Kestrion::DataFolderInUseError*>(&error) != nullptr) return error.what();
    if (const std::string segment = segmentText(error); !segment.empty()) return segment;
    return errorText(error);
}
