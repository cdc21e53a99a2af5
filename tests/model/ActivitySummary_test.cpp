#include "model/ActivitySummary.h"

#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <tuple>
#include <vector>

namespace summary = Kestrion::ActivitySummary;
using testing_support::LogCapture;

namespace {

// The shape of a tracked block: its reading and its raw lists.
struct Reading {
    uint16_t tracked = 0, mouse = 0, keyboard = 0, overall = 0;
    uint32_t flags = 0;
};
struct Application {
    std::string id, name, binary, version, title, url;
    uint16_t tracked = 0, activation = 0;
};
struct Url {
    std::string url, name;
    uint16_t tracked = 0, activation = 0;
};
struct Block {
    Reading reading;
    std::list<Application> applications;
    std::list<Url> urls;
};

using Counters = std::tuple<int, int, int, int>; // tracked, mouse, keyboard, overall

Counters counters(const Reading& r) { return {r.tracked, r.mouse, r.keyboard, r.overall}; }

TEST(ActivitySummaryTest, AdjustTrackedTable)
{
    struct Case {
        Counters before;
        uint16_t tracked;
        Counters after;
    };
    const Case cases[] = {
        {{600, 300, 200, 500}, 300, {300, 150, 100, 250}}, // ratio 0.5
        {{3, 1, 1, 2}, 1, {1, 0, 0, 1}}, // round(1/3) = 0, round(2/3) = 1
        {{600, 300, 200, 500}, 700, {700, 300, 200, 500}}, // longer: nothing scaled
        {{4, 2, 1, 3}, 2, {2, 1, 1, 2}}, // halves away from zero: 0.5 -> 1, 1.5 -> 2
        {{600, 610, 620, 630}, 600, {600, 600, 600, 600}}, // same length: the three capped
        {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Reading r;
        std::tie(r.tracked, r.mouse, r.keyboard, r.overall) = c.before;
        r.flags = 0x3000001;
        summary::adjustTracked(r, c.tracked);
        EXPECT_EQ(counters(r), c.after) << std::get<0>(c.before) << " -> " << c.tracked;
        EXPECT_EQ(r.flags, 0x3000001u);
    }
}

TEST(ActivitySummaryTest, AdjustTrackedLogsEachCappedCounter)
{
    LogCapture capture(Log::TRACE);
    Reading r{600, 300, 200, 500};
    summary::adjustTracked(r, 300);
    EXPECT_EQ(LogCapture::countContaining("reading ("), 0);

    Reading over{600, 601, 200, 610};
    summary::adjustTracked(over, 600);
    EXPECT_TRUE(LogCapture::has("Overall reading (610) is greater than tracked reading (600) and will be adjusted"));
    EXPECT_TRUE(LogCapture::has("Mouse reading (601) is greater than tracked reading (600) and will be adjusted"));
    EXPECT_EQ(LogCapture::count("Keyboard reading ("), 0);
}

// The records as the Windows grabber fills them: no id, the program file as the key.
TEST(ActivitySummaryTest, ApplicationsMergePerApplicationKeyInKeyOrderAndAreCutAtTheBlockEnd)
{
    Block block;
    block.reading.tracked = 600;
    block.applications = {
        {"", "Zeta 1", "/bin/zeta", "", "", "", 100, 0},
        {"", "Alpha", "/bin/alpha", "", "", "", 50, 100},
        {"", "Zeta 2", "/bin/zeta", "2", "t", "u", 250, 400}, // runs 50 s past the end
        {"", "nameless", "", "", "", "", 20, 150},
        {"", "Late", "/bin/late", "", "", "", 10, 601}, // starts after the end: dropped
        {"", "Edge", "/bin/edge", "", "", "", 30, 600}, // starts at the end: counted, adds nothing
        {"", "nameless 2", "", "", "", "", 5, 170},
        {"pkg.app", "Packaged", "", "", "", "", 7, 180}, // an id without program file: the id is the key
        {"other.id", "Zeta 3", "/bin/zeta", "", "", "", 0, 190}, // the program file wins over an id
    };
    const std::vector<Application> result = summary::applicationSummary(block);
    std::vector<std::tuple<std::string, std::string, std::string, int, int>> entries; // id, name, binary, s, n
    for (const Application& a : result) entries.emplace_back(a.id, a.name, a.binary, a.tracked, a.activation);
    using E = std::tuple<std::string, std::string, std::string, int, int>;
    EXPECT_EQ(entries, (std::vector<E>{
                           {"", "Alpha", "/bin/alpha", 50, 1},
                           {"", "Edge", "/bin/edge", 0, 1},
                           // 100 + 250 - (400 + 250 - 600) + 0, three records; the last record's texts
                           {"other.id", "Zeta 3", "/bin/zeta", 300, 3},
                           {"kestrion-unknown", "nameless 2", "", 25, 2},
                           {"pkg.app", "Packaged", "", 7, 1},
                       }));
}

TEST(ActivitySummaryTest, UrlsMergePerUrlDropEmptyAndLateOnes)
{
    LogCapture capture(Log::TRACE);
    Block block;
    block.reading.tracked = 300;
    block.urls = {
        {"https://b.example/", "B old", 100, 0}, {"", "empty", 40, 100},
        {"https://a.example/", "A", 30, 120},    {"https://b.example/", "B new", 80, 250}, // 30 s past the end
        {"https://c.example/", "C", 10, 301},
    };
    const std::vector<Url> result = summary::urlSummary(block);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(std::make_tuple(result[0].url, result[0].name, result[0].tracked, result[0].activation),
              std::make_tuple("https://a.example/", "A", 30, 0));
    EXPECT_EQ(std::make_tuple(result[1].url, result[1].name, result[1].tracked, result[1].activation),
              std::make_tuple("https://b.example/", "B new", 150, 0));
    EXPECT_TRUE(LogCapture::has("Discarding empty URL record : 40"));
    EXPECT_TRUE(LogCapture::has("Discarding URL : https://c.example/ - 10  300/301"));
    EXPECT_TRUE(LogCapture::has("Adjusting URL time : https://b.example/ -30"));
}

TEST(ActivitySummaryTest, EmptyBlockGivesEmptySummaries)
{
    const Block block;
    EXPECT_TRUE(summary::applicationSummary(block).empty());
    EXPECT_TRUE(summary::urlSummary(block).empty());
}

} // namespace
