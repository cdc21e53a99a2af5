// The spans of recorded time: joined and cut, held by the pass of the clock that entered them last, folded into the
// floor past their bound without forgetting a second, and read back from their text, which is refused whole, with
// its cause, when it is not one.
#include "TrackerFixture.h"
#include "tracker/ClockPasses.h"
#include "tracker/RecordedSpans.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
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
    spans.enter(at("10:00:00"), at("10:10:00"), 0);
    spans.enter(at("11:00:00"), at("11:10:00"), 0);
    spans.enter(at("10:10:00"), at("10:20:00"), 0); // touches the first
    spans.enter(at("10:55:00"), at("11:05:00"), 0); // overlaps the second
    EXPECT_EQ(spans.spans().size(), 2u);
    EXPECT_EQ(spans.end(), at("11:10:00"));
    EXPECT_EQ(
        spans.open(at("09:50:00"), at("11:20:00")),
        (Spans{{at("09:50:00"), at("10:00:00")}, {at("10:20:00"), at("10:55:00")}, {at("11:10:00"), at("11:20:00")}}));
    EXPECT_EQ(spans.open(at("10:05:00"), at("10:15:00")), Spans{});
    EXPECT_EQ(spans.beforeFloor(at("09:00:00"), at("12:00:00")), seconds(0)) << "no floor yet";
}

TEST(RecordedSpans, AnEntryTellsTheSecondsItsPassHoldsFromThoseOnlyOthersHold)
{
    using Held = RecordedSpans::Held;
    RecordedSpans spans;
    spans.enter(at("10:00:00"), at("10:30:00"), 0);
    // The same seconds again in their pass: nothing is new.
    RecordedSpans::Entered again = spans.enter(at("10:10:00"), at("10:20:00"), 0);
    EXPECT_TRUE(again.free.empty());
    EXPECT_TRUE(again.relived.empty());
    // Lived again after a step back of the clock: the taken part is only another pass's, the rest free.
    RecordedSpans::Entered later = spans.enter(at("10:20:00"), at("10:40:00"), 1);
    EXPECT_EQ(later.relived, (Spans{{at("10:20:00"), at("10:30:00")}}));
    EXPECT_EQ(later.free, (Spans{{at("10:30:00"), at("10:40:00")}}));
    EXPECT_EQ(spans.spans().size(), 3u);
    EXPECT_EQ(spans.spans().at(at("10:00:00")), (Held{at("10:20:00"), {0}}));
    EXPECT_EQ(spans.spans().at(at("10:20:00")), (Held{at("10:30:00"), {0, 1}}));
    EXPECT_EQ(spans.spans().at(at("10:30:00")), (Held{at("10:40:00"), {1}}));
    // Each pass owes each second once, whichever entered it since.
    EXPECT_TRUE(spans.enter(at("10:25:00"), at("10:35:00"), 1).relived.empty());
    EXPECT_TRUE(spans.enter(at("10:15:00"), at("10:25:00"), 0).relived.empty());
    EXPECT_EQ(spans.enter(at("10:35:00"), at("10:45:00"), 0).relived, (Spans{{at("10:35:00"), at("10:40:00")}}));
    EXPECT_TRUE(spans.enter(at("10:35:00"), at("10:40:00"), 1).relived.empty()) << "pass 0 entered them meanwhile";
    EXPECT_EQ(spans.endOf(1), at("10:40:00"));
    EXPECT_EQ(spans.endOf(2), ptime());
    // A span inside others cuts them; touching spans that the same passes hold are one.
    spans.enter(at("10:05:00"), at("10:06:00"), 2);
    spans.enter(at("10:07:00"), at("10:08:00"), 2);
    spans.enter(at("10:06:00"), at("10:07:00"), 2);
    EXPECT_EQ(spans.spans().at(at("10:05:00")), (Held{at("10:08:00"), {0, 2}}));
    EXPECT_EQ(spans.spans().at(at("10:08:00")), (Held{at("10:20:00"), {0}}));
    std::string error;
    EXPECT_EQ(RecordedSpans::parse(spans.text(), error), spans) << error << ": " << spans.text();
    // Past its bound a span keeps the latest passes.
    for (RecordedSpans::Pass pass = 3; pass < 3 + RecordedSpans::MaxPassesPerSpan; ++pass)
        spans.enter(at("10:05:00"), at("10:06:00"), pass);
    EXPECT_EQ(spans.spans().at(at("10:05:00")), (Held{at("10:06:00"), {3, 4, 5, 6}}));
    // Not one that may still enter its seconds again (a prompt's that is out), nor the one entering (an older pass):
    // forgotten, they would count them twice.
    spans.enter(at("10:05:00"), at("10:06:00"), 1, RecordedSpans::As::Recorded, {3});
    EXPECT_EQ(spans.spans().at(at("10:05:00")).passes, (std::vector<RecordedSpans::Pass>{1, 3, 5, 6}));
    EXPECT_TRUE(spans.enter(at("10:05:00"), at("10:06:00"), 3).relived.empty());
    EXPECT_TRUE(spans.enter(at("10:05:00"), at("10:06:00"), 1).relived.empty());
    // Fill leaves what other passes hold to them.
    EXPECT_EQ(spans.fill(at("10:38:00"), at("10:50:00"), 7), (Spans{{at("10:45:00"), at("10:50:00")}}));
    EXPECT_EQ(spans.spans().at(at("10:40:00")).passes, (std::vector<RecordedSpans::Pass>{0}));
}

