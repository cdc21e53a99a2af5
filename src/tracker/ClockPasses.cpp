#include "tracker/ClockPasses.h"

#include "tracker/StateText.h"

#include <algorithm>

namespace Kestrion {

using boost::posix_time::ptime;

ClockPasses::ClockPasses() { kept_.emplace_back(); }

bool ClockPasses::observe(const ptime& reading, const ptime& from, bool mayBegin)
{
    if (reading.is_special()) return false;
    Kept& last = kept_.back();
    if (last.latest.is_special() || reading >= last.latest) {
        last.latest = reading;
        return false;
    }
    if (!mayBegin) return false;
    begin(from.is_special() ? reading : std::min(from, reading));
    kept_.back().latest = reading;
    return true;
}

void ClockPasses::begin(const ptime& from)
{
    kept_.push_back({current() + 1, from, from});
    while (kept_.size() > MaxKept) kept_.pop_front();
}

const ClockPasses::Kept* ClockPasses::find(Pass pass) const
{
    for (const Kept& kept : kept_)
        if (kept.pass == pass) return &kept;
    return nullptr;
}

std::vector<ClockPasses::Piece> ClockPasses::pieces(const Moment& from, const Moment& to) const
{
    std::vector<Piece> parts;
    if (from.at.is_special() || to.at.is_special() || to.pass < from.pass) return parts;
    if (from.pass == to.pass) {
        if (from.at < to.at) parts.push_back({from.at, to.at, from.pass});
        return parts;
    }
    for (Pass pass = from.pass;; ++pass) {
        const Kept* kept = find(pass);
        const ptime lower = pass == from.pass ? from.at : kept ? kept->from : ptime();
        const ptime upper = pass == to.pass ? to.at : kept ? kept->latest : ptime();
        if (!lower.is_special() && !upper.is_special() && lower < upper) parts.push_back({lower, upper, pass});
        if (pass == to.pass) break;
    }
    return parts;
}

std::string ClockPasses::text() const
{
    const auto timeText = [](const ptime& t) { return t.is_special() ? std::string("-") : state_text::timeText(t); };
    std::string text;
    for (const Kept& kept : kept_)
        text += (text.empty() ? "" : " ") + std::to_string(kept.pass) + "/" + timeText(kept.from) + "/" +
            timeText(kept.latest);
    return text;
}

std::optional<ClockPasses> ClockPasses::parse(const std::string& text, std::string& error)
{
    if (text.size() > MaxTextLength) {
        error = "it is " + std::to_string(text.size()) + " characters long, more than " + std::to_string(MaxTextLength);
        return std::nullopt;
    }
    const auto readTime = [](const std::string& item, ptime& t) {
        t = ptime();
        if (item == "-") return true;
        t = state_text::readTime(item);
        return !t.is_special();
    };
    std::vector<std::string> items;
    for (std::size_t at = 0; at <= text.size() && items.size() <= MaxKept;) {
        const std::size_t blank = std::min(text.find(' ', at), text.size());
        items.push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    if (items.size() > MaxKept) {
        error = "it names more than " + std::to_string(MaxKept) + " passes";
        return std::nullopt;
    }
    ClockPasses passes;
    passes.kept_.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        const std::size_t first = item.find('/');
        const std::size_t second = first == std::string::npos ? first : item.find('/', first + 1);
        Kept kept;
        if (second == std::string::npos || !state_text::readPass(item.substr(0, first), kept.pass) ||
            !readTime(item.substr(first + 1, second - first - 1), kept.from) ||
            !readTime(item.substr(second + 1), kept.latest)) {
            error = "pass " + std::to_string(i + 1) + " \"" + item.substr(0, 64) + "\" is not a number and two times";
            return std::nullopt;
        }
        if (!passes.kept_.empty() && kept.pass <= passes.kept_.back().pass) {
            error = "pass " + std::to_string(i + 1) + " does not follow the pass before it";
            return std::nullopt;
        }
        passes.kept_.push_back(kept);
    }
    return passes;
}

} // namespace Kestrion
