// The system configuration store on the registry: below its root key, "defaults" holds each setting's text
// (REG_SZ, named by the full dotted key) and "fixed" its flag (REG_DWORD 1 or 0). Nothing is kept open or cached
// between calls, so changes made by another process are seen by the next call.
// RegistryPath and RegistryKey are the small wrapper that carries the registry calls.
#pragma once
#include "settings/SystemConfigStore.h"

#include "compat/win32/windows_api.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

enum class RegistryHive : int {
    None = 0,
    ClassesRoot = 1,
    CurrentConfig = 2,
    CurrentUser = 3,
    LocalMachine = 4,
    Users = 5
};

// A hive and a subkey whose parts are separated by backslashes.
struct RegistryPath {
    RegistryHive hive = RegistryHive::None;
    std::string subkey; // UTF-8

    // Splits at every slash and backslash; the first part names the hive ("HKEY_LOCAL_MACHINE", ...; exact and
    // case-sensitive, anything else gives None, whose every open fails); the rest, joined by backslashes, is the
    // subkey.
    static RegistryPath parse(const std::string& text);
    RegistryPath child(const std::string& name) const;
    // The predefined root key of the hive, or null for None.
    HKEY rootKey() const;
};

// An open registry key; closed when the object ends. A failed open prints "Error opening: <status>" on standard
// output (except a key to read that does not exist) and leaves an object whose every operation fails.
class RegistryKey {
public:
    enum AccessMode : int { Write = 0, Read = 1 };

    RegistryKey(const RegistryPath& path, AccessMode mode);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool isOpen() const { return opened_; }
    const RegistryPath& path() const { return path_; }
    // The status of the open (ERROR_SUCCESS when opened).
    LSTATUS openStatus() const { return openStatus_; }

    bool setString(const std::string& name, const std::string& text);
    bool setBool(const std::string& name, bool flag);
    bool setDword(const std::string& name, DWORD number);
    bool getString(const std::string& name, std::string& text) const;
    bool getBool(const std::string& name, bool& flag) const;
    bool getDword(const std::string& name, DWORD& number) const;
    std::vector<std::string> valueNames() const;
    bool deleteValue(const std::string& name);
    // Removes the subkey and everything below it, or everything below this key when the text is empty.
    bool deleteTree(const std::string& subkey);

private:
    RegistryPath path_;
    HKEY key_ = nullptr;
    bool opened_ = false;
    LSTATUS openStatus_ = ERROR_INVALID_HANDLE;
};

class SystemConfigWinRegistryStore : public Kestrion::Configuration::SystemConfigStore {
public:
    // root: a path whose text names the hive and the product key, e.g. "HKEY_LOCAL_MACHINE/Software" / "Kestrion".
    explicit SystemConfigWinRegistryStore(const boost::filesystem::path& root);

    bool HasValue(const std::string& key) const override;
    Entry GetValue(const std::string& key) const override;
    bool SetValue(const std::string& key, const Entry& entry) override;
    bool EraseValue(const std::string& key) override;
    Values GetValues() const override;

    const RegistryPath& Root() const { return root; }

private:
    RegistryPath root;
};
