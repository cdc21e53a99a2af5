// Dynamic libraries of the desktop model: loading, exported functions, hidden modules and functions.
#include "compat/win32/api/module.h"
#include "compat/win32/desktop/modules.h"
#include "compat/win32/internal/failure.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace {

std::string normalise(std::string name)
{
    auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dll") != 0) name += ".dll";
    return name;
}

struct Module {
    std::string name;
    std::map<std::string, FARPROC> exports;
    int loads = 0;
    DWORD lastFlags = 0;
    int refs = 0;
};

struct ModuleState {
    std::mutex mutex;
    std::map<std::string, Module> modules; // stable addresses: HMODULE points at the Module
    std::set<std::string> hiddenModules;
    std::set<std::pair<std::string, std::string>> hiddenFunctions;
};

ModuleState& state()
{
    static ModuleState* s = new ModuleState;
    return *s;
}

void resetModules()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hiddenModules.clear();
    s.hiddenFunctions.clear();
    for (auto& [name, module] : s.modules) {
        module.loads = 0;
        module.lastFlags = 0;
    }
}

const bool registered = (compat::registerReset(&resetModules), true);

std::string narrow(LPCWSTR text)
{
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text < 0x80 ? *text : '?');
    return out;
}

HMODULE load(LPCSTR name, DWORD flags, bool countLoad)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto key = normalise(name);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.modules.find(key);
    if (countLoad && it != s.modules.end()) {
        ++it->second.loads;
        it->second.lastFlags = flags;
    }
    if (it == s.modules.end() || s.hiddenModules.count(key)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (countLoad) ++it->second.refs;
    return reinterpret_cast<HMODULE>(&it->second);
}

} // namespace

namespace compat {
void registerModuleExports(const std::string& module, const ModuleExports& exports)
{
    (void)registered;
    auto key = normalise(module);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto& m = s.modules[key];
    m.name = key;
    for (const auto& [name, proc] : exports) m.exports[name] = proc;
}
} // namespace compat

namespace compat::desktop {
void hideModule(const std::string& module)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hiddenModules.insert(normalise(module));
}
void hideFunction(const std::string& module, const std::string& function)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hiddenFunctions.insert({normalise(module), function});
}
int loadCount(const std::string& module)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.modules.find(normalise(module));
    return it == s.modules.end() ? 0 : it->second.loads;
}
DWORD lastLoadFlags(const std::string& module)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.modules.find(normalise(module));
    return it == s.modules.end() ? 0 : it->second.lastFlags;
}
} // namespace compat::desktop

HMODULE LoadLibraryA(LPCSTR name)
{
    if (compat::shouldFail("LoadLibraryA")) return nullptr;
    return load(name, 0, true);
}

HMODULE LoadLibraryW(LPCWSTR name)
{
    if (compat::shouldFail("LoadLibraryW")) return nullptr;
    return load(narrow(name).c_str(), 0, true);
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE, DWORD flags)
{
    if (compat::shouldFail("LoadLibraryExA")) return nullptr;
    return load(name, flags, true);
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    if (compat::shouldFail("GetModuleHandleA")) return nullptr;
    return load(name, 0, false);
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    if (compat::shouldFail("GetModuleHandleW")) return nullptr;
    return load(narrow(name).c_str(), 0, false);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (compat::shouldFail("GetProcAddress")) return nullptr;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [key, m] : s.modules) {
        if (reinterpret_cast<HMODULE>(&m) != module) continue;
        auto it = name ? m.exports.find(name) : m.exports.end();
        if (it == m.exports.end() || s.hiddenFunctions.count({key, name})) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    if (compat::shouldFail("FreeLibrary")) return FALSE;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [key, m] : s.modules) {
        if (reinterpret_cast<HMODULE>(&m) != module) continue;
        if (m.refs > 0) --m.refs;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