TEST(RecordedSpans, SecondsOnlyAnnouncedAreFreeToAnotherPassWhoseBlockThereIsRecorded)
{
    using As = RecordedSpans::As;
    using Held = RecordedSpans::Held;
    RecordedSpans spans;
    spans.enter(at("10:00:00"), at("10:10:00"), 0);
    spans.enter(at("10:10:00"), at("10:30:00"), 0, As::Announced); // idle time discarded
    EXPECT_EQ(spans.spans().size(), 2u) << "recorded and announced seconds are not one span";
    // Its own pass owes them no more, as a block or as a discard.
    RecordedSpans::Entered again = spans.enter(at("10:05:00"), at("10:20:00"), 0);
    EXPECT_TRUE(again.free.empty());
    EXPECT_TRUE(again.relived.empty());
    EXPECT_EQ(spans.spans().at(at("10:10:00")), (Held{at("10:30:00"), {0}, false}));
    // Another pass: the announced seconds are free to its block, the recorded ones lived again.
    RecordedSpans::Entered later = spans.enter(at("10:05:00"), at("10:35:00"), 1);
    EXPECT_EQ(later.relived, (Spans{{at("10:05:00"), at("10:10:00")}}));
    EXPECT_EQ(later.free, (Spans{{at("10:10:00"), at("10:35:00")}})) << "free parts that touch are one";
    EXPECT_EQ(spans.spans().at(at("10:05:00")), (Held{at("10:30:00"), {0, 1}, true})) << "one span now";
    // Once a block is recorded there, a third pass lives them again; a discard leaves a free part announced.
    EXPECT_EQ(spans.enter(at("10:25:00"), at("10:40:00"), 2, As::Announced).relived,
              (Spans{{at("10:25:00"), at("10:30:00")}, {at("10:30:00"), at("10:35:00")}}));
    EXPECT_EQ(spans.spans().at(at("10:35:00")), (Held{at("10:40:00"), {2}, false}));
    EXPECT_EQ(spans.enter(at("10:35:00"), at("10:40:00"), 3, As::Announced).free,
              (Spans{{at("10:35:00"), at("10:40:00")}}));
    EXPECT_FALSE(spans.spans().at(at("10:35:00")).recorded);
    // A record still queued fills what no block holds, whoever announced it.
    EXPECT_EQ(spans.fill(at("10:30:00"), at("10:45:00"), 3), (Spans{{at("10:35:00"), at("10:45:00")}}));
    EXPECT_EQ(spans.spans().at(at("10:35:00")), (Held{at("10:40:00"), {2, 3}, true}));
    EXPECT_EQ(spans.spans().at(at("10:40:00")), (Held{at("10:45:00"), {3}, true}));
    EXPECT_EQ(spans.open(at("10:00:00"), at("10:45:00")), Spans{});
}

