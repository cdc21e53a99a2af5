// The records a queue's file lacks (its tail: the newest, whose saves failed), carried by every save of the state,
// so that a crash or a stop on a full disk loses none the state took, and the next start loads them.
//
// "queue_tails.<queue>" in the state: "after", the digest of the queue file's content they follow (empty for no
// file); "removed", the records taken off the front of those the file and its tail hold, from that content on;
// "from", the place of the first carried record among them; "records", the archive of the carried ones; and, for
// tracked time, "untold": the tracked seconds of those after them that the room left no place for, each, which
// the next start announces discarded unless their removal was logged. The queue's removal log counts in the same
// places, so a start drops what either says was removed.
#include "core/Log.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/StorageFiles_implementation.h"
#include "storage/StorageIO.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>
#include <vector>

namespace Kestrion {
namespace {

namespace pt = boost::property_tree;

constexpr const char* kTails = "queue_tails";
// The largest counts a saved tail entry may name.
constexpr std::size_t kMaxPlace = 1u << 30;
constexpr std::size_t kMaxUntold = 1u << 20;

// The tracked seconds of tracked-time records that a tail entry counts instead of carrying.
template <class T>
constexpr bool counts = std::is_same_v<T, ActivityData>;

template <class T>
unsigned trackedOf(const T& record)
{
    if constexpr (counts<T>)
        return record.reading.tracked;
    else
        return 0;
}

pt::ptree::path_type keyOf(const std::string& name) { return pt::ptree::path_type(name, '\0'); }

std::optional<std::size_t> readCount(const std::string& text, std::size_t bound)
{
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value > bound) return std::nullopt;
    return value;
}

// "120,300,45": each at most a block's 16-bit count.
std::optional<std::vector<unsigned>> readUntold(const std::string& text)
{
    std::vector<unsigned> seconds;
    if (text.empty()) return seconds;
    if (text.size() > kMaxUntold * 6) return std::nullopt;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::optional<std::size_t> value = readCount(text.substr(at, comma - at), 65535);
        if (!value) return std::nullopt;
        seconds.push_back(static_cast<unsigned>(*value));
        at = comma + 1;
    }
    return seconds;
}

std::string untoldText(const std::vector<unsigned>& seconds, std::size_t from, std::size_t count)
{
    std::string text;
    for (std::size_t i = from; i < from + count; ++i) text += (text.empty() ? "" : ",") + std::to_string(seconds[i]);
    return text;
}

// The largest n in [0, top] for which fits(n) holds (fits shrinking as n grows), or nullopt when none does.
std::optional<std::size_t> largest(std::size_t top, const std::function<bool(std::size_t)>& fits)
{
    if (!fits(0)) return std::nullopt;
    std::size_t low = 0; // fits
    std::size_t high = top + 1; // does not fit, or past the top
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low;
}

} // namespace

