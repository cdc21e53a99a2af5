// Registry calls over the file hives (registry_hive.cpp). A handle names its hive, its key path and the rights
// it was opened with; every call resolves the path afresh, so keys another process deleted report
// ERROR_KEY_DELETED and values another process wrote are seen at once.
#include "compat/win32/api/registry.h"

#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/kernel_object.h"
#include "compat/win32/internal/registry_hive.h"

#include <cstdlib>
#include <cstring>
#include <optional>

using compat::registry::HiveId;
using compat::registry::Key;
using compat::registry::Value;

namespace {

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct KeyHandle : compat::KernelObject {
    HiveId hive;
    std::vector<std::wstring> path;
    REGSAM access;
    KeyHandle(HiveId h, std::vector<std::wstring> p, REGSAM a) : hive(h), path(std::move(p)), access(a) {}
};

struct Target {
    HiveId hive;
    std::vector<std::wstring> path;
    REGSAM access;
};

std::optional<HiveId> predefined(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return HiveId::ClassesRoot;
    if (key == HKEY_CURRENT_USER) return HiveId::CurrentUser;
    if (key == HKEY_LOCAL_MACHINE) return HiveId::LocalMachine;
    if (key == HKEY_USERS) return HiveId::Users;
    if (key == HKEY_CURRENT_CONFIG) return HiveId::CurrentConfig;
    return std::nullopt;
}

LSTATUS resolveHandle(HKEY key, Target& target)
{
    if (auto hive = predefined(key)) {
        target = Target{*hive, {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto handle = compat::lookupHandleAs<KeyHandle>(reinterpret_cast<HANDLE>(key));
    if (!handle) return ERROR_INVALID_HANDLE;
    target = Target{handle->hive, handle->path, handle->access};
    return ERROR_SUCCESS;
}

// Splits a subkey text at backslashes. A leading backslash or an empty part in between is refused; a trailing
// backslash is ignored.
LSTATUS splitSubkey(LPCWSTR subkey, std::vector<std::wstring>& parts)
{
    parts.clear();
    if (!subkey || !*subkey) return ERROR_SUCCESS;
    std::wstring text(subkey);
    if (text.front() == L'\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\\', start);
        if (end == std::wstring::npos) end = text.size();
        if (end == start) return ERROR_BAD_PATHNAME;
        if (end - start > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// The handle's key and the parts of the subkey below it.
LSTATUS resolveSubkey(HKEY key, LPCWSTR subkey, Target& target, std::vector<std::wstring>& parts)
{
    const LSTATUS status = resolveHandle(key, target);
    return status != ERROR_SUCCESS ? status : splitSubkey(subkey, parts);
}

const Key* findKey(const Key& root, const std::vector<std::wstring>& path)
{
    const Key* key = &root;
    for (const auto& part : path) {
        key = key->findSubkey(part);
        if (!key) return nullptr;
    }
    return key;
}

Key* findKey(Key& root, const std::vector<std::wstring>& path)
{
    return const_cast<Key*>(findKey(static_cast<const Key&>(root), path));
}

bool wantsWrite(REGSAM sam) { return (sam & kWriteRights) != 0; }

HKEY newHandle(HiveId hive, std::vector<std::wstring> path, REGSAM sam)
{
    if (sam & GENERIC_ALL) sam |= KEY_ALL_ACCESS;
    if (sam & GENERIC_READ) sam |= KEY_READ;
    if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
    return reinterpret_cast<HKEY>(compat::registerHandle(std::make_shared<KeyHandle>(hive, std::move(path), sam)));
}

std::vector<std::wstring> joined(const std::vector<std::wstring>& base, const std::vector<std::wstring>& more)
{
    auto all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

std::wstring valueName(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

DWORD typeBit(DWORD type)
{
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}

std::wstring wideFromBytes(const std::vector<BYTE>& data)
{
    std::wstring text(data.size() / sizeof(WCHAR), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    return text;
}

std::vector<BYTE> bytesFromWide(const std::wstring& text)
{
    auto bytes = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(WCHAR));
}

// %NAME% replaced by the environment variable's value; unknown names stay as they are.
std::wstring expandEnvironment(const std::wstring& text)
{
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find(L'%', i);
        if (open == std::wstring::npos) break;
        size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos) break;
        out.append(text, i, open - i);
        std::string name;
        const char* value = nullptr;
        if (close > open + 1 && compat::registry::wideToUtf8(text.substr(open + 1, close - open - 1), name))
            value = std::getenv(name.c_str());
        std::wstring wideValue;
        if (value && compat::registry::utf8ToWide(value, wideValue)) {
            out += wideValue;
            i = close + 1;
        } else {
            out.append(text, open, close - open);
            i = close;
        }
    }
    out.append(text, std::min(i, text.size()), std::wstring::npos);
    return out;
}

// Copies data to a caller's buffer with the documented size protocol: no buffer gives the size; a short buffer
// gives ERROR_MORE_DATA and the size.
LSTATUS copyOut(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size)
{
    if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(data.size());
    if (!buffer) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(buffer, data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS copyName(const std::wstring& name, LPWSTR buffer, LPDWORD chars)
{
    if (!buffer || !chars) return ERROR_INVALID_PARAMETER;
    if (*chars <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void toFileTime(uint64_t ticks, FILETIME* time)
{
    if (!time) return;
    time->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Runs fn on the key behind an open handle under the hive's read lock, after the handle, its access right and
// the caller's arguments were checked (in that order, as the calls report them).
template <class F>
LSTATUS withKey(HKEY hKey, REGSAM right, bool argumentsValid, F&& fn)
{
    Target target;
    LSTATUS status = resolveHandle(hKey, target);
    if (status != ERROR_SUCCESS) return status;
    if (!(target.access & right)) return ERROR_ACCESS_DENIED;
    if (!argumentsValid) return ERROR_INVALID_PARAMETER;
    return compat::registry::readHive(target.hive, [&](const Key& root) {
        const Key* key = findKey(root, target.path);
        return key ? fn(*key) : static_cast<LSTATUS>(ERROR_KEY_DELETED);
    });
}

} // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (compat::shouldFail("RegCreateKeyExW")) return static_cast<LSTATUS>(GetLastError());
    if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
    if (dwOptions & ~(REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK))
        return ERROR_INVALID_PARAMETER;
    Target base;
    std::vector<std::wstring> parts;
    LSTATUS status = resolveSubkey(hKey, lpSubKey, base, parts);
    if (status != ERROR_SUCCESS) return status;
    auto path = joined(base.path, parts);

    bool exists = false;
    status = compat::registry::readHive(base.hive, [&](const Key& root) {
        if (!findKey(root, base.path)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        exists = findKey(root, path) != nullptr;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
    // Rights are checked against the hive's folder, as Windows checks them against the key's security.
    if ((!exists || wantsWrite(samDesired)) && !compat::registry::hiveWritable(base.hive)) return ERROR_ACCESS_DENIED;
    if (!exists) {
        bool created = false;
        status = compat::registry::writeHive(base.hive, [&](Key& root) {
            Key* key = findKey(root, base.path);
            if (!key) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
            uint64_t now = compat::registry::fileTimeNow();
            for (const auto& part : parts) {
                Key* next = key->findSubkey(part);
                if (!next) {
                    next = &key->addSubkey(part, now);
                    created = true;
                }
                key = next;
            }
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        });
        if (status != ERROR_SUCCESS) return status;
        exists = !created;
    }
    *phkResult = newHandle(base.hive, std::move(path), samDesired);
    if (lpdwDisposition) *lpdwDisposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (compat::shouldFail("RegOpenKeyExW")) return static_cast<LSTATUS>(GetLastError());
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    Target base;
    std::vector<std::wstring> parts;
    LSTATUS status = resolveSubkey(hKey, lpSubKey, base, parts);
    if (status != ERROR_SUCCESS) return status;
    auto path = joined(base.path, parts);
    status = compat::registry::readHive(base.hive, [&](const Key& root) {
        if (!findKey(root, base.path)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        return static_cast<LSTATUS>(findKey(root, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
    if (status != ERROR_SUCCESS) return status;
    if (wantsWrite(samDesired) && !compat::registry::hiveWritable(base.hive)) return ERROR_ACCESS_DENIED;
    *phkResult = newHandle(base.hive, std::move(path), samDesired);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (compat::shouldFail("RegCloseKey")) return static_cast<LSTATUS>(GetLastError());
    if (predefined(hKey)) return ERROR_SUCCESS;
    if (!compat::lookupHandleAs<KeyHandle>(reinterpret_cast<HANDLE>(hKey))) return ERROR_INVALID_HANDLE;
    compat::releaseHandle(reinterpret_cast<HANDLE>(hKey));
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (compat::shouldFail("RegSetValueExW")) return static_cast<LSTATUS>(GetLastError());
    Target target;
    LSTATUS status = resolveHandle(hKey, target);
    if (status != ERROR_SUCCESS) return status;
    if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    std::wstring name = valueName(lpValueName);
    if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    std::string check;
    if (!compat::registry::wideToUtf8(name, check)) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + cbData);
    return compat::registry::writeHive(target.hive, [&](Key& root) {
        Key* key = findKey(root, target.path);
        if (!key) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        Value* value = key->findValue(name);
        if (!value) {
            key->values.push_back(Value{name, dwType, {}});
            value = &key->values.back();
        }
        value->type = dwType;
        value->data = data;
        key->lastWrite = compat::registry::fileTimeNow();
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (compat::shouldFail("RegQueryValueExW")) return static_cast<LSTATUS>(GetLastError());
    std::wstring name = valueName(lpValueName);
    return withKey(hKey, KEY_QUERY_VALUE, lpcbData || !lpData, [&](const Key& key) {
        const Value* value = key.findValue(name);
        if (!value) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        if (lpType) *lpType = value->type;
        return copyOut(value->data, lpData, lpcbData);
    });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData)
{
    if (compat::shouldFail("RegGetValueW")) return static_cast<LSTATUS>(GetLastError());
    DWORD allowed = dwFlags & RRF_RT_ANY;
    if (!allowed) return ERROR_INVALID_PARAMETER;
    if ((allowed & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;
    if (pvData && !pcbData) return ERROR_INVALID_PARAMETER;
    DWORD capacity = pcbData ? *pcbData : 0;
    auto zeroOnFailure = [&](LSTATUS status) {
        if (status != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) && pvData && capacity)
            std::memset(pvData, 0, capacity);
        return status;
    };
    Target target;
    std::vector<std::wstring> parts;
    LSTATUS status = resolveSubkey(hkey, lpSubKey, target, parts);
    if (status != ERROR_SUCCESS) return zeroOnFailure(status);
    if (parts.empty() && !(target.access & KEY_QUERY_VALUE)) return zeroOnFailure(ERROR_ACCESS_DENIED);
    auto path = joined(target.path, parts);
    std::wstring name = valueName(lpValue);
    status = compat::registry::readHive(target.hive, [&](const Key& root) {
        if (!findKey(root, target.path)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        const Key* key = findKey(root, path);
        if (!key) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        const Value* value = key->findValue(name);
        if (!value) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        DWORD type = value->type;
        std::vector<BYTE> data = value->data;
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
            data = bytesFromWide(expandEnvironment(wideFromBytes(data)).c_str());
            type = REG_SZ;
        }
        DWORD bit = typeBit(type);
        if (allowed != RRF_RT_ANY && !(bit & allowed)) return static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE);
        if (allowed != RRF_RT_ANY) {
            // A 32- or 64-bit restriction takes binary data only of exactly that size.
            if (type == REG_DWORD && data.size() != 4) return static_cast<LSTATUS>(ERROR_DATATYPE_MISMATCH);
            if (type == REG_QWORD && data.size() != 8) return static_cast<LSTATUS>(ERROR_DATATYPE_MISMATCH);
            // RRF_RT_DWORD and RRF_RT_QWORD include the binary bit: a caller asking for a number gets binary data
            // only of the number's size.
            if (type == REG_BINARY && (allowed & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
                bool dwordOk = (allowed & RRF_RT_REG_DWORD) && data.size() == 4;
                bool qwordOk = (allowed & RRF_RT_REG_QWORD) && data.size() == 8;
                if (!dwordOk && !qwordOk) return static_cast<LSTATUS>(ERROR_DATATYPE_MISMATCH);
            }
        }
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
            // Strings come back terminated even when they were stored without a terminator.
            data.resize((data.size() + sizeof(WCHAR) - 1) / sizeof(WCHAR) * sizeof(WCHAR), 0);
            WCHAR last = 1;
            if (!data.empty()) std::memcpy(&last, data.data() + data.size() - sizeof(WCHAR), sizeof(WCHAR));
            if (last != 0) data.insert(data.end(), sizeof(WCHAR), 0);
        }
        if (pdwType) *pdwType = type;
        return copyOut(data, static_cast<LPBYTE>(pvData), pcbData);
    });
    return zeroOnFailure(status);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime)
{
    if (compat::shouldFail("RegQueryInfoKeyW")) return static_cast<LSTATUS>(GetLastError());
    return withKey(hKey, KEY_QUERY_VALUE, true, [&](const Key& key) {
        if (lpClass && lpcchClass) {
            if (*lpcchClass < 1) return static_cast<LSTATUS>(ERROR_MORE_DATA);
            lpClass[0] = L'\0';
        }
        if (lpcchClass) *lpcchClass = 0; // keys carry no class
        DWORD maxSub = 0, maxName = 0, maxData = 0;
        for (const auto& sub : key.subkeys) maxSub = std::max(maxSub, static_cast<DWORD>(sub->name.size()));
        for (const auto& value : key.values) {
            maxName = std::max(maxName, static_cast<DWORD>(value.name.size()));
            maxData = std::max(maxData, static_cast<DWORD>(value.data.size()));
        }
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
        if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        toFileTime(key.lastWrite, lpftLastWriteTime);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    if (compat::shouldFail("RegEnumValueW")) return static_cast<LSTATUS>(GetLastError());
    return withKey(hKey, KEY_QUERY_VALUE, lpcbData || !lpData, [&](const Key& key) {
        if (dwIndex >= key.values.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        const Value& value = key.values[dwIndex];
        LSTATUS result = copyName(value.name, lpValueName, lpcchValueName);
        if (result != ERROR_SUCCESS) return result;
        if (lpType) *lpType = value.type;
        return copyOut(value.data, lpData, lpcbData);
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime)
{
    if (compat::shouldFail("RegEnumKeyExW")) return static_cast<LSTATUS>(GetLastError());
    return withKey(hKey, KEY_ENUMERATE_SUB_KEYS, true, [&](const Key& key) {
        if (dwIndex >= key.subkeys.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        const Key& sub = *key.subkeys[dwIndex];
        LSTATUS result = copyName(sub.name, lpName, lpcchName);
        if (result != ERROR_SUCCESS) return result;
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = L'\0';
        if (lpcchClass) *lpcchClass = 0;
        toFileTime(sub.lastWrite, lpftLastWriteTime);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    if (compat::shouldFail("RegDeleteValueW")) return static_cast<LSTATUS>(GetLastError());
    Target target;
    LSTATUS status = resolveHandle(hKey, target);
    if (status != ERROR_SUCCESS) return status;
    if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::wstring name = valueName(lpValueName);
    // A missing value is reported without touching the hive file.
    status = compat::registry::readHive(target.hive, [&](const Key& root) {
        const Key* key = findKey(root, target.path);
        if (!key) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        return static_cast<LSTATUS>(key->findValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
    if (status != ERROR_SUCCESS) return status;
    return compat::registry::writeHive(target.hive, [&](Key& root) {
        Key* key = findKey(root, target.path);
        if (!key) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (compat::registry::namesEqual(it->name, name)) {
                key->values.erase(it);
                key->lastWrite = compat::registry::fileTimeNow();
                return static_cast<LSTATUS>(ERROR_SUCCESS);
            }
        }
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    });
}

namespace {

LSTATUS deleteBelow(HKEY hKey, LPCWSTR lpSubKey, bool tree)
{
    Target target;
    std::vector<std::wstring> parts;
    LSTATUS status = resolveSubkey(hKey, lpSubKey, target, parts);
    if (status != ERROR_SUCCESS) return status;
    if (!tree && parts.empty()) return ERROR_INVALID_PARAMETER;
    if (tree && !(target.access & KEY_ENUMERATE_SUB_KEYS) && !predefined(hKey)) return ERROR_ACCESS_DENIED;
    auto path = joined(target.path, parts);
    status = compat::registry::readHive(target.hive, [&](const Key& root) {
        if (!findKey(root, target.path)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
        const Key* key = findKey(root, path);
        if (!key) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        if (!tree && !key->subkeys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
    return compat::registry::writeHive(target.hive, [&](Key& root) {
        Key* key = findKey(root, path);
        if (!key) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        uint64_t now = compat::registry::fileTimeNow();
        if (parts.empty()) { // everything below the key itself
            key->values.clear();
            key->subkeys.clear();
            key->lastWrite = now;
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        }
        if (!tree && !key->subkeys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        std::vector<std::wstring> parentPath(path.begin(), path.end() - 1);
        Key* parent = findKey(root, parentPath);
        parent->removeSubkey(path.back());
        parent->lastWrite = now;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

} // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (compat::shouldFail("RegDeleteKeyW")) return static_cast<LSTATUS>(GetLastError());
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return deleteBelow(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (compat::shouldFail("RegDeleteTreeW")) return static_cast<LSTATUS>(GetLastError());
    return deleteBelow(hKey, lpSubKey, true);
}
