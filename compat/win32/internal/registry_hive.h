// Internal to the stand-in: the registry's keys and values, and the file hives they are kept in.
#pragma once
#include "compat/win32/api/registry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace compat::registry {

struct Value {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key {
    std::wstring name;
    uint64_t lastWrite = 0; // FILETIME ticks (100 ns since 1601)
    std::vector<Value> values; // in the order they were first set
    std::vector<std::unique_ptr<Key>> subkeys; // ordered by name, case-insensitively

    Key* findSubkey(const std::wstring& name) const;
    Key& addSubkey(const std::wstring& name, uint64_t now);
    bool removeSubkey(const std::wstring& name);
    Value* findValue(const std::wstring& name);
    const Value* findValue(const std::wstring& name) const;
};

// Names compare case-insensitively (ASCII letters).
bool namesEqual(const std::wstring& a, const std::wstring& b);
uint64_t fileTimeNow();

enum class HiveId { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// Runs a read of the hive's current content (re-read from disk when another process changed it).
// Returns the read's status, or the status of reading the hive (ERROR_ACCESS_DENIED when it is not readable).
LSTATUS readHive(HiveId hive, const std::function<LSTATUS(const Key& root)>& read);

// Runs a change under the hive's cross-process lock and saves the result atomically when the change succeeded.
// ERROR_ACCESS_DENIED when the hive's folder is not writable (by mode bits for root too);
// ERROR_REGISTRY_CORRUPT when the hive file is damaged (it is never overwritten then).
// The change must leave the tree untouched when it fails.
LSTATUS writeHive(HiveId hive, const std::function<LSTATUS(Key& root)>& change);

// True when the hive's folder (or, while it does not exist, the folder that would hold it) is writable.
bool hiveWritable(HiveId hive);

// Text conversions between the stand-in's wide text and UTF-8; false on invalid code points.
bool wideToUtf8(const std::wstring& wide, std::string& utf8);
bool utf8ToWide(const std::string& utf8, std::wstring& wide);

} // namespace compat::registry
