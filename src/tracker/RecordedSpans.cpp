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

namespace {

// "PASS[,PASS...]": at most MaxPassesPerSpan, in rising order.
bool readPasses(const std::string& text, std::vector<RecordedSpans::Pass>& passes)
{
    passes.clear();
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        RecordedSpans::Pass pass = 0;
        if (passes.size() == RecordedSpans::MaxPassesPerSpan || !readPass(text.substr(at, comma - at), pass) ||
            (!passes.empty() && pass <= passes.back()))
            return false;
        passes.push_back(pass);
        at = comma + 1;
    }
    return true;
}

} // namespace

std::vector<RecordedSpans::Span> RecordedSpans::open(const ptime& from, const ptime& to) const
{
    return uncovered(from, to, false);
}

std::vector<RecordedSpans::Span> RecordedSpans::uncovered(const ptime& from, const ptime& to, bool recordedOnly) const
{
    std::vector<Span> parts;
    if (from.is_special() || to.is_special()) return parts;
    ptime at = !floor_.is_special() && from < floor_ ? floor_ : from;
    auto next = spans_.upper_bound(at);
    if (next != spans_.begin() && (!recordedOnly || std::prev(next)->second.recorded))
        at = std::max(at, std::prev(next)->second.to);
    while (at < to) {
        while (recordedOnly && next != spans_.end() && next->first < to && !next->second.recorded) ++next;
        const ptime partEnd = next == spans_.end() ? to : std::min(to, next->first);
        if (at < partEnd) {
            if (!parts.empty() && parts.back().second == at)
                parts.back().second = partEnd;
            else
                parts.emplace_back(at, partEnd);
        }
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

bool RecordedSpans::Held::holds(Pass pass) const
{
    return std::binary_search(passes.begin(), passes.end(), pass);
}

void RecordedSpans::addPass(std::vector<Pass>& passes, Pass pass, const std::vector<Pass>& stillOpen)
{
    passes.insert(std::upper_bound(passes.begin(), passes.end(), pass), pass);
    if (passes.size() <= MaxPassesPerSpan) return;
    // What the entering pass and the open ones hold they may enter again: forgotten, it would count twice.
    const auto forgettable = [&](Pass held) {
        return held != pass && std::find(stillOpen.begin(), stillOpen.end(), held) == stillOpen.end();
    };
    auto dropped = std::find_if(passes.begin(), passes.end(), forgettable);
    if (dropped == passes.end()) dropped = passes.front() == pass ? std::next(passes.begin()) : passes.begin();
    passes.erase(dropped);
}

RecordedSpans::Entered RecordedSpans::enter(const ptime& from, const ptime& to, Pass pass, As as,
                                            const std::vector<Pass>& stillOpen)
{
    Entered entered{{}, {}, seconds(0)};
    if (from.is_special() || to.is_special()) return entered;
    entered.beforeFloor = beforeFloor(from, to);
    const ptime a = !floor_.is_special() && from < floor_ ? floor_ : from;
    if (to <= a) return entered;
    const bool records = as == As::Recorded;
    const std::vector<Span> gaps = open(a, to);
    // The spans that overlap [a, to): their part inside it is held by the pass too (recorded, when the entry is a
    // block); what lies outside keeps theirs. Only other passes' announced seconds are free to the entry.
    std::vector<Span> taken = gaps;
    auto it = spans_.upper_bound(a);
    if (it != spans_.begin() && std::prev(it)->second.to > a) --it;
    std::vector<std::pair<ptime, Held>> parts;
    while (it != spans_.end() && it->first < to) {
        const ptime spanFrom = it->first;
        const Held held = it->second;
        it = spans_.erase(it);
        const ptime overlapFrom = std::max(spanFrom, a), overlapTo = std::min(held.to, to);
        if (spanFrom < a) parts.emplace_back(spanFrom, Held{a, held.passes, held.recorded});
        if (held.to > to) parts.emplace_back(to, Held{held.to, held.passes, held.recorded});
        Held overlap{overlapTo, held.passes, held.recorded};
        if (!held.holds(pass)) {
            (held.recorded ? entered.relived : taken).emplace_back(overlapFrom, overlapTo);
            addPass(overlap.passes, pass, stillOpen);
            overlap.recorded = held.recorded || records;
        }
        parts.emplace_back(overlapFrom, std::move(overlap));
    }
    for (const auto& [freeFrom, freeTo] : gaps) parts.emplace_back(freeFrom, Held{freeTo, {pass}, records});
    for (auto& [partFrom, held] : parts) spans_.emplace(partFrom, std::move(held));
    // The free parts in order, those that touch as one.
    std::sort(taken.begin(), taken.end());
    for (const Span& part : taken) {
        if (!entered.free.empty() && entered.free.back().second == part.first)
            entered.free.back().second = part.second;
        else
            entered.free.push_back(part);
    }
    joinAround(a, to);
    foldPastBound();
    return entered;
}

void RecordedSpans::joinAround(const ptime& from, const ptime& to)
{
    auto it = spans_.upper_bound(from);
    while (it != spans_.begin() && std::prev(it)->second.to >= from) --it;
    while (it != spans_.end() && it->first <= to) {
        const auto next = std::next(it);
        if (next != spans_.end() && next->first == it->second.to && next->second.passes == it->second.passes &&
            next->second.recorded == it->second.recorded) {
            it->second.to = next->second.to;
            spans_.erase(next);
            continue;
        }
        it = next;
    }
}

std::vector<RecordedSpans::Span> RecordedSpans::fill(const ptime& from, const ptime& to, Pass pass)
{
    const std::vector<Span> parts = uncovered(from, to, true);
    for (const auto& [partFrom, partTo] : parts) {
        enter(partFrom, partTo, pass);
        // A block is recorded there now, whoever announced its seconds before.
        for (auto it = spans_.lower_bound(partFrom); it != spans_.end() && it->first < partTo; ++it)
            it->second.recorded = true;
        joinAround(partFrom, partTo);
    }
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
        if (held.holds(pass) && (last.is_special() || held.to > last)) last = held.to;
    return last;
}

std::string RecordedSpans::text() const
{
    std::string text = floor_.is_special() ? "-" : timeText(floor_);
    for (const auto& [from, held] : spans_) {
        text += std::string(held.recorded ? " " : " ~") + timeText(from) + "/" + timeText(held.to);
        if (held.passes == std::vector<Pass>{0}) continue;
        for (std::size_t i = 0; i < held.passes.size(); ++i) text += (i == 0 ? "@" : ",") + std::to_string(held.passes[i]);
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
    std::vector<Pass> previousPasses;
    bool previousRecorded = true;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const bool recorded = items[i].empty() || items[i].front() != '~';
        const std::string item = recorded ? items[i] : items[i].substr(1);
        const std::size_t at = item.find('@');
        const std::string times = item.substr(0, at);
        const std::size_t slash = times.find('/');
        const ptime from = slash == std::string::npos ? ptime() : readTime(times.substr(0, slash));
        const ptime to = slash == std::string::npos ? ptime() : readTime(times.substr(slash + 1));
        if (from.is_special() || to.is_special()) {
            error = "span " + std::to_string(i) + " \"" + item.substr(0, 2 * TimeLength + 1) + "\" is not two times";
            return std::nullopt;
        }
        std::vector<Pass> passes{0};
        if (at != std::string::npos && !readPasses(item.substr(at + 1), passes)) {
            error = "span " + std::to_string(i) + " names no list of passes: \"" +
                item.substr(at, MaxPassesPerSpan * (MaxPassDigits + 1) + 1) + "\"";
            return std::nullopt;
        }
        if (to <= from) {
            error = "span " + std::to_string(i) + " ends before it begins";
            return std::nullopt;
        }
        // The first may begin at the floor; later ones begin after a gap, or at the end of one other passes hold.
        const bool apart = i == 1
            ? from >= previousEnd
            : from > previousEnd || (from == previousEnd && (passes != previousPasses || recorded != previousRecorded));
        if (!previousEnd.is_special() && !apart) {
            error = "span " + std::to_string(i) + " does not begin after the " + (i == 1 ? "floor" : "span before it");
            return std::nullopt;
        }
        spans.spans_.emplace(from, Held{to, passes, recorded});
        previousEnd = to;
        previousPasses = std::move(passes);
        previousRecorded = recorded;
    }
    return spans;
}

} // namespace Kestrion
