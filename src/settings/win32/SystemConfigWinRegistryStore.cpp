#include "settings/win32/SystemConfigWinRegistryStore.h"

#include "core/StringUtil.h"

#include <iostream>

namespace {

const char* const kDefaults = "defaults";
const char* const kFixed = "fixed";

} // namespace

RegistryPath RegistryPath::parse(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);

    static const std::pair<const char*, RegistryHive> hives[] = {
        {"HKEY_CLASSES_ROOT", RegistryHive::ClassesRoot},
        {"HKEY_CURRENT_CONFIG", RegistryHive::CurrentConfig},
        {"HKEY_CURRENT_USER", RegistryHive::CurrentUser},
        {"HKEY_LOCAL_MACHINE", RegistryHive::LocalMachine},
        {"HKEY_USERS", RegistryHive::Users},
    };
    RegistryPath path;
    for (const auto& [name, hive] : hives)
        if (parts.front() == name) path.hive = hive;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) path.subkey += '\\';
        path.subkey += parts[i];
    }
    return path;
}

RegistryPath RegistryPath::child(const std::string& name) const
{
    RegistryPath path = *this;
    path.subkey = subkey.empty() ? name : subkey + "\\" + name;
    return path;
}

HKEY RegistryPath::rootKey() const
{
    switch (hive) {
    case RegistryHive::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryHive::CurrentConfig: return HKEY_CURRENT_CONFIG;
    case RegistryHive::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryHive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryHive::Users: return HKEY_USERS;
    default: return nullptr;
    }
}

RegistryKey::RegistryKey(const RegistryPath& path, AccessMode mode) : path_(path)
{
    std::wstring subkey = StringUtil::Utf8ToWide(path_.subkey.c_str());
    HKEY root = path_.rootKey();
    LSTATUS status;
    if (mode == Write)
        status = root ? RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                        nullptr, &key_, nullptr)
                      : ERROR_INVALID_HANDLE;
    else if (mode == Read)
        status = root ? RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key_) : ERROR_INVALID_HANDLE;
    else
        status = ERROR_INVALID_PARAMETER;
    openStatus_ = status;
    if (status == ERROR_SUCCESS) {
        opened_ = true;
    } else {
        key_ = nullptr;
        // The registry layer reports on standard output, not in the log. A key no installer wrote is not an
        // error: reading it gives nothing.
        if (!(mode == Read && status == ERROR_FILE_NOT_FOUND)) std::cout << "Error opening: " << status << std::endl;
    }
}

RegistryKey::~RegistryKey()
{
    if (opened_) RegCloseKey(key_);
}

bool RegistryKey::setString(const std::string& name, const std::string& text)
{
    if (!opened_) return false;
    std::wstring wide = StringUtil::Utf8ToWide(text.c_str());
    return RegSetValueExW(key_, StringUtil::Utf8ToWide(name.c_str()).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool RegistryKey::setBool(const std::string& name, bool flag) { return setDword(name, flag ? 1 : 0); }

bool RegistryKey::setDword(const std::string& name, DWORD number)
{
    if (!opened_) return false;
    return RegSetValueExW(key_, StringUtil::Utf8ToWide(name.c_str()).c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof number) == ERROR_SUCCESS;
}

bool RegistryKey::getString(const std::string& name, std::string& text) const
{
    if (!opened_) return false;
    std::wstring wideName = StringUtil::Utf8ToWide(name.c_str());
    DWORD size = 0;
    if (RegGetValueW(key_, nullptr, wideName.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, L'\0');
    if (RegGetValueW(key_, nullptr, wideName.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS)
        return false;
    text = StringUtil::WideToUtf8(buffer.data());
    return true;
}

bool RegistryKey::getBool(const std::string& name, bool& flag) const
{
    DWORD number = 0;
    if (!getDword(name, number)) return false;
    flag = number != 0;
    return true;
}

bool RegistryKey::getDword(const std::string& name, DWORD& number) const
{
    if (!opened_) return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(key_, nullptr, StringUtil::Utf8ToWide(name.c_str()).c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return false;
    number = value;
    return true;
}

std::vector<std::string> RegistryKey::valueNames() const
{
    std::vector<std::string> names;
    if (!opened_) return names;
    DWORD count = 0, longest = 0;
    if (RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return names;
    std::vector<WCHAR> buffer(longest + 1);
    for (DWORD i = 0; i < count; ++i) {
        DWORD chars = longest + 1;
        if (RegEnumValueW(key_, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        names.push_back(StringUtil::WideToUtf8(std::wstring(buffer.data(), chars).c_str()));
    }
    return names;
}

bool RegistryKey::deleteValue(const std::string& name)
{
    if (!opened_) return false;
    return RegDeleteValueW(key_, StringUtil::Utf8ToWide(name.c_str()).c_str()) == ERROR_SUCCESS;
}

bool RegistryKey::deleteTree(const std::string& subkey)
{
    if (!opened_) return false;
    std::wstring wide = StringUtil::Utf8ToWide(subkey.c_str());
    return RegDeleteTreeW(key_, subkey.empty() ? nullptr : wide.c_str()) == ERROR_SUCCESS;
}

SystemConfigWinRegistryStore::SystemConfigWinRegistryStore(const boost::filesystem::path& root)
    : root(RegistryPath::parse(root.string()))
{}

bool SystemConfigWinRegistryStore::HasValue(const std::string& key) const
{
    RegistryKey defaults(root.child(kDefaults), RegistryKey::Read);
    std::string text;
    return defaults.getString(key, text);
}

SystemConfigWinRegistryStore::Entry SystemConfigWinRegistryStore::GetValue(const std::string& key) const
{
    Entry entry;
    {
        RegistryKey defaults(root.child(kDefaults), RegistryKey::Read);
        if (!defaults.getString(key, entry.value)) entry.value.clear();
    }
    RegistryKey fixed(root.child(kFixed), RegistryKey::Read);
    if (!fixed.getBool(key, entry.fixed)) entry.fixed = false;
    return entry;
}

bool SystemConfigWinRegistryStore::SetValue(const std::string& key, const Entry& entry)
{
    {
        RegistryKey defaults(root.child(kDefaults), RegistryKey::Write);
        if (!defaults.setString(key, entry.value)) return false;
    }
    RegistryKey fixed(root.child(kFixed), RegistryKey::Write);
    return fixed.setBool(key, entry.fixed);
}

bool SystemConfigWinRegistryStore::EraseValue(const std::string& key)
{
    bool erasedDefault;
    {
        RegistryKey defaults(root.child(kDefaults), RegistryKey::Write);
        erasedDefault = defaults.deleteValue(key);
    }
    RegistryKey fixed(root.child(kFixed), RegistryKey::Write);
    bool erasedFixed = fixed.deleteValue(key);
    return erasedDefault && erasedFixed;
}

SystemConfigWinRegistryStore::Values SystemConfigWinRegistryStore::GetValues() const
{
    std::vector<std::string> names;
    {
        RegistryKey defaults(root.child(kDefaults), RegistryKey::Read);
        names = defaults.valueNames();
    }
    Values values;
    for (const auto& name : names) values[name] = GetValue(name);
    return values;
}
