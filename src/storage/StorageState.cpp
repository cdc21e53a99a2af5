// The key-value state of the open profile, saved as "state.json" at every change.
#include "core/Clock.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace Kestrion {
namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

template <class Number>
std::optional<Number> toNumber(const std::string& text)
{
    const std::string digits = trimmed(text);
    Number value{};
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> convert(const std::string& text);
template <>
std::optional<std::string> convert(const std::string& text)
{
    return text;
}
template <>
std::optional<int> convert(const std::string& text)
{
    return toNumber<int>(text);
}
template <>
std::optional<unsigned int> convert(const std::string& text)
{
    return toNumber<unsigned int>(text);
}
template <>
std::optional<bool> convert(const std::string& text)
{
    if (const auto number = toNumber<int>(text)) {
        if (*number == 0 || *number == 1) return *number == 1;
        return std::nullopt;
    }
    const std::string word = trimmed(text);
    if (word == "true") return true;
    if (word == "false") return false;
    return std::nullopt;
}

std::string format(const std::string& value) { return value; }
std::string format(bool value) { return value ? "true" : "false"; }
std::string format(int value) { return std::to_string(value); }
std::string format(unsigned int value) { return std::to_string(value); }

} // namespace

std::string Storage::GetStateText(const std::string& key, bool& found)
{
    const auto node = stateTree_.get_child_optional(boost::property_tree::ptree::path_type(key, '.'));
    found = static_cast<bool>(node);
    return found ? node->data() : std::string();
}

template <class T>
T Storage::GetState(const std::string& key, const T& defaultValue)
{
    LockGuard lock(mutex_);
    bool found = false;
    const std::string text = GetStateText(key, found);
    if (!found) return defaultValue;
    const std::optional<T> value = convert<T>(text);
    return value ? *value : defaultValue;
}

template <class T>
void Storage::SetState(const std::string& key, const T& value)
{
    LockGuard lock(mutex_);
    boost::property_tree::ptree before = stateTree_;
    stateTree_.put(boost::property_tree::ptree::path_type(key, '.'), format(value));
    TailPlan tails;
    bool replaced = false;
    try {
        if (profileFolder().empty()) {
            SaveTree(stateTree_, "state"); // logs that saving is disabled
        } else {
            tails = putTails(StateReserveBytes);
            RequireSaved(writeState(&replaced), "state");
        }
    } catch (...) {
        // As for a queue: the file may hold the change when only its folder's flush failed.
        if (replaced) noteStateOnDisk(false);
        stateTree_.swap(before);
        markUnsaved("state");
        tailsUncertain_ = tailsUncertain_ || replaced;
        throw;
    }
    unsaved_.erase("state");
    if (!profileFolder().empty()) {
        ++stateSaves_;
        noteStateOnDisk(true);
        tailsOnDisk_ = std::move(tails);
        tailsUnsaved_ = tailsUncertain_ = false;
        if (undeliveredAtOpen_ > 0) undeliveredSaved_ = true;
        keepReserve();
    }
}

bool Storage::SetStateKept(const std::string& key, const std::string& value) { return SetStatesKept({{key, value}}); }

bool Storage::SetStatesKept(const StateValues& values, bool last)
{
    LockGuard lock(mutex_);
    return keepStates(values, last ? Room::Last : Room::None);
}

bool Storage::SetStopStatesKept(const StateValues& values)
{
    LockGuard lock(mutex_);
    return keepStates(values, Room::Stop);
}

bool Storage::SetStatesKeptOf(const StateOf& values)
{
    LockGuard lock(mutex_);
    return keepStates(values(), Room::None);
}

bool Storage::keepStates(const StateValues& values, Room room)
{
    std::string keys;
    for (const auto& [key, value] : values) {
        stateTree_.put(boost::property_tree::ptree::path_type(key, '.'), value);
        keys += (keys.empty() ? "" : ", ") + key;
    }
    if (saveState(room)) return true;
    LOG_ERROR("Unable to save the state (" << keys << "): the values are kept and saved with the next change");
    return false;
}

