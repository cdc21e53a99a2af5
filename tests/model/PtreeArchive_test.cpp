#include "model/ptree_iarchive.h"
#include "model/ptree_oarchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/serialization/array.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <list>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::property_tree::ptree;

namespace {

class test_iarchive : public ptree_iarchive_impl<test_iarchive> {
public:
    explicit test_iarchive(const ptree& tree, unsigned int flags = 0) : ptree_iarchive_impl<test_iarchive>(tree, flags)
    {}
};

class test_oarchive : public ptree_oarchive_impl<test_oarchive> {
public:
    explicit test_oarchive(ptree& tree, unsigned int flags = 0) : ptree_oarchive_impl<test_oarchive>(tree, flags) {}
};

ptree json(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

bool hasAttribute(const ptree& node)
{
    for (const auto& child : node)
        if ((!child.first.empty() && child.first[0] == '@') || hasAttribute(child.second)) return true;
    return false;
}

enum class Colour { Red = 1, Green = 2, Blue = 7 };

struct Inner {
    int id = 0;
    std::string name;
    bool operator==(const Inner&) const = default;
    template <class Archive>
    void serialize(Archive& ar, unsigned int)
    {
        ar& boost::serialization::make_nvp("id", id);
        ar& boost::serialization::make_nvp("name", name);
    }
};

struct Record {
    int count = 0; // a member named like the collection size is an ordinary member
    unsigned char small = 0;
    long long big = 0;
    bool flag = false;
    float ratio = 0;
    double latitude = 0;
    std::string text;
    Colour colour = Colour::Red;
    ptime at;
    time_duration spent;
    Inner inner;
    std::vector<int> numbers;
    std::vector<Inner> inners;
    std::vector<std::vector<std::string>> grid;
    std::map<std::string, std::string> attributes;
    std::map<int, Inner> byId;
    int item = 0; // a member named like collection elements, outside any collection
    std::set<std::string> tags;
    std::array<int, 3> triple{};
    std::list<ptime> times;
    boost::optional<int> maybe;
    boost::optional<int> nothing;
    bool operator==(const Record&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned int)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("count", count);
        ar& make_nvp("small", small);
        ar& make_nvp("big", big);
        ar& make_nvp("flag", flag);
        ar& make_nvp("ratio", ratio);
        ar& make_nvp("geo.latitude", latitude);
        ar& make_nvp("text", text);
        ar& make_nvp("colour", colour);
        ar& make_nvp("at", at);
        ar& make_nvp("spent", spent);
        ar& make_nvp("inner", inner);
        ar& make_nvp("numbers", numbers);
        ar& make_nvp("inners", inners);
        ar& make_nvp("grid", grid);
        ar& make_nvp("attributes", attributes);
        ar& make_nvp("byId", byId);
        ar& make_nvp("item", item);
        ar& make_nvp("tags", tags);
        ar& make_nvp("triple", triple);
        ar& make_nvp("times", times);
        ar& make_nvp("maybe", maybe);
        ar& make_nvp("nothing", nothing);
    }
};

Record sampleRecord()
{
    Record r;
    r.count = 3;
    r.small = 200;
    r.big = -1234567890123LL;
    r.flag = true;
    r.ratio = 0.1f;
    r.latitude = 52.520008;
    r.text = "caf\xC3\xA9 \"quoted\"";
    r.colour = Colour::Blue;
    r.at = ptime(boost::gregorian::date(2021, 3, 4), time_duration(5, 6, 7) + boost::posix_time::milliseconds(250));
    r.spent = boost::posix_time::seconds(90) + boost::posix_time::milliseconds(500);
    r.inner = {7, "seven"};
    r.numbers = {1, 2, 3};
    r.inners = {{1, "one"}, {2, "two"}};
    r.grid = {{"a", "b"}, {}, {"c"}};
    r.attributes = {{"k.dotted", "v1"}, {"plain", ""}};
    r.byId = {{4, {4, "four"}}, {9, {9, "nine"}}};
    r.item = 11;
    r.tags = {"x", "y"};
    r.triple = {7, 8, 9};
    r.times = {r.at, ptime()};
    r.maybe = 5;
    return r;
}

// Named values and the entry of the whole object.
template <class T>
void saveNamed(ptree& tree, const char* name, const T& value, unsigned int flags)
{
    test_oarchive ar(tree, flags);
    ar << boost::serialization::make_nvp(name, value);
}

template <class T>
void loadNamed(const ptree& tree, const char* name, T& value, unsigned int flags)
{
    test_iarchive ar(tree, flags);
    ar >> boost::serialization::make_nvp(name, value);
}

struct Versioned {
    int value = 0;
    template <class Archive>
    void serialize(Archive& ar, unsigned int version)
    {
        ar& boost::serialization::make_nvp("value", value);
        seen = version;
    }
    unsigned int seen = 99;
};

// Three occurrences of one name, read one member at a time.
struct Triple {
    int a = -1, b = -1, c = -1;
    template <class Archive>
    void serialize(Archive& ar, unsigned int)
    {
        ar& boost::serialization::make_nvp("entry", a);
        ar& boost::serialization::make_nvp("entry", b);
        ar& boost::serialization::make_nvp("entry", c);
    }
};

struct Probe {
    Inner a{5, "five"};
    Inner inner{6, "six"};
    Triple triple;
    int missing = 42;
    template <class Archive>
    void serialize(Archive& ar, unsigned int)
    {
        ar& boost::serialization::make_nvp("id", a.id);
        ar& boost::serialization::make_nvp("name", a.name);
        ar& boost::serialization::make_nvp("inner", inner);
        ar& boost::serialization::make_nvp("missing", missing);
        triple.serialize(ar, 0);
    }
};

} // namespace

