#include "storage/StorageIO.h"

#include "core/DataUtil.h"

#include <boost/property_tree/ptree.hpp>

#include <istream>

namespace Kestrion {

std::string TypeNameOf(const std::type_info& type)
{
    const std::string name = Utility::Demangle(type.name());
    const auto colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

void IO<boost::property_tree::ptree>::Read(boost::property_tree::ptree& tree, std::istream& input)
{
    tree.clear();
    Utility::ReadJson(input, tree);
}

void IO<boost::property_tree::ptree>::Write(const boost::property_tree::ptree& tree, std::ostream& output)
{
    Utility::WriteJson(output, tree);
}

} // namespace Kestrion
