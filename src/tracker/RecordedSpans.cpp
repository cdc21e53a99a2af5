#include "tracker/RecordedSpans.h"

#include "tracker/StateText.h"

#include <algorithm>
#include <iterator>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

using state_text::readPass;
using state_text::readTime;
using state_text::timeText;
using state_text::TimeLength;

std::vector<RecordedSpans::Span> RecordedSpans::open(const ptime& from, const ptime& to) const
{
    std::vector<Span> parts;
    if (from.is_special() || to.is_special()) return parts;
    ptime at = !floor_.is_special() && from < floor_ ? floor_ : from;
    auto next = spans_.upper_bound(at);
    if (next != spans_.begin()) at = std::max(at, std::prev(next)->second.to);
    while (at < to) {
        const ptime partEnd = next == spans_.end() ? to : std::min(to, next->first);
        if (at < partEnd) parts.emplace_back(at, partEnd);
        if (next == spans_.end()) break;
        at = std::max(at, next->second.to);
        ++next;
    }
    return parts;
}

time_duration RecordedSpans::beforeFloor(const ptime& from, const ptime& to) const
{
    if (from.is_special() || to.is_special() || floor_.is_special() || from >= floor_) return seconds(0);
    const ptime end = std::min(to, floor_);
    return end > from ? end - from : seconds(0);
}

RecordedSpans::Entered RecordedSpans::enter(const ptime& from, const ptime& to, Pass pass)
{
    Entered entered{{}, {}, seconds(0)};
    if (from.is_special() || to.is_special()) return entered;
    entered.beforeFloor = beforeFloor(from, to);
    const ptime a = !floor_.is_special() && from < floor_ ? floor_ : from;
    if (to <= a) return entered;
    entered.free = open(a, to);
    // The spans that overlap or touch [a, to): those of the pass join it, the others keep what lies outside it.
    auto it = spans_.upper_bound(a);
    // One span may begin at `a` and the one before it end there.
    while (it != spans_.begin() && std::prev(it)->second.to >= a) --it;
    ptime joinedFrom = a, joinedTo = to;
    std::vector<std::pair<ptime, Held>> kept;
    while (it != spans_.end() && it->first <= to) {
        const ptime spanFrom = it->first;
        const Held held = it->second;
        it = spans_.erase(it);
        if (held.pass == pass) {
            joinedFrom = std::min(joinedFrom, spanFrom);
            joinedTo = std::max(joinedTo, held.to);
            continue;
        }
        const ptime overlapFrom = std::max(spanFrom, a), overlapTo = std::min(held.to, to);
        if (overlapFrom < overlapTo) entered.relived.emplace_back(overlapFrom, overlapTo);
        if (spanFrom < a) kept.emplace_back(spanFrom, Held{std::min(held.to, a), held.pass});
        if (held.to > to) kept.emplace_back(std::max(spanFrom, to), Held{held.to, held.pass});
    }
    for (auto& [spanFrom, held] : kept) spans_.emplace(spanFrom, held);
    spans_.emplace(joinedFrom, Held{joinedTo, pass});
    foldPastBound();
    return entered;
}

std::vector<RecordedSpans::Span> RecordedSpans::fill(const ptime& from, const ptime& to, Pass pass)
{
    const std::vector<Span> parts = open(from, to);
    for (const auto& [partFrom, partTo] : parts) enter(partFrom, partTo, pass);
    return parts;
}

void RecordedSpans::foldPastBound()
{
    while (spans_.size() > MaxSpans) {
        floor_ = spans_.begin()->second.to;
        spans_.erase(spans_.begin());
    }
}

void RecordedSpans::raiseFloor(const ptime& t)
{
    if (t.is_special() || (!floor_.is_special() && t <= floor_)) return;
    floor_ = t;
    while (!spans_.empty() && spans_.begin()->first < t) {
        const Held held = spans_.begin()->second;
        spans_.erase(spans_.begin());
        if (held.to > t) {
            // The seconds from the floor on stay a span of their own, apart from the floor by none.
            spans_.emplace(t, held);
            break;
        }
    }
}

ptime RecordedSpans::end() const
{
    if (spans_.empty()) return floor_;
    const ptime last = std::prev(spans_.end())->second.to;
    return floor_.is_special() || last > floor_ ? last : floor_;
}

ptime RecordedSpans::endOf(Pass pass) const
{
    ptime last;
    for (const auto& [from, held] : spans_)
        if (held.pass == pass && (last.is_special() || held.to > last)) last = held.to;
    return last;
}

std::string RecordedSpans::text() const
{
    std::string text = floor_.is_special() ? "-" : timeText(floor_);
    for (const auto& [from, held] : spans_) {
        text += " " + timeText(from) + "/" + timeText(held.to);
        if (held.pass != 0) text += "@" + std::to_string(held.pass);
    }
    return text;
}

std::optional<RecordedSpans> RecordedSpans::parse(const std::string& text, std::string& error)
{
    if (text.size() > MaxTextLength) {
        error = "it is " + std::to_string(text.size()) + " characters long, more than " + std::to_string(MaxTextLength);
        return std::nullopt;
    }
    std::vector<std::string> items;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t blank = std::min(text.find(' ', at), text.size());
        items.push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    if (items.size() > MaxSpans + 1) {
        error = "it holds " + std::to_string(items.size() - 1) + " spans, more than " + std::to_string(MaxSpans);
        return std::nullopt;
    }
    RecordedSpans spans;
    if (items.front() != "-") {
        spans.floor_ = readTime(items.front());
        if (spans.floor_.is_special()) {
            error = "its floor \"" + items.front() + "\" is not a time";
            return std::nullopt;
        }
    }
    ptime previousEnd = spans.floor_;
    Pass previousPass = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::string& item = items[i];
        const std::size_t slash = item.find('/');
        const std::size_t at = item.find('@');
        const std::string times = item.substr(0, at);
        const ptime from = slash == std::string::npos ? ptime() : readTime(times.substr(0, slash));
        const ptime to = slash == std::string::npos || slash > times.size() ? ptime() : readTime(times.substr(slash + 1));
        if (from.is_special() || to.is_special()) {
            error = "span " + std::to_string(i) + " \"" + item.substr(0, 2 * TimeLength + 1) + "\" is not two times";
            return std::nullopt;
        }
        Pass pass = 0;
        if (at != std::string::npos && !readPass(item.substr(at + 1), pass)) {
            error = "span " + std::to_string(i) + " names no pass: \"" + item.substr(at, MaxPassDigits + 2) + "\"";
            return std::nullopt;
        }
        if (to <= from) {
            error = "span " + std::to_string(i) + " ends before it begins";
            return std::nullopt;
        }
        // The first may begin at the floor; later ones begin after a gap, or at the end of one of another pass.
        const bool apart = i == 1 ? from >= previousEnd : from > previousEnd || (from == previousEnd && pass != previousPass);
        if (!previousEnd.is_special() && !apart) {
            error = "span " + std::to_string(i) + " does not begin after the " + (i == 1 ? "floor" : "span before it");
            return std::nullopt;
        }
        spans.spans_.emplace(from, Held{to, pass});
        previousEnd = to;
        previousPass = pass;
    }
    return spans;
}

} // namespace Kestrion