BOOST_CLASS_VERSION(Versioned, 3)

TEST(PtreeArchive, RoundTripsARecordWithAndWithoutAttributes)
{
    for (unsigned int flags : {0x08u, 0x00u, 0x28u}) {
        SCOPED_TRACE(flags);
        const Record original = sampleRecord();
        ptree tree;
        saveNamed(tree, "record", original, flags);
        EXPECT_EQ((flags & 0x08) != 0, !hasAttribute(tree));
        Record back;
        loadNamed(tree, "record", back, flags | 0x20);
        EXPECT_EQ(original, back);
        Record strict;
        loadNamed(tree, "record", strict, flags & ~0x20u);
        EXPECT_EQ(original, strict);
    }
}

TEST(PtreeArchive, WritesTheDocumentedTreeShape)
{
    ptree tree;
    saveNamed(tree, "record", sampleRecord(), 0x08);
    const ptree& r = tree.get_child("record");
    EXPECT_EQ("3", r.get<std::string>("count"));
    EXPECT_EQ("200", r.get<std::string>("small"));
    EXPECT_EQ("true", r.get<std::string>("flag"));
    EXPECT_EQ("0.1", r.get<std::string>("ratio"));
    EXPECT_EQ("52.520008", r.get<std::string>("geo.latitude"));
    EXPECT_EQ("7", r.get<std::string>("colour"));
    EXPECT_EQ("2021-03-04T05:06:07.250000Z", r.get<std::string>("at"));
    EXPECT_EQ("90.500", r.get<std::string>("spent"));
    // Collections are arrays: elements under the empty key, no size or element version children.
    const ptree& numbers = r.get_child("numbers");
    ASSERT_EQ(3u, numbers.size());
    for (const auto& element : numbers) EXPECT_EQ("", element.first);
    EXPECT_EQ("1", numbers.begin()->second.data());
    // A map of texts keeps its keys verbatim, dots included.
    const ptree& attributes = r.get_child("attributes");
    ASSERT_EQ(2u, attributes.size());
    EXPECT_EQ("k.dotted", attributes.begin()->first);
    EXPECT_EQ("v1", attributes.begin()->second.data());
    // Other maps are arrays of pairs.
    EXPECT_EQ("four", r.get_child("byId").begin()->second.get<std::string>("second.name"));
}

TEST(PtreeArchive, AttributesCarryTheFixedLibraryVersionAndClassVersions)
{
    Versioned v;
    v.value = 5;
    ptree tree;
    saveNamed(tree, "v", v, 0);
    EXPECT_EQ("10", tree.get<std::string>("@library"));
    EXPECT_EQ("3", tree.get<std::string>("v.@version"));
    EXPECT_FALSE(tree.get_child("v").get_child_optional("@tracking"));

    Versioned read;
    loadNamed(tree, "v", read, 0);
    EXPECT_EQ(5, read.value);
    EXPECT_EQ(3u, read.seen);

    // Without "@library" no attribute is read: the class loads with version 0.
    tree.erase("@library");
    Versioned plain;
    loadNamed(tree, "v", plain, 0);
    EXPECT_EQ(0u, plain.seen);

    ptree none;
    saveNamed(none, "v", v, 0x08);
    EXPECT_FALSE(hasAttribute(none));
}

