// Process-wide access to the user configuration store, and its start-up.
#pragma once
#include "settings/ConfigStore.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Kestrion::Configuration {

// Copies the system values into the store, sets its file to "settings.json" in dataDir and loads it.
// Run once at the end of platform start-up.
void Initialize(const boost::filesystem::path& dataDir);

template <class T>
T Get(const std::string& key, const T& defaultValue)
{
    return ConfigStore::Instance().Get(key, defaultValue);
}
inline std::string Get(const std::string& key, const char* defaultValue)
{
    return ConfigStore::Instance().Get(key, defaultValue);
}

// One change, saved before the call returns; a failed save reaches the caller (the change stays in memory).
template <class T>
void Set(const std::string& key, const T& value)
{
    ConfigUpdate update(ConfigStore::Instance());
    update.Set(key, value);
    update.Commit();
}
inline void Set(const std::string& key, const char* value) { Set<std::string>(key, std::string(value)); }

bool Contains(const std::string& key);

// Before writing: a node with both a value and children cannot be JSON; its value is dropped (logged at ERROR),
// its children stay. Depth first; path is the node's dotted path (empty for the root).
void EnsureValidJsonConfig(boost::property_tree::ptree& tree, const std::string& path);

} // namespace Kestrion::Configuration
