// The parts of the feed walk that are not templates: the action of an item, the line about a skipped item, and
// the rule-set updater.
#include "backend/DeltaUpdater.h"

#include <algorithm>

namespace Kestrion {

using boost::property_tree::ptree;

std::string deltaAction(const ptree& item) { return item.get<std::string>("action", "update"); }

void DeltaApplier::skipped(const std::string& feed, std::size_t position, const std::exception& e)
{
    LOG_ERROR_EX(e, "Malformed item " << position << " of the delta feed " << feed << " skipped");
}

namespace {

template <class Rule>
Rule readRule(const ptree& item)
{
    Rule rule;
    DeltaArchive archive(item);
    readDelta(archive, rule);
    return rule;
}

} // namespace

bool DeltaUpdater<Rules, Rules, RuleContext>::clear(Rules& rules)
{
    cleared_ = true;
    rules.clear();
    return true;
}

bool DeltaUpdater<Rules, Rules, RuleContext>::remove(const ptree&, Rules&)
{
    LOG_INFO("Delta feed for Rules not supported yet");
    return false;
}

bool DeltaUpdater<Rules, Rules, RuleContext>::update(const ptree& item, Rules& rules)
{
    if (!cleared_) {
        LOG_INFO("Delta feed for Rules not supported yet");
        return false;
    }
    const std::string type = item.get<std::string>("type");
    if (type == "passive_tracking_shift" || type == "passive_tracking_always") {
        rules.addPassiveTrackingRule(readRule<PassiveTrackingRule>(item));
    } else if (type == "sites_projects") {
        ProjectAssociationRule rule = readRule<ProjectAssociationRule>(item);
        if (!rule.site_ids.empty()) rule.organization_id = context_.organizationOfSite(*rule.site_ids.begin());
        rules.addProjectRule(rule);
    } else if (type == "site") {
        SiteRule rule = readRule<SiteRule>(item);
        rule.organization_id = context_.organizationOfSite(rule.site_id);
        rules.addSiteRule(rule);
    } else if (type == "automatic_tracking_shifts") {
        rules.setShiftRule(readRule<AutomaticTrackingShiftRule>(item));
    } else if (type == "automatic_tracking_days") {
        rules.setDaysRule(readRule<AutomaticTrackingDaysRule>(item));
    } else if (type == "automatic_tracking_always") {
        rules.setActivityRule(readRule<AutomaticTrackingActivityRule>(item));
    } else {
        LOG_DEBUG("Unknown rule type (" << type << ")");
        return false;
    }
    return true;
}

} // namespace Kestrion