TEST(PtreeArchive, NameLookupByPathAndByOccurrence)
{
    const ptree tree = json(R"({"id": "4", "entry": "1", "entry": "2", "entry": "3",
                                "message": {"type": "first"}, "message": {"type": "second"}})");
    test_iarchive ar(tree);
    int id = 0;
    ar >> boost::serialization::make_nvp("id", id);
    ar >> boost::serialization::make_nvp("id", id); // a single child is found again and again
    EXPECT_EQ(4, id);
    std::vector<int> entries(3);
    for (int& e : entries) ar >> boost::serialization::make_nvp("entry", e);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), entries);
    int fourth = 0;
    try {
        ar >> boost::serialization::make_nvp("entry", fourth);
        FAIL() << "a fourth occurrence was read";
    } catch (const boost::archive::archive_exception& e) {
        EXPECT_EQ(boost::archive::archive_exception::input_stream_error, e.code);
    }
    std::string type;
    ar >> boost::serialization::make_nvp("message.type", type);
    EXPECT_EQ("first", type);
}

TEST(PtreeArchive, MissingMemberFailsUnlessSkipped)
{
    const ptree tree = json(R"({"record": {"id": "4"}})");
    Inner inner{9, "kept"};
    EXPECT_THROW(loadNamed(tree, "record", inner, 0), boost::archive::archive_exception);
    inner = {9, "kept"};
    loadNamed(tree, "record", inner, 0x20);
    EXPECT_EQ((Inner{4, "kept"}), inner);
}

TEST(PtreeArchive, SkipAbsentKeepsNullAndMissingAndReadsEveryOccurrence)
{
    const ptree tree = json(R"({"r": {"id": "null", "name": "n", "inner": {"id": "2"}, "entry": "1",
                                      "entry": "2", "entry": "3"}})");
    Probe probe;
    loadNamed(tree, "r", probe, 0x20);
    EXPECT_EQ(5, probe.a.id); // "null" counts as absent
    EXPECT_EQ("n", probe.a.name);
    EXPECT_EQ(2, probe.inner.id); // an object with empty text is present
    EXPECT_EQ("six", probe.inner.name);
    EXPECT_EQ(42, probe.missing);
    EXPECT_EQ(1, probe.triple.a); // the presence test takes no occurrence
    EXPECT_EQ(2, probe.triple.b);
    EXPECT_EQ(3, probe.triple.c);

    // A repeated name whose middle occurrence is "null": that member keeps its value, the next one reads the
    // third occurrence (the skipped occurrence is used up, not read again).
    Triple triple;
    loadNamed(json(R"({"r": {"entry": "1", "entry": "null", "entry": "3"}})"), "r", triple, 0x20);
    EXPECT_EQ(1, triple.a);
    EXPECT_EQ(-1, triple.b);
    EXPECT_EQ(3, triple.c);
}

TEST(PtreeArchive, CollectionsFromJsonArraysAndVersionChildren)
{
    std::vector<int> values;
    loadNamed(json(R"({"v": ["4", "5", "6"]})"), "v", values, 0);
    EXPECT_EQ((std::vector<int>{4, 5, 6}), values);

    // A leading "@version" child is not an element.
    ptree tree;
    ptree& v = tree.put_child("v", ptree());
    v.push_back({"@version", ptree("1")});
    v.push_back({"", ptree("8")});
    v.push_back({"", ptree("9")});
    EXPECT_EQ(2u, ptree_iprimitive::item_count(v));
    loadNamed(tree, "v", values, 0);
    EXPECT_EQ((std::vector<int>{8, 9}), values);

    // An empty node is an empty collection.
    values = {1};
    loadNamed(json(R"({"v": ""})"), "v", values, 0);
    EXPECT_TRUE(values.empty());

    // A map of texts from a JSON object.
    std::map<std::string, std::string> attributes;
    loadNamed(json(R"({"m": {"a": "1", "b": "two"}})"), "m", attributes, 0);
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "two"}}), attributes);
}

