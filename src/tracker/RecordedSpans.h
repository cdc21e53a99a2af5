// The seconds of recorded time as spans: [start, end) pieces, disjoint, each held by the passes of the clock that
// entered it (a pass is the stretch of time between two steps back of the clock, numbered: the seconds of a label
// the clock passes again are new ones, so each pass owes each label once), above a floor before which every second
// counts as recorded (the end of recorded time an older state kept, and the oldest spans folded in once more than
// MaxSpans are kept). A span holds a recorded block, or only seconds announced as discarded (idle time, time not
// counted): those labels are free to another pass, whose block there is recorded. A second is never forgotten:
// folding only moves the floor up. The text form is what the store's state keeps.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

class RecordedSpans {
public:
    using Span = std::pair<boost::posix_time::ptime, boost::posix_time::ptime>;
    using Pass = uint64_t;
    // What an entry is: a block recorded, or seconds announced as discarded.
    enum class As { Recorded, Announced };
    // A span's end, the passes that hold it, in rising order, and whether a block is recorded there. Past
    // MaxPassesPerSpan a span forgets its oldest pass but the one entering and those the entry names as still open
    // (a pass forgotten that enters it again counts it again).
    struct Held {
        boost::posix_time::ptime to;
        std::vector<Pass> passes;
        bool recorded = true;
        bool holds(Pass pass) const;
        bool operator==(const Held& other) const = default;
    };
    // What an entry met in its span, other than what its pass held already: the parts free to it (no span held them,
    // or only other passes' announced seconds), the parts that hold another pass's recorded block (both held by the
    // entry's pass too now), and the seconds before the floor.
    struct Entered {
        std::vector<Span> free;
        std::vector<Span> relived;
        boost::posix_time::time_duration beforeFloor;
    };
    static constexpr std::size_t MaxSpans = 512;
    static constexpr std::size_t MaxPassesPerSpan = 4;
    static constexpr std::size_t MaxPassDigits = 19; // as state_text reads them
    // The longest text parse reads: the floor and MaxSpans spans with their mark, passes and separators.
    static constexpr std::size_t MaxTextLength = 21 + MaxSpans * (43 + MaxPassesPerSpan * (1 + MaxPassDigits));

    // The parts of [from, to) at or after the floor that no span covers, in order.
    std::vector<Span> open(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) const;
    // The seconds of [from, to) before the floor.
    boost::posix_time::time_duration beforeFloor(const boost::posix_time::ptime& from,
                                                 const boost::posix_time::ptime& to) const;
    // Enters [from, to) (its part from the floor on) as held by the pass, as recorded or announced (a part the pass
    // held already stays as it was), joined with the spans it touches that the same passes hold alike. Past MaxSpans
    // the oldest spans fold into the floor. stillOpen: the passes that may still enter seconds they hold (a prompt's
    // that is out), which no span forgets for this entry.
    Entered enter(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to, Pass pass,
                  As as = As::Recorded, const std::vector<Pass>& stillOpen = {});
    // Enters as the pass's recorded seconds only the parts of [from, to) from the floor on at which no block is
    // recorded; those are answered.
    std::vector<Span> fill(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to, Pass pass);
    // Every second before t counts as recorded from now on.
    void raiseFloor(const boost::posix_time::ptime& t);
    // The latest recorded second plus one (the floor without spans); not-a-date-time when nothing is known.
    boost::posix_time::ptime end() const;
    // The latest second the pass holds plus one; not-a-date-time when it holds none.
    boost::posix_time::ptime endOf(Pass pass) const;
    boost::posix_time::ptime floor() const { return floor_; }
    const std::map<boost::posix_time::ptime, Held>& spans() const { return spans_; }
    bool empty() const { return spans_.empty() && floor_.is_special(); }
    bool operator==(const RecordedSpans& other) const = default;

    // "FLOOR [~]START/END[@PASS,PASS...] ...", one blank between items, each time as "%Y-%m-%dT%H:%M:%SZ"; FLOOR is
    // "-" when there is none, a span held by pass 0 alone has no "@", and one at which no block is recorded begins
    // with "~" (a text without, an older run's, holds recorded spans only: it knew no others).
    std::string text() const;
    // The spans a text names; nothing, with the cause in `error`, when it is longer than MaxTextLength, holds more
    // than MaxSpans spans, a time or a list of passes that does not read (more than MaxPassesPerSpan, or out of
    // order), an empty span, or spans out of order, overlapping, touching one held by the same passes alike or
    // before the floor.
    static std::optional<RecordedSpans> parse(const std::string& text, std::string& error);

private:
    // The parts of [from, to) at or after the floor that no span covers, or (recordedOnly) no recorded one.
    std::vector<Span> uncovered(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to,
                                bool recordedOnly) const;
    // Joins the touching spans held by the same passes alike from the one that ends at `from` or holds it to those
    // that begin by `to`.
    void joinAround(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);
    void foldPastBound();
    // Adds the pass to a span's passes; past the bound drops the oldest other one not still open (else the oldest
    // other one).
    static void addPass(std::vector<Pass>& passes, Pass pass, const std::vector<Pass>& stillOpen);

    std::map<boost::posix_time::ptime, Held> spans_;
    boost::posix_time::ptime floor_;
};

} // namespace Kestrion
