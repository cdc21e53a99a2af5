// The readers that turn the service's replies into records. A value that is missing, or that does not convert,
// takes the record's default unless a reader says the key is required (then the property tree's ptree_bad_path
// or ptree_bad_data comes through). Every list a reader walks holds at most kMaxReplyEntries entries and nested
// choices go at most kMaxChoiceDepth levels deep; a reply beyond that is refused as Exception::BadResponseError.
#pragma once
#include "model/FieldForm.h"
#include "model/Rules.h"
#include "model/Site.h"
#include "model/Task.h"
#include "model/TimeEntry.h"
#include "model/UserInfo.h"
#include "server/ServerRecords.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace Kestrion {

constexpr std::size_t kMaxReplyEntries = 100000;
constexpr int kMaxChoiceDepth = 16;

// Throws Exception::BadResponseError naming what when the node has more than kMaxReplyEntries children.
void checkEntries(const boost::property_tree::ptree& node, const char* what);

// The key as an RFC 3339 time; "null", absence and an unreadable text give not-a-date-time.
boost::posix_time::ptime readTime(const boost::property_tree::ptree& tree, const std::string& key);

// The client check's "time_delta", the deviation of this computer's clock: a decimal number of seconds (a sign,
// up to 10 digits, a fraction that is dropped) of at most kMaxClockDeltaSeconds either way; empty for anything
// else, absence included.
constexpr long long kMaxClockDeltaSeconds = 100LL * 366 * 24 * 3600;
std::optional<long long> readClockDelta(const boost::property_tree::ptree& reply);

// "passive_tracking_shift" 1, "passive_tracking_always" 0, any other text -1.
PassiveTrackingRule::Type passiveRuleTypeFromString(const std::string& text);
// "track" 1, "notify" 2, any other text 0.
SiteRule::Action siteRuleActionFromString(const std::string& text);

void fromTree(const boost::property_tree::ptree& tree, Task& task);
void fromTree(const boost::property_tree::ptree& tree, UserInfo& user);
// Needs a readable "oauth_token" object when one is present (std::logic_error "Invalid tokens reply").
void fromTree(const boost::property_tree::ptree& tree, UserInfoState& state);
void fromTree(const boost::property_tree::ptree& tree, Site& site);
void fromTree(const boost::property_tree::ptree& tree, PassiveTrackingRule& rule);
// "project_ids" and "site_ids" are required.
void fromTree(const boost::property_tree::ptree& tree, ProjectAssociationRule& rule);
void fromTree(const boost::property_tree::ptree& tree, SiteRule& rule);
// "label", "type" and, with "input", its "type" are required; the name is left to the caller.
void fromTree(const boost::property_tree::ptree& tree, IntegrationField& field);
void fromTree(const boost::property_tree::ptree& tree, FieldForm& form);
void fromTree(const boost::property_tree::ptree& tree, TimeEntryValidation& validation);
void fromTree(const boost::property_tree::ptree& tree, TimeEntryOptionPage& page);

// The fields of "fields" (first of equal keys wins) in the order of the names under orderKey, each named after
// its key; names without a field are skipped, a name listed twice gives the field twice. Both keys required.
OrgFields readOrderedFields(const boost::property_tree::ptree& reply, const std::string& orderKey);
// The (value, label) choices of each member (first of equal names wins); a member without children has none.
FieldDomainValues readFieldDomainValues(const boost::property_tree::ptree& node);

} // namespace Kestrion
