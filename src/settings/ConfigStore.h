// The user configuration store: "settings.json" in the data folder (version 2, sections "account" and
// "client"), the built-in values put at every load, and typed reads that honour the system store's values:
// a fixed administrator value > the user's value > an administrator default > the default the read passes.
#pragma once
#include "core/RankedMutex.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace Kestrion::Configuration {

class ConfigStore {
public:
    using ptree = boost::property_tree::ptree;
    // Where a version 0 file (or none) takes the settings of an older installation from.
    using LegacySource = std::function<ptree()>;

    ConfigStore();
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // The process-wide store.
    static ConfigStore& Instance();

    // The typed read. A user value that does not convert to T is passed over; a system value that does not
    // convert fails with the property tree's conversion error.
    template <class T>
    requires(!std::is_array_v<T> && !std::is_pointer_v<T>) T Get(const std::string& key, const T& defaultValue)
    const;
    std::string Get(const std::string& key, const char* defaultValue) const
    {
        return Get<std::string>(key, std::string(defaultValue));
    }

    // Puts the value at the key in the user tree, creating the path; does not save (see ConfigUpdate).
    template <class T>
    requires(!std::is_array_v<T> && !std::is_pointer_v<T>) void Set(const std::string& key, const T& value);
    void Set(const std::string& key, const char* value) { Set<std::string>(key, std::string(value)); }

    // Removes every child of the key's parent that bears the key's last part; does not save.
    void Erase(const std::string& key);
    // True when the system store has a value for the key or the user tree has a node there.
    bool Contains(const std::string& key) const;
    // A copy of the user tree's subtree at the key, or of the default when absent.
    ptree GetChild(const std::string& key, const ptree& defaultTree = ptree()) const;

    // Fails with Exception::ConfigurationNotLoadedError when the store was never loaded.
    void CheckLoaded() const;
    bool IsLoaded() const { return loaded_.load(); }
    // Rebuilds the system tree from the system store's values (K.value, K.fixed).
    void LoadSystemValues();
    void SetFilePath(const boost::filesystem::path& file);
    boost::filesystem::path FilePath() const;
    // Loads the file: upgrade of version 0 from the legacy configuration, sections of any later version,
    // the built-in values; a damaged (or hostilely deep) file is kept aside as "settings.json.corrupt" and as
    // much of it as can be read is recovered; an unreadable file is left untouched and not overwritten.
    void LoadConfig();
    // Writes the file atomically (owner-only, under the file's lock, so another process saving at the same time
    // never leaves a torn file), retrying once after 100 ms; the second failure propagates. When the file could
    // not be read, it is read again first: still unreadable, it stays untouched and the save fails with
    // Exception::ConfigurationNotSavedError; readable, its settings and the changes made meanwhile are saved.
    void SaveConfig();

    // Replaces where the legacy configuration comes from (default: the installed platform's, if any).
    static void SetLegacySource(LegacySource source);

private:
    template <class T>
    T getUnlocked(const std::string& key, const T& defaultValue) const;
    enum class FileState { Missing, Read, Damaged, Unreadable };
    void setDefaults();
    FileState readFile(ptree& tree);
    // The load under the lock; true when the file is to be saved.
    bool loadUnlocked();
    void retryBlockedRead();
    // Kept while saving is blocked, to be replayed over the file's settings once it can be read.
    void recordBlockedChange(std::function<void(ptree&)> change);

    mutable Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::ConfigStore};
    boost::filesystem::path file_;
    ptree user_;
    ptree system_;
    std::atomic<bool> loaded_{false};
    // The file exists but could not be read: saving would overwrite what the user has on disk.
    bool saveBlocked_ = false;
    std::vector<std::function<void(ptree&)>> blockedChanges_;
};

// A scoped batch of changes to a store: saved once when it ends, when at least one change was made (a failure
// is logged then), or at Commit, which lets the failure reach the caller.
class ConfigUpdate {
public:
    explicit ConfigUpdate(ConfigStore& store = ConfigStore::Instance()) : store_(&store) {}
    ~ConfigUpdate();
    ConfigUpdate(const ConfigUpdate&) = delete;
    ConfigUpdate& operator=(const ConfigUpdate&) = delete;

    template <class T>
    requires(!std::is_array_v<T> && !std::is_pointer_v<T>) ConfigUpdate& Set(const std::string& key, const T& value)
    {
        store_->Set(key, value);
        ++changes_;
        return *this;
    }
    ConfigUpdate& Set(const std::string& key, const char* value) { return Set<std::string>(key, std::string(value)); }
    ConfigUpdate& Erase(const std::string& key);
    uint32_t Changes() const { return changes_; }
    // Saves now when there are changes; the save's failure propagates. Nothing is saved at the end then.
    void Commit();

private:
    uint32_t changes_ = 0;
    bool committed_ = false;
    ConfigStore* store_;
};

template <class T>
T ConfigStore::getUnlocked(const std::string& key, const T& defaultValue) const
{
    // Only a node that carries a value is a system entry; a key that merely names a section of system keys has
    // none and is passed over.
    auto systemNode = system_.get_child_optional(key);
    if (systemNode && !systemNode->get_child_optional("value")) systemNode = boost::none;
    if (systemNode) {
        auto fixed = systemNode->get_optional<bool>("fixed");
        if (fixed && *fixed) return systemNode->get<T>("value");
    }
    if (auto user = user_.get_optional<T>(key)) return *user;
    if (systemNode) return systemNode->get<T>("value");
    return defaultValue;
}

template <class T>
requires(!std::is_array_v<T> && !std::is_pointer_v<T>) T ConfigStore::Get(const std::string& key, const T& defaultValue)
const
{
    CheckLoaded();
    Kestrion::LockGuard lock(mutex_);
    return getUnlocked<T>(key, defaultValue);
}

template <class T>
requires(!std::is_array_v<T> && !std::is_pointer_v<T>) void ConfigStore::Set(const std::string& key, const T& value)
{
    CheckLoaded();
    Kestrion::LockGuard lock(mutex_);
    user_.put(key, value);
    if (saveBlocked_) recordBlockedChange([key, value](ptree& tree) { tree.put(key, value); });
}

} // namespace Kestrion::Configuration
