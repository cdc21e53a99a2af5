#include "model/EnumSet.h"
#include "model/Project.h"
#include "model/Rules.h"
#include "model/WeekDay.h"

#include "XmlRecords.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using Days = stdxx::enum_set<Kestrion::WeekDay>;
using namespace Kestrion;

std::string zeros(std::size_t n) { return std::string(n, '0'); }

struct SaveCase {
    const char* name;
    Days set;
    std::string text;
};

class EnumSetSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(EnumSetSave, WritesThirtyTwoCharactersHighestEnumeratorFirst)
{
    EXPECT_EQ(GetParam().set.to_string(), GetParam().text);
    EXPECT_EQ(Days::from_string(GetParam().text), GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnumSetSave,
                         ::testing::Values(SaveCase{"Empty", Days{}, zeros(32)},
                                           SaveCase{"SundayAndMonday", Days{Sunday, Monday}, zeros(30) + "11"},
                                           SaveCase{"SaturdayAlone", Days{Saturday}, zeros(25) + "1" + zeros(6)},
                                           SaveCase{"Weekdays", Days{Monday, Tuesday, Wednesday, Thursday, Friday},
                                                    zeros(25) + "0111110"}),
                         [](const auto& info) { return info.param.name; });

struct LoadCase {
    const char* name;
    std::string text;
    uint32_t bits;
};

class EnumSetLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(EnumSetLoad, ReadsTheLastCharacterTakenAsEnumeratorZero)
{
    EXPECT_EQ(Days::from_string(GetParam().text).bits(), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnumSetLoad,
    ::testing::Values(LoadCase{"ShortTextPaddedOnTheLeft", "101", 0b101u}, LoadCase{"EmptyText", "", 0u},
                      LoadCase{"One", "1", 1u}, LoadCase{"FullWord", std::string(32, '1'), 0xffffffffu},
                      LoadCase{"BeyondThirtyTwoNotLookedAt", std::string(40, '1'), 0xffffffffu},
                      LoadCase{"BadCharacterPastThirtyTwoIgnored", std::string(31, '0') + "1" + "xyz", 1u},
                      LoadCase{"HighBitFirst", "1" + zeros(31), 0x80000000u}),
    [](const auto& info) { return info.param.name; });

TEST(EnumSet, ACharacterOtherThanZeroOrOneFailsTheLoad)
{
    for (const std::string& text : std::vector<std::string>{"2", "10a", " 1", std::string(31, '0') + "-"}) {
        EXPECT_THROW(Days::from_string(text), std::invalid_argument) << text;
    }
}

TEST(EnumSet, HoldsEnumeratorsZeroToThirtyOne)
{
    stdxx::enum_set<int> set;
    set.insert(31);
    EXPECT_TRUE(set.contains(31));
    EXPECT_THROW(set.insert(32), std::out_of_range);
    set.erase(31);
    EXPECT_TRUE(set.empty());
}

TEST(EnumSet, ArchivedAsOneValueElement)
{
    AutomaticTrackingFixedPeriod period;
    period.days_of_week = Days{Saturday};
    const std::string xml = xml_records::write(period);
    EXPECT_EQ(xml_records::element(xml, "value"), zeros(25) + "1" + zeros(6));
    EXPECT_EQ(xml_records::read<AutomaticTrackingFixedPeriod>(xml).days_of_week, Days{Saturday});

    ProjectMetadata metadata;
    metadata.overriden_fields.insert(ProjectMetadata::idle_timeout_override);
    EXPECT_EQ(xml_records::element(xml_records::write(metadata), "value"), zeros(31) + "1");
}

TEST(EnumSet, ABadStoredTextFailsTheArchiveLoad)
{
    AutomaticTrackingFixedPeriod period;
    period.days_of_week = Days{Monday};
    std::string xml = xml_records::write(period);
    xml.replace(xml.find(zeros(30) + "10"), 32, "2");
    EXPECT_THROW(xml_records::read<AutomaticTrackingFixedPeriod>(xml), std::invalid_argument);
}

} // namespace