bool Storage::saveState(Room room, bool changed)
{
    if (profileFolder().empty()) {
        unsaved_.erase("state");
        return true;
    }
    // The tails of the queues whose files lack records go with every save, in the room a save over the reserve has.
    TailPlan tails;
    try {
        tails = putTails(StateReserveBytes);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to put the queues' unsaved records into the state");
    }
    bool saved = false;
    bool overReserve = false;
    bool replaced = false;
    try {
        saved = writeState(&replaced);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to write the state");
    }
    if (!saved && room != Room::None) {
        std::ostringstream text;
        IO<boost::property_tree::ptree>::Write(stateTree_, text);
        Platform& platform = Platform::Instance();
        const std::string name = profileFolder() + "state" + IO<boost::property_tree::ptree>::Extension();
        // Each room takes one save: the stop's first leaves the last save's to the stop's end.
        const char* const reserve = room == Room::Stop ? StopReserveName : StateReserveName;
        const char* const which = room == Room::Stop ? "the reserve of a stop" : "its reserve";
        if (const std::error_code error = File::ReplaceFromReserve(
                platform.GetStoragePath(name), platform.GetStoragePath(profileFolder() + reserve),
                std::move(text).str())) {
            LOG_ERROR("Unable to write the state over " << which << ": " << error.message());
        } else {
            LOG_INFO("The state was written over " << which);
            reserveMissing_ = true;
            reserveError_ = std::make_error_code(std::errc::no_space_on_device);
            saved = overReserve = true;
        }
    }
    if (!saved) {
        if (changed) markUnsaved("state");
        // The file may hold the save when only its folder's flush failed: its tails are then not known.
        tailsUncertain_ = tailsUncertain_ || replaced;
        if (replaced) noteStateOnDisk(false);
        return false;
    }
    unsaved_.erase("state");
    ++stateSaves_;
    noteStateOnDisk(true);
    tailsOnDisk_ = std::move(tails);
    tailsUnsaved_ = tailsUncertain_ = false;
    if (undeliveredAtOpen_ > 0) undeliveredSaved_ = true;
    if (!overReserve) keepReserve();
    return true;
}

bool Storage::writeState(bool* replaced)
{
    std::ostringstream text;
    IO<boost::property_tree::ptree>::Write(stateTree_, text);
    return WriteText(profileFolder() + "state" + IO<boost::property_tree::ptree>::Extension(), std::move(text).str(),
                     replaced);
}

Storage::Trace Storage::traceOf(const boost::property_tree::ptree& tree)
{
    return {tree.get<std::string>(TraceSinceKey, ""), tree.get<std::string>(TraceStopKey, ""), {}};
}

void Storage::noteStateOnDisk(bool only)
{
    Trace trace = traceOf(stateTree_);
    if (!trace.stop.empty()) trace.stopAt = Utility::ParseRFC3339(trace.stop);
    if (only)
        tracesOnDisk_.clear();
    else if (std::find(tracesOnDisk_.begin(), tracesOnDisk_.end(), trace) != tracesOnDisk_.end())
        return;
    tracesOnDisk_.push_back(std::move(trace));
}

void Storage::keepReserve()
{
    Platform& platform = Platform::Instance();
    std::error_code error;
    for (const char* name : {StateReserveName, StopReserveName}) {
        const std::error_code made =
            File::CreateReserve(platform.GetStoragePath(profileFolder() + name), StateReserveBytes);
        if (!error) error = made;
    }
    if (error && !reserveMissing_)
        LOG_ERROR("Unable to keep room for the last save of the state: " << error.message());
    else if (!error && reserveMissing_)
        LOG_INFO("The room for the last save of the state is kept again");
    reserveMissing_ = static_cast<bool>(error);
    reserveError_ = error;
}

std::error_code Storage::StateReserveMissing()
{
    LockGuard lock(mutex_);
    if (profileFolder().empty()) return {};
    return reserveError_;
}

template bool Storage::GetState<bool>(const std::string&, const bool&);
template int Storage::GetState<int>(const std::string&, const int&);
template unsigned int Storage::GetState<unsigned int>(const std::string&, const unsigned int&);
template std::string Storage::GetState<std::string>(const std::string&, const std::string&);
template void Storage::SetState<bool>(const std::string&, const bool&);
template void Storage::SetState<int>(const std::string&, const int&);
template void Storage::SetState<unsigned int>(const std::string&, const unsigned int&);
template void Storage::SetState<std::string>(const std::string&, const std::string&);

void Storage::SetStateTime(const std::string& key, const boost::posix_time::ptime& time)
{
    SetState<std::string>(key, time.is_special() ? std::string() : Utility::FormatRFC3339(time, false));
}

boost::posix_time::ptime Storage::GetStateTime(const std::string& key, const boost::posix_time::ptime& defaultValue)
{
    const std::string text = GetState<std::string>(key, std::string());
    if (text.empty()) return defaultValue;
    try {
        const boost::posix_time::ptime time = Utility::ParseRFC3339(text);
        return time.is_special() ? defaultValue : time;
    } catch (const std::exception& e) {
        // Text in the right pattern naming a date that does not exist: the file was damaged.
        LOG_ERROR_EX(e, "Unreadable time under the state key " << key);
        return defaultValue;
    }
}

void Storage::UpdateLastUpdate() { SetState<unsigned int>("last-update", SecondsSince2000(Clock::NowSeconds())); }

void Storage::SetLastCommand(const std::string& etag) { SetState<std::string>("last_command", etag); }

bool Storage::GetLastCommand(std::string& etag)
{
    etag = GetState<std::string>("last_command", std::string());
    return !etag.empty();
}

void Storage::SetPrimaryDevice(bool primary) { SetState<bool>("is_primary_device", primary); }

void Storage::IsPrimaryDevice(bool& primary) { primary = GetState<bool>("is_primary_device", false); }

} // namespace Kestrion
