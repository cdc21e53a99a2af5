#include "storage/SafeRead.h"

#include "core/Log.h"
#include "model/Integration.h"
#include "model/ptree_iarchive.h"

#include <boost/property_tree/ptree.hpp>

namespace Kestrion {
namespace {

template <class Reader>
bool readChild(const std::string& name, const boost::property_tree::ptree& tree, Reader read)
{
    const auto child = tree.get_child_optional(boost::property_tree::ptree::path_type(name, '.'));
    if (!child) {
        LOG_DEBUG("Error loading " << name);
        return false;
    }
    try {
        read(*child);
        return true;
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Error loading " << name << " : ");
        return false;
    }
}

} // namespace

template <>
bool SafeRead<IntegrationMap>(const std::string& name, const boost::property_tree::ptree& tree, IntegrationMap& value)
{
    return readChild(name, tree, [&](const boost::property_tree::ptree& child) {
        archive::ptree_iarchive reader(child);
        value.serialize(reader, 1);
    });
}

template <>
bool SafeRead<std::vector<std::string>>(const std::string& name, const boost::property_tree::ptree& tree,
                                        std::vector<std::string>& value)
{
    return readChild(name, tree, [&](const boost::property_tree::ptree& child) {
        for (const auto& item : child) value.push_back(item.second.data());
    });
}

} // namespace Kestrion
