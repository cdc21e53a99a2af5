// Reads one part of a configuration tree: the child at the dotted name, into an integration map or a list of
// texts. False, with a DEBUG line "Error loading " + name, when the child is missing or does not read.
#pragma once
#include <boost/property_tree/ptree_fwd.hpp>

#include <string>
#include <vector>

namespace Kestrion {

class IntegrationMap;

template <class T>
bool SafeRead(const std::string& name, const boost::property_tree::ptree& tree, T& value);

template <>
bool SafeRead<IntegrationMap>(const std::string& name, const boost::property_tree::ptree& tree, IntegrationMap& value);
template <>
bool SafeRead<std::vector<std::string>>(const std::string& name, const boost::property_tree::ptree& tree,
                                        std::vector<std::string>& value);

} // namespace Kestrion
