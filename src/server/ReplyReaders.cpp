// Readers of tasks, users, sites and rules.
#include "server/ReplyReaders.h"

#include "core/Exception.h"
#include "core/TimeUtil.h"
#include "server/OAuth2AccessTokens.h"
#include "server/ServerDeployment.h"

namespace Kestrion {

using boost::property_tree::ptree;

void checkEntries(const ptree& node, const char* what)
{
    if (node.size() <= kMaxReplyEntries) return;
    BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                          << Exception::tag_what_message(std::string("too many entries in ") + what));
}

boost::posix_time::ptime readTime(const ptree& tree, const std::string& key)
{
    const std::string text = tree.get<std::string>(key, "null");
    if (text == "null") return boost::posix_time::ptime();
    return Utility::ParseRFC3339(text);
}

std::optional<long long> readClockDelta(const ptree& reply)
{
    const auto text = reply.get_optional<std::string>(ptree::path_type("time_delta", '\0'));
    if (!text || text->empty() || text->size() > 24) return std::nullopt;
    std::size_t at = (*text)[0] == '-' || (*text)[0] == '+' ? 1 : 0;
    const bool negative = (*text)[0] == '-';
    long long seconds = 0;
    const std::size_t digits = at;
    for (; at < text->size() && at - digits < 10 && (*text)[at] >= '0' && (*text)[at] <= '9'; ++at)
        seconds = seconds * 10 + ((*text)[at] - '0');
    if (at == digits) return std::nullopt;
    if (at < text->size() && (*text)[at] == '.') {
        const std::size_t fraction = ++at;
        while (at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9') ++at;
        if (at == fraction) return std::nullopt;
    }
    if (at != text->size() || seconds > kMaxClockDeltaSeconds) return std::nullopt;
    return negative ? -seconds : seconds;
}

PassiveTrackingRule::Type passiveRuleTypeFromString(const std::string& text)
{
    if (text == "passive_tracking_shift") return PassiveTrackingRule::WithinShifts;
    if (text == "passive_tracking_always") return PassiveTrackingRule::Always;
    return PassiveTrackingRule::Unknown;
}

SiteRule::Action siteRuleActionFromString(const std::string& text)
{
    if (text == "track") return SiteRule::Track;
    if (text == "notify") return SiteRule::Notify;
    return SiteRule::None;
}

namespace {

// A key holding a signed 32-bit number, stored in an unsigned field as the service's ids are.
uint32_t readId(const ptree& tree, const std::string& key) { return static_cast<uint32_t>(tree.get<int32_t>(key, 0)); }

// The elements of an array of ids; an element that does not convert counts as 0.
void readIds(const ptree& array, std::set<uint32_t>& ids)
{
    checkEntries(array, "an id list");
    for (const auto& element : array) ids.insert(static_cast<uint32_t>(element.second.get_value<int32_t>(0)));
}

} // namespace

void fromTree(const ptree& tree, Task& task)
{
    task.id = readId(tree, "id");
    task.summary = tree.get<std::string>("summary", "(Unknown)");
    task.project = readId(tree, "project_id");
    task.next = readId(tree, "next");
    task.details = tree.get<std::string>("details", "");
    task.createdAt = readTime(tree, "created_at");
    task.updatedAt = readTime(tree, "updated_at");
    checkEntries(tree, "a task");
    for (const auto& [key, member] : tree)
        if (key != "action") task.attributes.emplace(key, member.data()); // the first of equal keys wins
}

void fromTree(const ptree& tree, UserInfo& user)
{
    user.user_id = tree.get<uint32_t>("id", 0);
    user.name = tree.get<std::string>("name", "(Unknown)");
    user.email = tree.get<std::string>("email", "(Unknown)");
    user.channel = tree.get<std::string>("settings.channel", "");
    user.avatar = tree.get<std::string>("avatar.normal", ServerDeployment::kDefaultAvatarUrl);
    user.durationFormat = tree.get<std::string>("settings.duration_format", "") == "decimal" ? 1 : 2;
}

void fromTree(const ptree& tree, UserInfoState& state)
{
    const std::string status = tree.get<std::string>("status", "unknown");
    state.status = status == "active" ? UserInfoState::Active
        : status == "confirming"      ? UserInfoState::Confirming
                                      : UserInfoState::Unknown;
    state.checkToken = tree.get<std::string>("check_token", "");
    if (const auto oauth = tree.get_child_optional("oauth_token")) {
        state.apiToken = ApiToken(OAuth2::AccessTokens::fromReply(*oauth));
    } else {
        state.apiToken = ApiToken::read(tree);
    }
    const std::string organizations = tree.get<std::string>("has_orgs", "unknown");
    state.hasOrganizations = organizations == "true" ? UserInfoState::HasOrganizations
        : organizations == "false"                   ? UserInfoState::NoOrganizations
                                                     : UserInfoState::OrganizationsUnknown;
    fromTree(tree, state.userInfo);
}

void fromTree(const ptree& tree, Site& site)
{
    site.id = readId(tree, "id");
    site.latitude = tree.get<float>("latitude", 0);
    site.longitude = tree.get<float>("longitude", 0);
    site.radius = tree.get<float>("radius", 0);
    site.name = tree.get<std::string>("name", "<unknown>");
    site.address = tree.get<std::string>("address", "");
}

void fromTree(const ptree& tree, PassiveTrackingRule& rule)
{
    rule.org_id = readId(tree, "organization_id");
    rule.type = passiveRuleTypeFromString(tree.get<std::string>("type", ""));
    if (const auto ids = tree.get_child_optional("site_ids")) readIds(*ids, rule.site_ids);
    if (const auto shifts = tree.get_child_optional("restrict_to_times")) {
        checkEntries(*shifts, "a shift list");
        for (const auto& element : *shifts)
            rule.shifts.push_back({readTime(element.second, "start_time"), readTime(element.second, "stop_time")});
    }
}

void fromTree(const ptree& tree, ProjectAssociationRule& rule)
{
    readIds(tree.get_child("project_ids"), rule.project_ids);
    readIds(tree.get_child("site_ids"), rule.site_ids);
    rule.restrict_start = tree.get<bool>("restrict_start", false);
}

void fromTree(const ptree& tree, SiteRule& rule)
{
    rule.site_id = readId(tree, "site_id");
    rule.enter_action = siteRuleActionFromString(tree.get<std::string>("enter_action", ""));
    rule.exit_action = siteRuleActionFromString(tree.get<std::string>("exit_action", ""));
    rule.start_project_id = readId(tree, "start_project_id");
    rule.start_task_id = readId(tree, "start_task_id");
}

} // namespace Kestrion
