// The shared serialization of times, containers and optional values through Boost's XML archives.
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::serialization::make_nvp;

enum class Colour { Red = 1, Blue = 7 };

struct Sample {
    ptime when;
    time_duration length;
    boost::optional<int> maybe;
    std::set<unsigned> ids;
    std::list<std::string> names;
    Colour colour = Colour::Red;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int)
    {
        ar& make_nvp("when", when);
        ar& make_nvp("length", length);
        ar& make_nvp("maybe", maybe);
        ar& make_nvp("ids", ids);
        ar& make_nvp("names", names);
        ar& make_nvp("colour", colour);
    }
};

std::string save(const Sample& sample)
{
    std::ostringstream out;
    {
        boost::archive::xml_oarchive archive(out);
        archive << make_nvp("items", sample);
    }
    return out.str();
}

Sample load(const std::string& text)
{
    std::istringstream in(text);
    boost::archive::xml_iarchive archive(in);
    Sample sample;
    archive >> make_nvp("items", sample);
    return sample;
}

TEST(RecordSerialization, ValuesSurviveTheTripThroughXml)
{
    Sample sample;
    sample.when =
        ptime(boost::gregorian::date(2026, 1, 2), time_duration(3, 4, 5) + boost::posix_time::microseconds(678));
    sample.length = boost::posix_time::not_a_date_time;
    sample.maybe = -4;
    sample.ids = {3, 1, 2};
    sample.names = {"a&b", "", "<c>"};
    sample.colour = Colour::Blue;

    const std::string text = save(sample);
    EXPECT_NE(text.find("<date>20260102</date>"), std::string::npos) << text;
    EXPECT_NE(text.find("<time_duration_fractional_seconds>678</time_duration_fractional_seconds>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<colour>7</colour>"), std::string::npos) << text;

    const Sample back = load(text);
    EXPECT_EQ(back.when, sample.when);
    EXPECT_TRUE(back.length.is_not_a_date_time());
    EXPECT_EQ(back.maybe, sample.maybe);
    EXPECT_EQ(back.ids, sample.ids);
    EXPECT_EQ(back.names, sample.names);
    EXPECT_EQ(back.colour, Colour::Blue);
}

TEST(RecordSerialization, UnsetTimeStoresOnlyItsDate)
{
    Sample sample;
    const std::string text = save(sample);
    EXPECT_NE(text.find("<date>not-a-date-time</date>"), std::string::npos) << text;
    const auto when = text.find("<when");
    EXPECT_EQ(text.find("ptime_time_duration", when), text.find("ptime_time_duration"));
    EXPECT_EQ(text.substr(when, text.find("</when>") - when).find("ptime_time_duration"), std::string::npos);
    EXPECT_TRUE(load(text).when.is_not_a_date_time());
    EXPECT_FALSE(load(text).maybe);
}

} // namespace