TEST(RecordedSpans, AnnouncedSpansCarryTheirMarkAndAnOlderTextHoldsRecordedOnes)
{
    using As = RecordedSpans::As;
    RecordedSpans spans;
    spans.enter(at("10:00:00"), at("10:10:00"), 0);
    spans.enter(at("10:10:00"), at("10:20:00"), 0, As::Announced);
    spans.enter(at("10:15:00"), at("10:25:00"), 4, As::Announced);
    EXPECT_EQ(spans.text(),
              "- 2026-03-02T10:00:00Z/2026-03-02T10:10:00Z ~2026-03-02T10:10:00Z/2026-03-02T10:15:00Z "
              "~2026-03-02T10:15:00Z/2026-03-02T10:20:00Z@0,4 ~2026-03-02T10:20:00Z/2026-03-02T10:25:00Z@4");
    std::string error;
    EXPECT_EQ(RecordedSpans::parse(spans.text(), error), spans) << error;
    // An older run's text knew no announced seconds apart: every span it holds had a block recorded (or may have).
    const std::optional<RecordedSpans> older =
        RecordedSpans::parse("- 2026-03-02T10:10:00Z/2026-03-02T10:20:00Z@0,4", error);
    ASSERT_TRUE(older) << error;
    EXPECT_TRUE(older->spans().at(at("10:10:00")).recorded);
    EXPECT_FALSE(RecordedSpans::parse("- ~2026-03-02T10:00:00Z/2026-03-02T10:10:00Z@3 "
                                      "~2026-03-02T10:10:00Z/2026-03-02T10:20:00Z@3",
                                      error));
    EXPECT_NE(error.find("span 2 does not begin after the span before it"), std::string::npos) << error;
    EXPECT_TRUE(RecordedSpans::parse("- ~2026-03-02T10:00:00Z/2026-03-02T10:10:00Z@3 "
                                     "2026-03-02T10:10:00Z/2026-03-02T10:20:00Z@3",
                                     error))
        << error;
    EXPECT_FALSE(RecordedSpans::parse("- ~", error));
    EXPECT_NE(error.find("span 1 \"\" is not two times"), std::string::npos) << error;
}

TEST(RecordedSpans, PastTheirBoundTheOldestFoldIntoTheFloorAndNoSecondIsForgotten)
{
    RecordedSpans spans;
    const std::size_t count = RecordedSpans::MaxSpans + 3;
    for (std::size_t i = 0; i < count; ++i) {
        const ptime from = at("00:00:00") + minutes(10 * static_cast<long>(i));
        spans.enter(from, from + minutes(5), 0);
    }
    EXPECT_EQ(spans.spans().size(), RecordedSpans::MaxSpans);
    EXPECT_EQ(spans.floor(), at("00:25:00")) << "the end of the third span";
    // Before the floor nothing is open again, not even the gaps: those seconds cannot be told from recorded ones.
    EXPECT_EQ(spans.open(at("00:00:00"), at("00:30:00")), (Spans{{at("00:25:00"), at("00:30:00")}}));
    EXPECT_EQ(spans.beforeFloor(at("00:20:00"), at("00:30:00")), minutes(5));
    // A span entered before the floor keeps only its part from the floor on, the oldest span now: it folds at once.
    spans.enter(at("00:00:00"), at("00:27:00"), 0);
    EXPECT_EQ(spans.floor(), at("00:27:00"));
    EXPECT_EQ(spans.spans().size(), RecordedSpans::MaxSpans);
    spans.raiseFloor(at("00:33:00"));
    EXPECT_EQ(spans.spans().begin()->first, at("00:33:00")) << "the straddling span keeps its part from the floor on";
    EXPECT_EQ(spans.spans().begin()->second.to, at("00:35:00"));
}

