#include "settings/SystemConfigStore.h"

#include "core/Log.h"

#include <boost/property_tree/ptree.hpp>

namespace Kestrion::Configuration {

namespace {
std::unique_ptr<SystemConfigStore>& holder()
{
    static std::unique_ptr<SystemConfigStore> instance = std::make_unique<SystemConfigStore>();
    return instance;
}
} // namespace

SystemConfigStore::~SystemConfigStore() = default;

bool SystemConfigStore::HasValue(const std::string&) const { return false; }

SystemConfigStore::Entry SystemConfigStore::GetValue(const std::string&) const { return Entry(); }

bool SystemConfigStore::SetValue(const std::string&, const Entry&) { return false; }

bool SystemConfigStore::EraseValue(const std::string&) { return false; }

SystemConfigStore::Values SystemConfigStore::GetValues() const { return Values(); }

bool SystemConfigStore::LoadDefaults(boost::property_tree::ptree& tree) const
{
    bool changed = false;
    for (const auto& [key, entry] : GetValues()) {
        auto text = tree.get_optional<std::string>(key);
        if (text && !(entry.fixed && *text != entry.value)) continue;
        tree.put(key, entry.value);
        changed = true;
        if (entry.fixed)
            LOG_AUDIT("(FIXED_SETTING) The setting \"" << key << "\" is fixed by an admin. Resetting user's value.");
    }
    return changed;
}

SystemConfigStore& SystemConfigStore::Instance() { return *holder(); }

void SystemConfigStore::SetInstance(std::unique_ptr<SystemConfigStore> store)
{
    // Without a store the instance goes back to the base store, so Instance() always has one to answer with.
    holder() = store ? std::move(store) : std::make_unique<SystemConfigStore>();
}

} // namespace Kestrion::Configuration
