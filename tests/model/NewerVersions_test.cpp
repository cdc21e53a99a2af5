// A record stored by a newer program is refused, nested or at the top, rather than read in part.
#include "model/ActivityData.h"
#include "model/BreakPolicy.h"
#include "model/ControllerStates.h"
#include "model/LocationData.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/Rules.h"
#include "model/ScreenData.h"
#include "model/SignedArchive.h"
#include "model/TrackedActivity.h"
#include "model/UserInfo.h"

#include "XmlRecords.h"

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

namespace {

using namespace Kestrion;

// Raises the class version written on the element of that name that carries version `from` (the `skip`+1-th
// such element).
std::string bump(const std::string& xml, const std::string& element, int from, int skip = 0)
{
    const std::regex start("<" + element + " class_id=\"([0-9]+)\" tracking_level=\"0\" version=\"" +
                           std::to_string(from) + "\">");
    std::smatch match;
    auto begin = xml.cbegin();
    for (int i = 0;; ++i) {
        if (!std::regex_search(begin, xml.cend(), match, start)) {
            throw std::runtime_error("no " + element + " of version " + std::to_string(from));
        }
        if (i == skip) break;
        begin = match[0].second;
    }
    return std::string(xml.cbegin(), match[0].first) + "<" + element + " class_id=\"" + match[1].str() +
        "\" tracking_level=\"0\" version=\"" + std::to_string(from + 1) + "\">" +
        std::string(match[0].second, xml.cend());
}

// The signed record files: the class versions are not digested, so a raised one still passes the signature.
const std::string kSeed = "5b0e1f7a-2c3d-4e5f-8a9b-0c1d2e3f4a5b";

template <class T>
std::string writeSigned(const std::list<T>& list)
{
    std::ostringstream out;
    {
        signed_oarchive archive(out, kSeed, 0);
        archive << boost::serialization::make_nvp("items", list);
        FinalizeArchive(archive);
    }
    return out.str();
}

template <class T>
void readSigned(const std::string& text)
{
    std::list<T> list;
    std::istringstream in(text);
    signed_iarchive archive(in, kSeed, 0);
    archive >> boost::serialization::make_nvp("items", list);
    FinalizeArchive(archive);
}

template <class T>
std::function<void()> signedNewer(std::list<T> list, const char* element, int from, int skip = 0)
{
    return [=] { readSigned<T>(bump(writeSigned(list), element, from, skip)); };
}

ApplicationData applications()
{
    ApplicationData data;
    data.applications.resize(1);
    return data;
}

UrlData urls()
{
    UrlData data;
    data.urls.resize(1);
    return data;
}

TrackedActivity block()
{
    TrackedActivity t;
    t.applications.resize(1);
    t.urls.resize(1);
    return t;
}

struct Newer {
    const char* name;
    std::function<void()> load;
};

class NewerVersions : public ::testing::TestWithParam<Newer> {};

TEST_P(NewerVersions, AreRefusedAsUnsupported)
{
    try {
        GetParam().load();
        FAIL() << "loaded";
    } catch (const boost::archive::archive_exception& e) {
        EXPECT_EQ(e.code, boost::archive::archive_exception::unsupported_class_version);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewerVersions,
    ::testing::Values(
        Newer{"Rules", [] { xml_records::read<Rules>(xml_records::fixture("Rules_v5.xml")); }},
        Newer{"UserInfo", [] { xml_records::read<UserInfo>(bump(xml_records::write(UserInfo()), "items", 2)); }},
        Newer{"NestedProjectMetadata",
              [] { xml_records::readList<Project>(bump(xml_records::write(std::list<Project>{{}}), "metadata", 15)); }},
        Newer{"NestedSite",
              [] {
                  xml_records::read<LocationControllerState>(
                      bump(xml_records::write(LocationControllerState()), "active_site", 1));
              }},
        Newer{"LocationData",
              [] {
                  xml_records::readList<LocationData>(bump(xml_records::write(std::list<LocationData>{{}}), "item", 5));
              }},
        Newer{"BreakPolicy",
              [] {
                  xml_records::readList<BreakPolicy>(bump(xml_records::write(std::list<BreakPolicy>{{}}), "item", 2));
              }},
        Newer{"OrganizationMetadata",
              [] {
                  xml_records::readList<Organization>(
                      bump(xml_records::write(std::list<Organization>{{}}), "metadata", 3));
              }},
        Newer{"EnumSet",
              [] {
                  AutomaticTrackingFixedPeriod period;
                  xml_records::read<AutomaticTrackingFixedPeriod>(bump(xml_records::write(period), "days_of_week", 0));
              }},
        Newer{"ActivityData", signedNewer<ActivityData>({{}}, "item", 4)},
        Newer{"ActivityReading", signedNewer<ActivityData>({{}}, "reading", 2)},
        Newer{"ApplicationData", signedNewer<ApplicationData>({applications()}, "item", 1)},
        Newer{"NestedApplication", signedNewer<ApplicationData>({applications()}, "item", 1, 1)},
        Newer{"UrlData", signedNewer<UrlData>({urls()}, "item", 1)},
        Newer{"NestedUrl", signedNewer<UrlData>({urls()}, "item", 1, 1)},
        Newer{"ScreenData", signedNewer<ScreenData>({{}}, "item", 3)},
        Newer{"ScreenInfo", signedNewer<ScreenData>({{}}, "screen", 0)},
        Newer{"FullScreenData", signedNewer<FullScreenData>({{}}, "item", 3)},
        Newer{"TrackedActivity", signedNewer<TrackedActivity>({block()}, "item", 0)},
        Newer{"TrackedReading", signedNewer<TrackedActivity>({block()}, "t.reading", 2)},
        Newer{"TrackedApplication", signedNewer<TrackedActivity>({block()}, "item", 1)},
        Newer{"TrackedUrl", signedNewer<TrackedActivity>({block()}, "item", 1, 1)}),
    [](const auto& info) { return info.param.name; });

} // namespace
