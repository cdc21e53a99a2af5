// The fields the server asks for when an organisation is created, as it describes them.
#pragma once
#include <boost/property_tree/ptree.hpp>

namespace Kestrion {

struct OrgFields {
    boost::property_tree::ptree fields;
};

} // namespace Kestrion
