// The spans of recorded time: joined and cut, folded into the floor past their bound without forgetting a second,
// and read back from their text, which is refused whole, with its cause, when it is not one.
#include "TrackerFixture.h"
#include "tracker/RecordedSpans.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using Kestrion::RecordedSpans;
using tracker_testing::at;

namespace {

using Spans = std::vector<RecordedSpans::Span>;

TEST(RecordedSpans, JoinsWhatTouchesAndLeavesOpenOnlyWhatNoSpanCovers)
{
    RecordedSpans spans;
    spans.enter(at("10:00:00"), at("10:10:00"));
    spans.enter(at("11:00:00"), at("11:10:00"));
    spans.enter(at("10:10:00"), at("10:20:00")); // touches the first
    spans.enter(at("10:55:00"), at("11:05:00")); // overlaps the second
    EXPECT_EQ(spans.spans().size(), 2u);
    EXPECT_EQ(spans.end(), at("11:10:00"));
    EXPECT_EQ(
        spans.open(at("09:50:00"), at("11:20:00")),
        (Spans{{at("09:50:00"), at("10:00:00")}, {at("10:20:00"), at("10:55:00")}, {at("11:10:00"), at("11:20:00")}}));
    EXPECT_EQ(spans.open(at("10:05:00"), at("10:15:00")), Spans{});
    EXPECT_EQ(spans.beforeFloor(at("09:00:00"), at("12:00:00")), seconds(0)) << "no floor yet";
}

TEST(RecordedSpans, PastTheirBoundTheOldestFoldIntoTheFloorAndNoSecondIsForgotten)
{
    RecordedSpans spans;
    const std::size_t count = RecordedSpans::MaxSpans + 3;
    for (std::size_t i = 0; i < count; ++i) {
        const ptime from = at("00:00:00") + minutes(10 * static_cast<long>(i));
        spans.enter(from, from + minutes(5));
    }
    EXPECT_EQ(spans.spans().size(), RecordedSpans::MaxSpans);
    EXPECT_EQ(spans.floor(), at("00:25:00")) << "the end of the third span";
    // Before the floor nothing is open again, not even the gaps: those seconds cannot be told from recorded ones.
    EXPECT_EQ(spans.open(at("00:00:00"), at("00:30:00")), (Spans{{at("00:25:00"), at("00:30:00")}}));
    EXPECT_EQ(spans.beforeFloor(at("00:20:00"), at("00:30:00")), minutes(5));
    // A span entered before the floor keeps only its part from the floor on, the oldest span now: it folds at once.
    spans.enter(at("00:00:00"), at("00:27:00"));
    EXPECT_EQ(spans.floor(), at("00:27:00"));
    EXPECT_EQ(spans.spans().size(), RecordedSpans::MaxSpans);
    spans.raiseFloor(at("00:33:00"));
    EXPECT_EQ(spans.spans().begin()->first, at("00:33:00")) << "the straddling span keeps its part from the floor on";
    EXPECT_EQ(spans.spans().begin()->second, at("00:35:00"));
}

TEST(RecordedSpans, TheirTextReadsBackWhole)
{
    RecordedSpans spans;
    std::string error;
    EXPECT_EQ(spans.text(), "-");
    spans.enter(at("10:00:00"), at("10:10:00"));
    spans.enter(at("12:00:00") + hours(48), at("13:00:00") + hours(48)); // a clock run ahead
    EXPECT_EQ(spans.text(), "- 2026-03-02T10:00:00Z/2026-03-02T10:10:00Z 2026-03-04T12:00:00Z/2026-03-04T13:00:00Z");
    EXPECT_EQ(RecordedSpans::parse(spans.text(), error), spans) << error;
    spans.raiseFloor(at("10:05:00"));
    EXPECT_EQ(RecordedSpans::parse(spans.text(), error), spans) << error;
    RecordedSpans full;
    for (std::size_t i = 0; i < RecordedSpans::MaxSpans + 1; ++i) {
        const ptime from = at("00:00:00") + minutes(10 * static_cast<long>(i));
        full.enter(from, from + minutes(5));
    }
    EXPECT_LE(full.text().size(), RecordedSpans::MaxTextLength);
    EXPECT_EQ(RecordedSpans::parse(full.text(), error), full) << error;
}

TEST(RecordedSpans, ATextThatIsNotOneIsRefusedWholeNamingItsCause)
{
    const std::string a = "2026-03-02T10:00:00Z", b = "2026-03-02T10:10:00Z", c = "2026-03-02T10:20:00Z";
    std::string tooMany = "-";
    for (std::size_t i = 0; i <= RecordedSpans::MaxSpans; ++i) tooMany += " " + a + "/" + b;
    const struct {
        std::string text;
        std::string cause;
    } rows[] = {
        {std::string(RecordedSpans::MaxTextLength + 1, '-'), "characters long, more than"},
        {tooMany.substr(0, RecordedSpans::MaxTextLength), "spans, more than 128"},
        {"", "floor \"\" is not a time"},
        {"2026-03-02 10:00:00", "floor \"2026-03-02\" is not a time"},
        {"2026-03-02T10:00:00.5Z", "is not a time"},
        {"2026-02-30T10:00:00Z", "is not a time"},
        {"- " + a, "span 1 \"" + a + "\" is not two times"},
        {"- " + a + "/" + b + "  " + b + "/" + c, "span 2 \"\" is not two times"},
        {"- " + b + "/" + a, "span 1 ends before it begins"},
        {"- " + a + "/" + b + " " + b + "/" + c, "span 2 does not begin after the span before it"},
        {b + " " + a + "/" + c, "span 1 does not begin after the floor"},
        {"- " + a + "/" + b + "x", "is not two times"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 80));
        std::string error;
        EXPECT_FALSE(RecordedSpans::parse(row.text, error).has_value());
        EXPECT_NE(error.find(row.cause), std::string::npos) << error;
    }
}

} // namespace
