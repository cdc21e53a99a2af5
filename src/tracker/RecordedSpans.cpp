#include "tracker/RecordedSpans.h"

#include "core/TimeUtil.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

constexpr std::size_t TimeLength = 20; // "2026-03-02T10:00:00Z"

// A time of the text form: exactly "YYYY-MM-DDTHH:MM:SSZ" naming a real second; not-a-date-time otherwise.
ptime readTime(const std::string& text)
{
    if (text.size() != TimeLength || text.back() != 'Z') return ptime();
    for (std::size_t i = 0; i + 1 < TimeLength; ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        const char expected = i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '-';
        if (separator ? text[i] != expected : !std::isdigit(static_cast<unsigned char>(text[i]))) return ptime();
    }
    return Utility::ParseRFC3339(text);
}

std::string timeText(const ptime& t) { return Utility::FormatRFC3339(t, false); }

} // namespace

std::vector<RecordedSpans::Span> RecordedSpans::open(const ptime& from, const ptime& to) const
{
    std::vector<Span> parts;
    if (from.is_special() || to.is_special()) return parts;
    ptime at = !floor_.is_special() && from < floor_ ? floor_ : from;
    auto next = spans_.upper_bound(at);
    if (next != spans_.begin()) at = std::max(at, std::prev(next)->second);
    while (at < to) {
        const ptime partEnd = next == spans_.end() ? to : std::min(to, next->first);
        if (at < partEnd) parts.emplace_back(at, partEnd);
        if (next == spans_.end()) break;
        at = std::max(at, next->second);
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

void RecordedSpans::enter(const ptime& from, const ptime& to)
{
    if (from.is_special() || to.is_special()) return;
    ptime spanFrom = !floor_.is_special() && from < floor_ ? floor_ : from, spanTo = to;
    if (spanTo <= spanFrom) return;
    auto next = spans_.lower_bound(spanFrom);
    if (next != spans_.begin() && std::prev(next)->second >= spanFrom) --next;
    while (next != spans_.end() && next->first <= spanTo) {
        spanFrom = std::min(spanFrom, next->first);
        spanTo = std::max(spanTo, next->second);
        next = spans_.erase(next);
    }
    spans_.emplace(spanFrom, spanTo);
    while (spans_.size() > MaxSpans) {
        floor_ = spans_.begin()->second;
        spans_.erase(spans_.begin());
    }
}

void RecordedSpans::raiseFloor(const ptime& t)
{
    if (t.is_special() || (!floor_.is_special() && t <= floor_)) return;
    floor_ = t;
    while (!spans_.empty() && spans_.begin()->first < t) {
        const ptime spanEnd = spans_.begin()->second;
        spans_.erase(spans_.begin());
        if (spanEnd > t) {
            // The seconds from the floor on stay a span of their own, apart from the floor by none.
            spans_.emplace(t, spanEnd);
            break;
        }
    }
}

ptime RecordedSpans::end() const
{
    if (spans_.empty()) return floor_;
    const ptime last = std::prev(spans_.end())->second;
    return floor_.is_special() || last > floor_ ? last : floor_;
}

std::string RecordedSpans::text() const
{
    std::string text = floor_.is_special() ? "-" : timeText(floor_);
    for (const auto& [from, to] : spans_) text += " " + timeText(from) + "/" + timeText(to);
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
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::string& item = items[i];
        const std::size_t slash = item.find('/');
        const ptime from = slash == std::string::npos ? ptime() : readTime(item.substr(0, slash));
        const ptime to = slash == std::string::npos ? ptime() : readTime(item.substr(slash + 1));
        if (from.is_special() || to.is_special()) {
            error = "span " + std::to_string(i) + " \"" + item.substr(0, 2 * TimeLength + 1) + "\" is not two times";
            return std::nullopt;
        }
        if (to <= from) {
            error = "span " + std::to_string(i) + " ends before it begins";
            return std::nullopt;
        }
        // The first may begin at the floor; later ones begin after a gap, or they would be one.
        if (!previousEnd.is_special() && (i == 1 ? from < previousEnd : from <= previousEnd)) {
            error = "span " + std::to_string(i) + " does not begin after the " + (i == 1 ? "floor" : "span before it");
            return std::nullopt;
        }
        spans.spans_.emplace(from, to);
        previousEnd = to;
    }
    return spans;
}

} // namespace Kestrion
