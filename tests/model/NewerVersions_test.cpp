// A record stored by a newer program is refused, nested or at the top, rather than read in part.
#include "model/BreakPolicy.h"
#include "model/ControllerStates.h"
#include "model/LocationData.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/Rules.h"
#include "model/UserInfo.h"

#include "XmlRecords.h"

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace {

using namespace Kestrion;

// Raises the class version written on the first element of that name.
std::string bump(const std::string& xml, const std::string& element, int from)
{
    const std::regex start("<" + element + " class_id=\"([0-9]+)\" tracking_level=\"0\" version=\"" +
                           std::to_string(from) + "\">");
    std::smatch match;
    if (!std::regex_search(xml, match, start)) {
        throw std::runtime_error("no " + element + " of version " + std::to_string(from));
    }
    return match.prefix().str() + "<" + element + " class_id=\"" + match[1].str() +
        "\" tracking_level=\"0\" version=\"" + std::to_string(from + 1) + "\">" + match.suffix().str();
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
              }}),
    [](const auto& info) { return info.param.name; });

} // namespace
