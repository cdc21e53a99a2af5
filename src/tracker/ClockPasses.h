// The passes of the clock: a pass is the stretch of time between two steps back of the clock (a reading behind the
// latest one seen), numbered from 0; each keeps the label it began at and the latest reading seen in it. A time that
// spans steps back (a prompt left out) is the pieces it holds in each pass. The last MaxKept passes are kept; their
// text form is what the store's state keeps.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion {

class ClockPasses {
public:
    using Pass = uint64_t;
    // A label of the clock in a pass.
    struct Moment {
        boost::posix_time::ptime at;
        Pass pass = 0;
    };
    struct Piece {
        boost::posix_time::ptime from, to;
        Pass pass = 0;
    };
    static constexpr std::size_t MaxKept = 32;
    // The longest text parse reads: MaxKept passes, each a number and two times with their separators.
    static constexpr std::size_t MaxTextLength = MaxKept * (19 + 2 * 21 + 1);

    // Pass 0, no reading yet.
    ClockPasses();

    Pass current() const { return kept_.back().pass; }
    // The latest reading of the current pass; not-a-date-time before the first.
    boost::posix_time::ptime latest() const { return kept_.back().latest; }
    Moment at(const boost::posix_time::ptime& t) const { return {t, current()}; }
    // A reading of the clock, or the end of what the current pass entered. One behind the latest reading is a step
    // back: a new pass begins at `from` when mayBegin (true answered), else it is left for the one who may.
    bool observe(const boost::posix_time::ptime& reading, const boost::posix_time::ptime& from, bool mayBegin);
    // A new pass begins at `from`, its latest reading.
    void begin(const boost::posix_time::ptime& from);
    // The pieces of time from one moment to a later one, in order: in the first pass up to its latest reading, in
    // each pass between from its beginning to its latest reading, in the last from its beginning to the moment.
    // Passes no longer kept give nothing.
    std::vector<Piece> pieces(const Moment& from, const Moment& to) const;

    // "PASS/FROM/LATEST ...", oldest first, one blank between; a time not known yet is "-".
    std::string text() const;
    // The passes a text names; nothing, with the cause in `error`, when it is longer than MaxTextLength, names more
    // than MaxKept passes, none, a pass or a time that does not read, or passes out of order.
    static std::optional<ClockPasses> parse(const std::string& text, std::string& error);

private:
    struct Kept {
        Pass pass = 0;
        boost::posix_time::ptime from, latest;
    };
    const Kept* find(Pass pass) const;

    std::deque<Kept> kept_; // never empty
};

} // namespace Kestrion