Storage::TailPlan Storage::putTails(std::size_t room)
{
    stateTree_.erase(kTails);
    TailPlan plan;
    struct Candidate {
        std::string name;
        pt::ptree skeleton;
        std::size_t tail = 0;
        std::function<std::string(std::size_t)> records; // the archive of the tail's oldest n records
        std::vector<unsigned> seconds; // of each tail record, where they are counted
        std::string after;
        bool counted = false;
    };
    std::vector<Candidate> candidates;
    const auto consider = [&](auto& queue) {
        using T = typename std::decay_t<decltype(queue)>::value_type;
        if constexpr (!std::is_same_v<T, TrackingFeatureState>) { // sent fresh after each sign-in, never loaded
            const std::string name = IO<T>::Name();
            const auto adds = unsavedAdds_.find(name);
            const std::size_t tail = adds == unsavedAdds_.end() ? 0 : std::min(adds->second.size(), queue.size());
            const auto missedFound = missedMarks_.find(name);
            const std::size_t missed = missedFound == missedMarks_.end() ? 0 : missedFound->second;
            QueueRemovalLog& log = removalLog<T>();
            const std::size_t removed = log.removed() + missed;
            // Also without a tail while the log counts more removals than the file holds records (those of a tail
            // sent since): a load would not believe the log without the entry.
            const auto inFile = fileRecords_.find(name);
            const bool pastFile = inFile != fileRecords_.end() && removed > inFile->second;
            // Places count from the content the log names; the file must hold it, and the log count from there.
            if ((tail == 0 && missed == 0 && !pastFile) || !fileKnown<T>() || !log.Aligned()) return;
            Candidate c;
            c.name = name;
            c.tail = tail;
            c.after = log.digest();
            c.counted = counts<T>;
            c.skeleton.put("after", c.after);
            c.skeleton.put("removed", std::to_string(removed));
            c.skeleton.put("from", std::to_string(removed + (queue.size() - tail)));
            const auto first = std::prev(queue.end(), static_cast<std::ptrdiff_t>(tail));
            c.records = [first](std::size_t n) {
                const std::list<T> carried(first, std::next(first, static_cast<std::ptrdiff_t>(n)));
                std::ostringstream text;
                IO<T>::Write(carried, text);
                return std::move(text).str();
            };
            for (auto it = first; it != queue.end(); ++it) c.seconds.push_back(trackedOf(*it));
            candidates.push_back(std::move(c));
        }
    };
    // Tracked time first when the room is short, then the rest in the order of the queues.
    consider(pending<ActivityData>());
    consider(pending<ApplicationData>());
    consider(pending<UrlData>());
    std::apply(
        [&](auto&... queue) {
            const auto rest = [&](auto& one) {
                using T = typename std::decay_t<decltype(one)>::value_type;
                if constexpr (!std::is_same_v<T, ActivityData> && !std::is_same_v<T, ApplicationData> &&
                              !std::is_same_v<T, UrlData>)
                    consider(one);
            };
            (rest(queue), ...);
        },
        queues_);
    if (candidates.empty()) return plan;

    pt::ptree tails;
    const auto size = [&] {
        stateTree_.put_child(kTails, tails);
        std::ostringstream text;
        IO<pt::ptree>::Write(stateTree_, text);
        stateTree_.erase(kTails);
        return text.str().size();
    };
    for (Candidate& c : candidates) {
        const auto entry = [&](std::size_t carried, std::size_t untold) {
            pt::ptree e = c.skeleton;
            if (carried > 0) e.put("records", c.records(carried));
            if (untold > 0) e.put("untold", untoldText(c.seconds, carried, untold));
            return e;
        };
        const auto fits = [&](std::size_t carried, std::size_t untold) {
            tails.put_child(keyOf(c.name), entry(carried, untold));
            const bool fit = size() <= room;
            tails.erase(c.name);
            return fit;
        };
        std::size_t carried = 0;
        std::size_t untold = 0;
        if (fits(c.tail, 0)) {
            carried = c.tail;
        } else if (c.counted && fits(0, c.tail)) {
            carried = *largest(c.tail, [&](std::size_t n) { return fits(n, c.tail - n); });
            untold = c.tail - carried;
        } else {
            const auto fitting = c.counted ? largest(c.tail, [&](std::size_t n) { return fits(0, n); })
                                           : largest(c.tail, [&](std::size_t n) { return fits(n, 0); });
            if (!fitting) {
                LOG_ERROR("No room in the state for the records " << c.name << " could not save");
                continue;
            }
            (c.counted ? untold : carried) = *fitting;
        }
        if (carried + untold < c.tail)
            LOG_ERROR("The state has room for " << carried + untold << " of the " << c.tail << " records " << c.name
                                                << " could not save");
        tails.put_child(keyOf(c.name), entry(carried, untold));
        plan[c.name] = TailOnDisk{carried, untold, c.after, carried + untold > 0};
    }
    if (!tails.empty()) stateTree_.put_child(kTails, tails);
    return plan;
}