TEST(RecordedSpans, TheirTextReadsBackWhole)
{
    RecordedSpans spans;
    std::string error;
    EXPECT_EQ(spans.text(), "-");
    spans.enter(at("10:00:00"), at("10:10:00"), 0);
    spans.enter(at("12:00:00") + hours(48), at("13:00:00") + hours(48), 0); // a clock run ahead
    EXPECT_EQ(spans.text(), "- 2026-03-02T10:00:00Z/2026-03-02T10:10:00Z 2026-03-04T12:00:00Z/2026-03-04T13:00:00Z");
    spans.enter(at("10:05:00"), at("10:20:00"), 12); // lived again after the clock was set back
    EXPECT_EQ(spans.text(), "- 2026-03-02T10:00:00Z/2026-03-02T10:05:00Z 2026-03-02T10:05:00Z/2026-03-02T10:10:00Z@0,12 "
                            "2026-03-02T10:10:00Z/2026-03-02T10:20:00Z@12 2026-03-04T12:00:00Z/2026-03-04T13:00:00Z");
    EXPECT_EQ(RecordedSpans::parse(spans.text(), error), spans) << error;
    spans.raiseFloor(at("10:05:00"));
    EXPECT_EQ(RecordedSpans::parse(spans.text(), error), spans) << error;
    RecordedSpans full;
    for (std::size_t i = 0; i < RecordedSpans::MaxSpans + 1; ++i) {
        const ptime from = at("00:00:00") + minutes(10 * static_cast<long>(i));
        full.enter(from, from + minutes(5), 0);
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
        {tooMany.substr(0, RecordedSpans::MaxTextLength), "spans, more than 512"},
        {"", "floor \"\" is not a time"},
        {"2026-03-02 10:00:00", "floor \"2026-03-02\" is not a time"},
        {"2026-03-02T10:00:00.5Z", "is not a time"},
        {"2026-02-30T10:00:00Z", "is not a time"},
        {"- " + a, "span 1 \"" + a + "\" is not two times"},
        {"- " + a + "/" + b + "  " + b + "/" + c, "span 2 \"\" is not two times"},
        {"- " + b + "/" + a, "span 1 ends before it begins"},
        {"- " + a + "/" + b + " " + b + "/" + c, "span 2 does not begin after the span before it"},
        {"- " + a + "/" + b + "@3,4 " + b + "/" + c + "@3,4", "span 2 does not begin after the span before it"},
        {"- " + a + "/" + c + "@3 " + b + "/" + c + "@4", "span 2 does not begin after the span before it"},
        {"- " + a + "/" + b + "@", "span 1 names no list of passes"},
        {"- " + a + "/" + b + "@x", "span 1 names no list of passes"},
        {"- " + a + "/" + b + "@4,3", "span 1 names no list of passes"},
        {"- " + a + "/" + b + "@1,2,3,4,5", "span 1 names no list of passes"},
        {"- " + a + "/" + b + "@" + std::string(20, '9'), "span 1 names no list of passes"},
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

namespace {

using Kestrion::ClockPasses;
using Pieces = std::vector<std::tuple<ptime, ptime, ClockPasses::Pass>>;

Pieces piecesOf(const ClockPasses& passes, const ClockPasses::Moment& from, const ClockPasses::Moment& to)
{
    Pieces pieces;
    for (const ClockPasses::Piece& piece : passes.pieces(from, to)) pieces.emplace_back(piece.from, piece.to, piece.pass);
    return pieces;
}

// The passes of the clock: a reading behind the latest one begins a pass (only for the one who may), a time that
// spans steps back is its pieces in each, and the text reads back whole or is refused naming its cause.
TEST(ClockPasses, AReadingBehindTheLatestBeginsAPassAndATimeAcrossStepsIsItsPieces)
{
    ClockPasses passes;
    EXPECT_FALSE(passes.observe(at("10:00:00"), ptime(), true));
    EXPECT_FALSE(passes.observe(at("10:20:00"), ptime(), true));
    EXPECT_FALSE(passes.observe(at("09:50:00"), at("09:49:59"), false)) << "a tracking's tick finds its own step";
    EXPECT_EQ(passes.current(), 0u);
    EXPECT_TRUE(passes.observe(at("09:50:00"), at("09:49:59"), true));
    EXPECT_EQ(passes.current(), 1u);
    EXPECT_EQ(passes.latest(), at("09:50:00"));
    passes.observe(at("09:55:00"), ptime(), true);
    passes.begin(at("09:30:00")); // a tick's own step back
    passes.observe(at("09:31:00"), ptime(), true);
    EXPECT_EQ(piecesOf(passes, {at("10:05:00"), 0}, {at("09:31:00"), 2}),
              (Pieces{{at("10:05:00"), at("10:20:00"), 0},
                      {at("09:49:59"), at("09:55:00"), 1},
                      {at("09:30:00"), at("09:31:00"), 2}}));
    EXPECT_EQ(piecesOf(passes, {at("09:51:00"), 1}, {at("09:54:00"), 1}), (Pieces{{at("09:51:00"), at("09:54:00"), 1}}));
    EXPECT_TRUE(piecesOf(passes, {at("09:54:00"), 1}, {at("09:51:00"), 1}).empty());
    EXPECT_TRUE(piecesOf(passes, {at("09:31:00"), 2}, {at("10:00:00"), 1}).empty()) << "passes do not run back";
    for (int i = 0; i < 40; ++i) passes.begin(at("09:00:00") + seconds(i));
    EXPECT_EQ(passes.current(), 42u);
    // Passes no longer kept give nothing: what is known of the time is kept.
    EXPECT_EQ(piecesOf(passes, {at("09:51:00"), 1}, {at("09:00:40"), 42}),
              (Pieces{{at("09:00:39"), at("09:00:40"), 42}}));
    std::string error;
    const std::optional<ClockPasses> read = ClockPasses::parse(passes.text(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->text(), passes.text());
    EXPECT_LE(passes.text().size(), ClockPasses::MaxTextLength);
    EXPECT_EQ(ClockPasses::parse("0/-/-", error)->current(), 0u);
}

TEST(ClockPasses, ATextThatIsNotOneIsRefusedWholeNamingItsCause)
{
    const std::string a = "2026-03-02T10:00:00Z";
    std::string tooMany;
    for (std::size_t i = 0; i <= ClockPasses::MaxKept; ++i) tooMany += (tooMany.empty() ? "" : " ") + std::to_string(i) + "/-/-";
    const struct {
        std::string text;
        std::string cause;
    } rows[] = {
        {std::string(ClockPasses::MaxTextLength + 1, '1'), "characters long, more than"},
        {tooMany, "names more than 32 passes"},
        {"", "pass 1 \"\" is not a number and two times"},
        {"1/" + a, "is not a number and two times"},
        {"x/" + a + "/" + a, "pass 1 \"x/"},
        {"1/" + a + "/2026-02-30T10:00:00Z", "is not a number and two times"},
        {"3/-/- 3/-/-", "pass 2 does not follow the pass before it"},
        {"3/-/- 2/-/-", "pass 2 does not follow the pass before it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 80));
        std::string error;
        EXPECT_FALSE(ClockPasses::parse(row.text, error).has_value());
        EXPECT_NE(error.find(row.cause), std::string::npos) << error;
    }
}

} // namespace