TEST(PtreeArchive, WalkStartsOverPastTheLastElement)
{
    const ptree tree = json(R"({"v": {"@version": "1", "a": "1", "b": "2"}, "none": ""})");
    ptree_iprimitive in(tree);
    in.load_start("v");
    std::vector<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        keys.push_back(in.next_item());
        in.load_end();
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), keys);
    in.load_end();
    in.load_start("none");
    EXPECT_THROW(in.next_item(), boost::archive::archive_exception);

    // With a library version, "@count" gives the size, also one larger than the node.
    ptree counted;
    counted.put("@library", 10);
    ptree& v = counted.put_child("v", ptree());
    v.push_back({"", ptree("1")});
    v.push_back({"", ptree("2")});
    v.push_back({"@count", ptree("4")});
    std::vector<std::string> values;
    loadNamed(counted, "v", values, 0);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "4", "1"}), values);
    counted.erase("@library"); // without it the attribute is not read: every child is an element
    loadNamed(counted, "v", values, 0);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), values);
}

TEST(PtreeArchive, DurationTexts)
{
    using boost::posix_time::milliseconds;
    using boost::posix_time::seconds;
    const struct {
        const char* text;
        time_duration expected;
    } reads[] = {
        {"0", seconds(0)},
        {"3600", seconds(3600)},
        {"90.500", seconds(90) + milliseconds(500)},
        {"1.5", seconds(1) + milliseconds(500)},
        {"1.05", seconds(1) + milliseconds(50)},
        {"1.2345", seconds(1) + milliseconds(234)},
        {" 7", seconds(7)},
        {"-1.500", -(seconds(1) + milliseconds(500))},
        {"9223372036854.775", boost::posix_time::microseconds(9223372036854775000LL)}, // the largest
        {"-9223372036854", -seconds(9223372036854LL)},
        {"not-a-date-time", time_duration(boost::posix_time::not_a_date_time)},
        {"+infinity", time_duration(boost::posix_time::pos_infin)},
        {"-infinity", time_duration(boost::posix_time::neg_infin)},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.text);
        ptree tree;
        tree.put("d", c.text);
        time_duration d;
        loadNamed(tree, "d", d, 0);
        EXPECT_EQ(c.expected, d);
    }
    // Beyond the range of the type: a failed read, never a wrapped (even negative) duration.
    for (const char* bad :
         {"", "null", "word", "9223372036855", "-9223372036855", "9223372036854.776", "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        ptree tree;
        tree.put("d", bad);
        time_duration d;
        try {
            loadNamed(tree, "d", d, 0);
            FAIL() << "read";
        } catch (const boost::archive::archive_exception& e) {
            EXPECT_EQ(boost::archive::archive_exception::input_stream_error, e.code);
        }
    }
    const struct {
        time_duration value;
        const char* text;
    } writes[] = {
        {seconds(3600), "3600"},
        {seconds(90) + milliseconds(500), "90.500"},
        {seconds(1) + boost::posix_time::microseconds(400), "1.000"},
        {seconds(0), "0"},
        {-(seconds(1) + milliseconds(500)), "-1.500"},
        {time_duration(boost::posix_time::not_a_date_time), "not-a-date-time"},
        {time_duration(boost::posix_time::pos_infin), "+infinity"},
        {time_duration(boost::posix_time::neg_infin), "-infinity"},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.text);
        ptree tree;
        saveNamed(tree, "d", c.value, 0x08);
        EXPECT_EQ(c.text, tree.get<std::string>("d"));
        time_duration back; // every written text reads back (to the millisecond)
        loadNamed(tree, "d", back, 0);
        if (c.value.is_special())
            EXPECT_EQ(c.value.get_rep().as_special(), back.get_rep().as_special());
        else
            EXPECT_EQ(c.value.total_milliseconds(), back.total_milliseconds());
    }
}

TEST(PtreeArchive, TimePointTexts)
{
    const ptime base(boost::gregorian::date(2021, 3, 4), time_duration(5, 6, 7));
    const struct {
        const char* text;
        ptime expected;
    } reads[] = {
        {"", ptime()},
        {"null", ptime()},
        {"<not-a-valid-date-time>", ptime()},
        {"2021-03-04T05:06:07Z", base},
        {"2021-03-04T05:06:07.250000Z", base + boost::posix_time::milliseconds(250)},
        {"garbage", ptime()},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.text);
        ptree tree;
        tree.put("t", c.text);
        ptime t = base - boost::posix_time::hours(1);
        loadNamed(tree, "t", t, 0);
        EXPECT_EQ(c.expected, t);
    }
    const struct {
        ptime value;
        const char* text;
    } writes[] = {
        {ptime(), ""},
        {base, "2021-03-04T05:06:07Z"},
        {base + boost::posix_time::milliseconds(250), "2021-03-04T05:06:07.250000Z"},
        {ptime(boost::posix_time::pos_infin), "+infinity"},
        {ptime(boost::posix_time::neg_infin), "-infinity"},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.text);
        ptree tree;
        saveNamed(tree, "t", c.value, 0x08);
        EXPECT_EQ(c.text, tree.get<std::string>("t"));
        ptime back = base; // every written text reads back
        loadNamed(tree, "t", back, 0);
        EXPECT_EQ(c.value, back);
    }
}