template <class T>
void Storage::takeTail(std::size_t inFile)
{
    const std::string name = IO<T>::Name();
    std::list<T>& queue = pending<T>();
    QueueRemovalLog& log = removalLog<T>();
    // The entry applies to the content it follows, whole, or not at all.
    std::optional<std::size_t> removed, from;
    std::list<T> carried;
    std::vector<unsigned> untold;
    bool applies = false;
    const auto tails = stateTree_.get_child_optional(keyOf(kTails));
    if (const auto entry = tails ? tails->get_child_optional(keyOf(name)) : boost::none) {
        if (entry->get<std::string>("after", "\n") == log.digest()) {
            removed = readCount(entry->get<std::string>("removed", ""), kMaxPlace);
            from = readCount(entry->get<std::string>("from", ""), kMaxPlace);
            const std::optional<std::vector<unsigned>> seconds = readUntold(entry->get<std::string>("untold", ""));
            bool readable = true;
            if (const std::string records = entry->get<std::string>("records", ""); !records.empty()) {
                try {
                    std::istringstream text(records);
                    IO<T>::Read(carried, text);
                } catch (const std::exception& e) {
                    LOG_ERROR_EX(e, "The records the state kept of " << name << " are not readable");
                    readable = false;
                }
            }
            applies = readable && removed && from && seconds && *from >= inFile && *removed <= kMaxPlace;
            if (applies) untold = *seconds;
            if (!applies) {
                LOG_ERROR("Ignored what the state kept of " << name << ": damaged");
                carried.clear();
                droppedTails_.push_back(name);
            }
        }
    }
    fileRecords_[name] = inFile;
    const std::size_t total = applies ? *from + carried.size() + untold.size() : inFile;
    const std::size_t logged = log.Recover(total);
    const std::size_t taken = applies ? std::max(logged, *removed) : logged;
    for (std::size_t n = std::min(taken, inFile); n > 0; --n) queue.pop_front();
    if (!applies) return;

    std::size_t skip = taken > *from ? taken - *from : 0;
    std::size_t kept = 0;
    for (T& record : carried) {
        if (skip > 0) {
            --skip;
            continue;
        }
        queue.push_back(std::move(record));
        ++kept;
    }
    long undelivered = 0;
    for (std::size_t i = 0; i < untold.size(); ++i)
        if (*from + carried.size() + i >= taken) undelivered += untold[i];
    if (kept > 0) {
        unsavedAdds_[name] = std::deque<std::uint64_t>(kept, 0);
        markUnsaved(name);
        LOG_INFO("Took " << kept << " records of " << name << " that only the state kept");
    }
    tailsOnDisk_[name] = TailOnDisk{kept, 0, log.digest(), !carried.empty() || !untold.empty()};
    if (taken > logged) {
        // The state counted removals the log lacks: the file is written whole before the next one is logged.
        missedMarks_[name] = taken - logged;
        unsavedRemovals_.insert(name);
        markUnsaved(name);
    }
    if (undelivered > 0) {
        // Announced once the profile is open (InternalInitialize).
        LOG_ERROR(undelivered << " s of tracked time that only memory held when the last run ended were not "
                                 "delivered (the state had no room for their records)");
        undeliveredAtOpen_ += undelivered;
        tailsUnsaved_ = true; // the state's next save no longer counts them
    }
}

std::vector<std::string> Storage::DroppedTails()
{
    LockGuard lock(mutex_);
    return droppedTails_;
}

#define KESTRION_TAIL(T) template void Storage::takeTail<T>(std::size_t);
KESTRION_TAIL(ActivityData)
KESTRION_TAIL(ApplicationData)
KESTRION_TAIL(UrlData)
KESTRION_TAIL(TaskNoteData)
KESTRION_TAIL(NoteData)
KESTRION_TAIL(ScreenData)
KESTRION_TAIL(FullScreenData)
KESTRION_TAIL(TaskComplete)
KESTRION_TAIL(TaskDelete)
KESTRION_TAIL(LocationData)
KESTRION_TAIL(LocationFeatureState)
KESTRION_TAIL(TrackingStateData)
KESTRION_TAIL(TrackingFeatureState)
#undef KESTRION_TAIL

} // namespace Kestrion
