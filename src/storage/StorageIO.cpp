#include "storage/StorageIO.h"

#include "core/DataUtil.h"
#include "core/JsonScan.h"

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/throw_exception.hpp>

#include <istream>
#include <iterator>
#include <sstream>
#include <string>

namespace Kestrion {

std::string TypeNameOf(const std::type_info& type)
{
    const std::string name = Utility::Demangle(type.name());
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

namespace {

// The store's JSON files hold a few settings; a tree node costs a few hundred bytes, so their values are bounded
// before the parse makes one node for each.
constexpr std::size_t kMaxJsonValues = 100000;

} // namespace

void IO<boost::property_tree::ptree>::Read(boost::property_tree::ptree& tree, std::istream& input)
{
    tree.clear();
    std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (JsonScan::ValueBound(text) > kMaxJsonValues)
        BOOST_THROW_EXCEPTION(boost::property_tree::json_parser::json_parser_error(
            "more than " + std::to_string(kMaxJsonValues) + " values", std::string(), 0));
    std::istringstream stream(std::move(text));
    Utility::ReadJson(stream, tree);
}

void IO<boost::property_tree::ptree>::Write(const boost::property_tree::ptree& tree, std::ostream& output)
{
    Utility::WriteJson(output, tree);
}

} // namespace Kestrion
