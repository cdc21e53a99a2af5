// Custom fields as the service's forms describe them: the ordered field list of a task or organization form,
// the choices of list fields by field name, and a whole form with its values and errors.
#pragma once
#include "model/Integration.h"

#include <boost/property_tree/ptree.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

// The fields to show, in the order the service gives.
struct OrgFields : std::vector<IntegrationField> {};

// (value, label) choices by field name.
using FieldChoices = std::vector<std::pair<std::string, std::string>>;
using FieldDomainValues = std::map<std::string, FieldChoices>;

struct FieldErrors {
    std::string description;
    std::map<std::string, std::string> details; // field name -> message
    std::string error;
};

struct FieldForm {
    std::vector<std::string> field_order;
    std::map<std::string, IntegrationField> fields; // each field's name equals its key
    FieldDomainValues field_domain_values;
    FieldErrors field_errors;
    boost::property_tree::ptree field_values;
};

} // namespace Kestrion
