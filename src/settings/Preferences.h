// The preference framework: the change notification, the write routine every serializer ends in, and the
// backend's preferences (consents, updates, proxy). The desktop client's preferences are in
// settings/PreferenceCatalogue.h.
//
//   auto unsubscribe = Kestrion::Preferences::Changed.subscribe([](const PreferenceChanges& changes) {
//       if (changes.contains(Kestrion::Preferences::Proxy)) { ... }
//   });
#pragma once
#include "core/Notification.h"
#include "settings/PreferenceValue.h"
#include "settings/ProxySettings.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace Kestrion::Preferences {

// The keys that one write changed: each changed field of a two-part key ("consents.input"), then its first
// part ("consents") when anything below it or the node itself changed.
struct PreferenceChanges {
    std::vector<std::string> keys;

    bool contains(const std::string& key) const { return std::find(keys.begin(), keys.end(), key) != keys.end(); }
    template <class T>
    bool contains(const PreferenceValue<T>& preference) const
    {
        return contains(preference.Key());
    }
};

// Posted after a write changed something. Deliveries run through the installed platform's RunOnMainThread;
// a late subscriber gets no earlier change.
extern Notification<void(const PreferenceChanges&)> Changed;

namespace detail {
// Applies a tree of values with keys relative to "client.preferences.": for each top-level child and each of
// its children, writes (and saves) the text when the store lacks the key or reads give a different text, then
// announces the changed keys. Deeper levels are not looked at. Values are never logged.
void set(const boost::property_tree::ptree& values);
// Notifies Changed with the keys. A failure to hand out the deliveries (no platform installed) is logged and
// not passed on: the values are stored by then.
void announce(const std::vector<std::string>& keys);
} // namespace detail

// Backend group.
extern PreferenceValue<bool> ConsentInput; // "consents.input"
extern PreferenceValue<bool> ConsentScreenshots; // "consents.screenshots"
extern PreferenceValue<bool> ConsentApplications; // "consents.applications"
extern PreferenceValue<bool> ConsentUrls; // "consents.urls"
extern PreferenceValue<bool> ConsentLocations; // "consents.locations"
extern PreferenceValue<bool> ConsentAutoStartStop; // "consents.autoStartStop"
extern PreferenceValue<bool> AllowUpdate; // "allow_update"
extern PreferenceValue<NetworkAccess::ProxySettings> Proxy; // "proxy"

} // namespace Kestrion::Preferences
