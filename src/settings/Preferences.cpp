#include "settings/Preferences.h"

#include "core/Log.h"
#include "core/Notifications.h"
#include "settings/Configuration.h"

#include <exception>

namespace Kestrion::Preferences {

// Defined before the preferences below, so it exists before any of them. Deliveries go through the main-thread
// executor that the platform installs over its RunOnMainThread (core cannot call the platform itself).
Notification<void(const PreferenceChanges&)> Changed(&Kestrion::PostToMainThread, false);

PreferenceValue<bool> ConsentInput(false, "consents.input", "Mouse and keyboard ctivity");
PreferenceValue<bool> ConsentScreenshots(false, "consents.screenshots", "Screenshots");
PreferenceValue<bool> ConsentApplications(false, "consents.applications", "Apps used");
PreferenceValue<bool> ConsentUrls(false, "consents.urls", "URLs visited");
PreferenceValue<bool> ConsentLocations(false, "consents.locations", "Locations");
PreferenceValue<bool> ConsentAutoStartStop(false, "consents.autoStartStop", "Automatic Timer Start / Stop");
PreferenceValue<bool> AllowUpdate(true, "allow_update", "Allow updates to be installed from the application");
// Mode 2: no proxy options, the transfer library's own defaults.
PreferenceValue<NetworkAccess::ProxySettings> Proxy(NetworkAccess::ProxySettings{2, "", 0, 0, "", ""}, "proxy",
                                                    "Proxy");

namespace detail {

std::string settingPath(const std::string& key) { return "client.preferences." + key; }

namespace {

// Compared on text with what reads give, so a fixed administrator value takes part.
bool differs(const std::string& path, const std::string& text)
{
    return !Configuration::Contains(path) || Configuration::Get<std::string>(path, std::string()) != text;
}

} // namespace

void set(const boost::property_tree::ptree& values)
{
    std::vector<std::string> changed;
    for (const auto& [key, node] : values) {
        LOG_DEBUG("Pref: " << key);
        bool touched = false;
        const std::string path = settingPath(key);
        // A group node ("consents", "proxy") holds no text of its own: only its children decide whether it
        // changed, so writing a value equal to what reads give never creates it alone. Writing a child
        // creates it with empty text.
        const bool group = !node.empty() && node.data().empty();
        if (!group && differs(path, node.data())) {
            Configuration::Set<std::string>(path, node.data());
            touched = true;
        }
        for (const auto& [childKey, child] : node) {
            const std::string twoPart = key + "." + childKey;
            LOG_DEBUG("Pref: " << twoPart);
            const std::string childPath = settingPath(twoPart);
            if (differs(childPath, child.data())) {
                Configuration::Set<std::string>(childPath, child.data());
                changed.push_back(twoPart);
                touched = true;
            }
        }
        if (touched) changed.push_back(key);
    }
    if (!changed.empty()) announce(changed);
}

void announce(const std::vector<std::string>& keys)
{
    try {
        Changed.notify(PreferenceChanges{keys});
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to announce preference changes");
    } catch (...) {
        LOG_ERROR("Unable to announce preference changes");
    }
}

} // namespace detail
} // namespace Kestrion::Preferences