TEST(PtreeArchive, FloatTextsAndRoundTrips)
{
    const float nextAfterOne = std::nextafter(1.0f, 2.0f);
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.1f, "0.1"},
        {1.5f, "1.5"},
        {-2.0f, "-2"},
        {3.4e38f, "3.4e+38"},
        {nextAfterOne, "1.0000001"}, // needs more than 7 digits
        {16777217.0f, "16777216"},
        {123456.789f, "123456.79"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(c.text);
        ptree tree;
        saveNamed(tree, "f", c.value, 0x08);
        EXPECT_EQ(c.text, tree.get<std::string>("f"));
        float back = 0;
        loadNamed(tree, "f", back, 0);
        EXPECT_EQ(c.value, back);
    }
    ptree nan;
    saveNamed(nan, "f", std::numeric_limits<float>::quiet_NaN(), 0x08);
    EXPECT_EQ("nan", nan.get<std::string>("f"));
    float nanBack = 0;
    loadNamed(nan, "f", nanBack, 0);
    EXPECT_TRUE(std::isnan(nanBack));

    // Doubles: the shortest text that reads back as the same value (up to 17 digits).
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {0.1, "0.1"},
        {52.520008, "52.520008"},
        {1e100, "1e+100"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {std::nextafter(1.0, 2.0), "1.0000000000000002"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.text);
        ptree tree;
        saveNamed(tree, "d", c.value, 0x08);
        EXPECT_EQ(c.text, tree.get<std::string>("d"));
        double back = 0;
        loadNamed(tree, "d", back, 0);
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(back));
        else
            EXPECT_EQ(c.value, back);
    }
}

TEST(PtreeArchive, DottedNamesOnOutputNeverReuseNodes)
{
    ptree tree;
    {
        test_oarchive ar(tree, 0x08);
        const int one = 1, two = 2;
        ar << boost::serialization::make_nvp("a.b", one);
        ar << boost::serialization::make_nvp("a.c", two);
    }
    EXPECT_EQ(2u, tree.count("a"));
    test_iarchive in(tree);
    int v = 0;
    EXPECT_THROW(in >> boost::serialization::make_nvp("a.c", v), boost::archive::archive_exception);
}

TEST(PtreeArchive, BadTextFailsWithBadData)
{
    for (const char* json_text : {R"({"i": "abc"})", R"({"i": "12x"})", R"({"i": "300"})"}) {
        SCOPED_TRACE(json_text);
        unsigned char small = 0;
        int number = 0;
        const ptree tree = json(json_text);
        if (std::string(json_text).find("300") != std::string::npos)
            EXPECT_THROW(loadNamed(tree, "i", small, 0), boost::property_tree::ptree_bad_data);
        else
            EXPECT_THROW(loadNamed(tree, "i", number, 0), boost::property_tree::ptree_bad_data);
    }
    bool flag = false;
    loadNamed(json(R"({"b": "1"})"), "b", flag, 0);
    EXPECT_TRUE(flag);
    EXPECT_THROW(loadNamed(json(R"({"b": "yes"})"), "b", flag, 0), boost::property_tree::ptree_bad_data);
    int spaced = 0;
    loadNamed(json(R"({"i": " 12 "})"), "i", spaced, 0);
    EXPECT_EQ(12, spaced);
}

TEST(PtreeArchive, WholeSubtreeAsValue)
{
    const ptree tree = json(R"({"payload": {"x": "1", "list": ["a", "b"]}})");
    ptree payload;
    loadNamed(tree, "payload", payload, 0);
    EXPECT_EQ(tree.get_child("payload"), payload);
    ptree out;
    saveNamed(out, "copy", payload, 0x08);
    EXPECT_EQ(payload, out.get_child("copy"));
}

TEST(PtreeArchiveDeathTest, StackMisuseStops)
{
    ptree tree;
    EXPECT_DEATH(
        {
            ptree_iprimitive in(tree);
            in.load_end();
        },
        "stack.size\\(\\) > 1");
    EXPECT_DEATH(
        {
            ptree_oprimitive out(tree);
            out.save_end();
        },
        "stack.size\\(\\) > 1");
}
