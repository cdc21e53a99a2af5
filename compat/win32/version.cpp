// Version resources of the desktop model's files. A resource is stored as a sequence of entries, each
// a sub-block path and its value; a copy cut short by a small buffer keeps only the entries that fit.
#include "compat/win32/api/version.h"
#include "compat/win32/desktop/versions.h"
#include "compat/win32/internal/failure.h"

#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Entry {
    std::wstring key; // sub-block path; empty for padding
    std::vector<BYTE> value;
};

struct Resources {
    std::mutex mutex;
    std::map<std::wstring, std::vector<Entry>> byFile; // lower-case path
};
Resources& resources()
{
    static Resources* r = new Resources;
    return *r;
}

void resetResources()
{
    auto& r = resources();
    std::lock_guard lock(r.mutex);
    r.byFile.clear();
}

[[maybe_unused]] const bool registered = (compat::registerReset(&resetResources), true);

std::wstring lower(std::wstring text)
{
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Block layout: a header, then per entry its key length (characters), value length (bytes), the key and
// the value, each entry padded to 4 bytes.
constexpr uint32_t kMagic = 0x5245564B; // "KVER"
struct Header {
    uint32_t magic;
    uint32_t totalSize;
    uint32_t storedSize;
};
struct EntryHeader {
    uint32_t keyChars;
    uint32_t valueBytes;
};

size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

size_t entrySize(const Entry& e) { return padded(sizeof(EntryHeader) + e.key.size() * sizeof(WCHAR) + e.value.size()); }

std::vector<BYTE> serialise(const std::vector<Entry>& entries)
{
    size_t total = sizeof(Header);
    for (const auto& e : entries) total += entrySize(e);
    std::vector<BYTE> block(total, 0);
    Header header{kMagic, static_cast<uint32_t>(total), static_cast<uint32_t>(total)};
    std::memcpy(block.data(), &header, sizeof header);
    size_t at = sizeof(Header);
    for (const auto& e : entries) {
        EntryHeader eh{static_cast<uint32_t>(e.key.size()), static_cast<uint32_t>(e.value.size())};
        std::memcpy(block.data() + at, &eh, sizeof eh);
        std::memcpy(block.data() + at + sizeof eh, e.key.data(), e.key.size() * sizeof(WCHAR));
        if (!e.value.empty())
            std::memcpy(block.data() + at + sizeof eh + e.key.size() * sizeof(WCHAR), e.value.data(), e.value.size());
        at += entrySize(e);
    }
    return block;
}

bool findResource(LPCWSTR file, std::vector<BYTE>& block)
{
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto& r = resources();
    std::lock_guard lock(r.mutex);
    auto it = r.byFile.find(lower(file));
    if (it == r.byFile.end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    block = serialise(it->second);
    return true;
}

Entry& entryFor(std::vector<Entry>& entries, const std::wstring& key)
{
    for (auto& e : entries)
        if (!e.key.empty() && lower(e.key) == lower(key)) return e;
    entries.push_back(Entry{key, {}});
    return entries.back();
}

} // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle)
{
    if (handle != nullptr) *handle = 0;
    if (compat::shouldFail("GetFileVersionInfoSizeW")) return 0;
    std::vector<BYTE> block;
    if (!findResource(file, block)) return 0;
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD length, LPVOID data)
{
    if (compat::shouldFail("GetFileVersionInfoW")) return FALSE;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> block;
    if (!findResource(file, block)) return FALSE;
    if (length < sizeof(Header)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const size_t stored = std::min<size_t>(length, block.size());
    std::memcpy(data, block.data(), stored);
    Header header{kMagic, static_cast<uint32_t>(block.size()), static_cast<uint32_t>(stored)};
    std::memcpy(data, &header, sizeof header);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length)
{
    if (compat::shouldFail("VerQueryValueW")) return FALSE;
    if (block == nullptr || subBlock == nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BYTE* bytes = static_cast<const BYTE*>(block);
    Header header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.magic != kMagic) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const std::wstring wanted = lower(subBlock);
    size_t at = sizeof(Header);
    while (at + sizeof(EntryHeader) <= header.storedSize) {
        EntryHeader eh;
        std::memcpy(&eh, bytes + at, sizeof eh);
        const size_t size = padded(sizeof eh + eh.keyChars * sizeof(WCHAR) + eh.valueBytes);
        if (at + size > header.storedSize) break; // cut off by the copy
        std::wstring key(eh.keyChars, L'\0');
        std::memcpy(key.data(), bytes + at + sizeof eh, eh.keyChars * sizeof(WCHAR));
        if (eh.keyChars != 0 && lower(key) == wanted) {
            const BYTE* value = bytes + at + sizeof eh + eh.keyChars * sizeof(WCHAR);
            *buffer = const_cast<BYTE*>(value);
            const bool isString = wanted.rfind(L"\\stringfileinfo\\", 0) == 0;
            if (length != nullptr) *length = isString ? eh.valueBytes / sizeof(WCHAR) : eh.valueBytes;
            return TRUE;
        }
        at += size;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

namespace compat::desktop {

void setVersionString(const std::wstring& file, const std::wstring& table, const std::wstring& name,
                      const std::wstring& value)
{
    auto& r = resources();
    std::lock_guard lock(r.mutex);
    Entry& e = entryFor(r.byFile[lower(file)], L"\\StringFileInfo\\" + table + L"\\" + name);
    e.value.resize((value.size() + 1) * sizeof(WCHAR));
    std::memset(e.value.data(), 0, e.value.size());
    std::memcpy(e.value.data(), value.data(), value.size() * sizeof(WCHAR));
}

void setVersionTranslations(const std::wstring& file, const std::vector<std::pair<WORD, WORD>>& translations)
{
    auto& r = resources();
    std::lock_guard lock(r.mutex);
    Entry& e = entryFor(r.byFile[lower(file)], L"\\VarFileInfo\\Translation");
    e.value.clear();
    for (auto [language, codePage] : translations) {
        const WORD pair[2] = {language, codePage};
        const BYTE* p = reinterpret_cast<const BYTE*>(pair);
        e.value.insert(e.value.end(), p, p + sizeof pair);
    }
}

void addVersionPadding(const std::wstring& file, DWORD bytes)
{
    auto& r = resources();
    std::lock_guard lock(r.mutex);
    r.byFile[lower(file)].push_back(Entry{L"", std::vector<BYTE>(bytes, 0)});
}

void removeVersionResource(const std::wstring& file)
{
    auto& r = resources();
    std::lock_guard lock(r.mutex);
    r.byFile.erase(lower(file));
}

} // namespace compat::desktop
