// The seconds of recorded time as spans: [start, end) pieces, disjoint, each held by the passes of the clock that
// recorded or settled it (a pass is the stretch of time between two steps back of the clock, numbered: the seconds
// of a label the clock passes again are new ones, so each pass owes each label once), above a floor before which
// every second counts as recorded (the end of recorded time an older state kept, and the oldest spans folded in once
// more than MaxSpans are kept). A second is never forgotten: folding only moves the floor up. The text form is what
// the store's state keeps.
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
    // A span's end and the passes that hold it, in rising order: at most MaxPassesPerSpan, the latest (an older one
    // that enters it again announces it again).
    struct Held {
        boost::posix_time::ptime to;
        std::vector<Pass> passes;
        bool holds(Pass pass) const;
        bool operator==(const Held& other) const = default;
    };
    // What an entry met in its span: the parts no span held, the parts only other passes held (both held by the
    // entry's pass too now), and the seconds before the floor.
    struct Entered {
        std::vector<Span> free;
        std::vector<Span> relived;
        boost::posix_time::time_duration beforeFloor;
    };
    static constexpr std::size_t MaxSpans = 512;
    static constexpr std::size_t MaxPassesPerSpan = 4;
    static constexpr std::size_t MaxPassDigits = 19; // as state_text reads them
    // The longest text parse reads: the floor and MaxSpans spans with their passes and separators.
    static constexpr std::size_t MaxTextLength = 21 + MaxSpans * (42 + MaxPassesPerSpan * (1 + MaxPassDigits));

    // The parts of [from, to) at or after the floor that no span covers, in order.
    std::vector<Span> open(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) const;
    // The seconds of [from, to) before the floor.
    boost::posix_time::time_duration beforeFloor(const boost::posix_time::ptime& from,
                                                 const boost::posix_time::ptime& to) const;
    // Enters [from, to) (its part from the floor on) as held by the pass, joined with the spans it touches that the
    // same passes hold. Past MaxSpans the oldest spans fold into the floor.
    Entered enter(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to, Pass pass);
    // Enters as the pass's only the parts of [from, to) from the floor on that no span holds; those are answered.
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

    // "FLOOR START/END[@PASS,PASS...] ...", one blank between items, each time as "%Y-%m-%dT%H:%M:%SZ"; FLOOR is
    // "-" when there is none, and a span held by pass 0 alone has no "@".
    std::string text() const;
    // The spans a text names; nothing, with the cause in `error`, when it is longer than MaxTextLength, holds more
    // than MaxSpans spans, a time or a list of passes that does not read (more than MaxPassesPerSpan, or out of
    // order), an empty span, or spans out of order, overlapping, touching one held by the same passes or before the
    // floor.
    static std::optional<RecordedSpans> parse(const std::string& text, std::string& error);

private:
    // Joins the touching spans held by the same passes from the one that ends at `from` or holds it to those that
    // begin by `to`.
    void joinAround(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);
    void foldPastBound();

    std::map<boost::posix_time::ptime, Held> spans_;
    boost::posix_time::ptime floor_;
};

} // namespace Kestrion
