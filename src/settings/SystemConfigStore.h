// The machine-wide store of administrator values for user settings: a default that applies while the user has
// no value of their own, or a fixed value that overrides the user's. One replaceable instance per process; the
// base class holds nothing and refuses every change until a platform installs a real store.
#pragma once
#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <memory>
#include <string>

namespace Kestrion::Configuration {

class SystemConfigStore {
public:
    // One system setting, named by its full dotted key ("client.preferences.autostart").
    struct Entry {
        std::string value; // UTF-8, in the text form of the user configuration store
        bool fixed = false; // true: overrides the user's value; false: a default
    };
    // Every setting, ordered by key (byte order).
    using Values = std::map<std::string, Entry>;

    SystemConfigStore() = default;
    SystemConfigStore(const SystemConfigStore&) = delete;
    SystemConfigStore& operator=(const SystemConfigStore&) = delete;

    virtual ~SystemConfigStore();
    virtual bool HasValue(const std::string& key) const;
    virtual Entry GetValue(const std::string& key) const;
    virtual bool SetValue(const std::string& key, const Entry& entry);
    virtual bool EraseValue(const std::string& key);
    virtual Values GetValues() const;

    // Puts the system values into a user settings tree: every value the tree lacks, and every fixed value the
    // tree holds differently (with a "(FIXED_SETTING) " audit line). True when anything was written.
    bool LoadDefaults(boost::property_tree::ptree& tree) const;

    // The current instance; the first call creates a base store.
    static SystemConfigStore& Instance();
    // Replaces the instance (the previous one is destroyed). Called during platform construction, before any
    // other thread uses the store.
    static void SetInstance(std::unique_ptr<SystemConfigStore> store);
};

} // namespace Kestrion::Configuration
