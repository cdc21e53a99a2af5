// The seconds of recorded time as spans: [start, end) pieces, disjoint and apart, above a floor before which every
// second counts as recorded (the end of recorded time an older state kept, and the oldest spans folded in once more
// than MaxSpans are kept). A second is never forgotten: folding only moves the floor up. The text form is what the
// store's state keeps.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

class RecordedSpans {
public:
    using Span = std::pair<boost::posix_time::ptime, boost::posix_time::ptime>;
    static constexpr std::size_t MaxSpans = 128;
    // The longest text parse reads: the floor and MaxSpans spans with their separators.
    static constexpr std::size_t MaxTextLength = 21 + MaxSpans * 42;

    // The parts of [from, to) at or after the floor that no span covers, in order.
    std::vector<Span> open(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) const;
    // The seconds of [from, to) before the floor.
    boost::posix_time::time_duration beforeFloor(const boost::posix_time::ptime& from,
                                                 const boost::posix_time::ptime& to) const;
    // Enters [from, to) (its part from the floor on), joined with the spans it overlaps or touches; past MaxSpans
    // the oldest spans fold into the floor.
    void enter(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to);
    // Every second before t counts as recorded from now on.
    void raiseFloor(const boost::posix_time::ptime& t);
    // The latest recorded second plus one (the floor without spans); not-a-date-time when nothing is known.
    boost::posix_time::ptime end() const;
    boost::posix_time::ptime floor() const { return floor_; }
    const std::map<boost::posix_time::ptime, boost::posix_time::ptime>& spans() const { return spans_; }
    bool empty() const { return spans_.empty() && floor_.is_special(); }
    bool operator==(const RecordedSpans& other) const = default;

    // "FLOOR START/END START/END ...", one blank between items, each time as "%Y-%m-%dT%H:%M:%SZ"; FLOOR is "-"
    // when there is none.
    std::string text() const;
    // The spans a text names; nothing, with the cause in `error`, when it is longer than MaxTextLength, holds more
    // than MaxSpans spans, a time that does not read, an empty span, or spans out of order, touching or before the
    // floor.
    static std::optional<RecordedSpans> parse(const std::string& text, std::string& error);

private:
    std::map<boost::posix_time::ptime, boost::posix_time::ptime> spans_;
    boost::posix_time::ptime floor_;
};

} // namespace Kestrion
