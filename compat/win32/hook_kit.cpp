// The hooking kit over symbol interposition: this library defines the C runtime's setlocale and _wsetlocale for
// the whole process; each passes the call to its replacement once the hook is enabled, else to the unhooked one.
#include "compat/win32/api/minhook.h"
#include "compat/win32/internal/kernel_text.h"

#include <dlfcn.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

using SetlocaleFunction = char* (*)(int, const char*);
using WsetlocaleFunction = wchar_t* (*)(int, const wchar_t*);

// The C runtime's setlocale past this library.
char* realSetlocale(int category, const char* locale)
{
    static const auto next = reinterpret_cast<SetlocaleFunction>(::dlsym(RTLD_NEXT, "setlocale"));
    return next ? next(category, locale) : nullptr;
}

// The stand-in's own _wsetlocale: the name in wide text, over the unhooked setlocale (as the C runtime's two
// functions are separate, hooking one leaves the other's work alone). The answer lives until the next call.
wchar_t* standInWsetlocale(int category, const wchar_t* locale)
{
    static thread_local std::wstring answer;
    try {
        std::string narrow = locale ? compat::wideToUtf8(locale) : std::string();
        const char* result = realSetlocale(category, locale ? narrow.c_str() : nullptr);
        if (!result) return nullptr;
        answer = compat::utf8ToWide(result);
        return answer.data();
    } catch (...) {
        return nullptr;
    }
}

struct Hook {
    const char* name;
    void* unhooked;
    std::atomic<void*> detour{nullptr}; // created
    std::atomic<bool> enabled{false};
};

Hook setlocaleHook{"setlocale", reinterpret_cast<void*>(&realSetlocale)};
Hook wsetlocaleHook{"_wsetlocale", reinterpret_cast<void*>(&standInWsetlocale)};
Hook* const hooks[] = {&setlocaleHook, &wsetlocaleHook};

std::atomic<bool> initialized{false};

template <class Function>
Function enabledDetour(Hook& hook)
{
    return hook.enabled.load(std::memory_order_acquire) ? reinterpret_cast<Function>(hook.detour.load()) : nullptr;
}

bool isCRuntime(LPCWSTR module)
{
    if (!module) return false;
    std::wstring name;
    for (const wchar_t* c = module; *c; ++c) name.push_back(static_cast<wchar_t>(std::towlower(*c)));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dll") == 0) name.resize(name.size() - 4);
    return name == L"msvcrt" || name == L"ucrtbase";
}

Hook* hookAt(LPVOID target)
{
    for (Hook* hook : hooks)
        if (target == static_cast<void*>(hook)) return hook;
    return nullptr;
}

MH_STATUS setEnabled(LPVOID target, bool enable)
{
    if (!initialized.load()) return MH_ERROR_NOT_INITIALIZED;
    if (target == MH_ALL_HOOKS) {
        for (Hook* hook : hooks)
            if (hook->detour.load()) hook->enabled.store(enable, std::memory_order_release);
        return MH_OK;
    }
    Hook* hook = hookAt(target);
    if (!hook || !hook->detour.load()) return MH_ERROR_NOT_CREATED;
    if (hook->enabled.exchange(enable, std::memory_order_acq_rel) == enable)
        return enable ? MH_ERROR_ENABLED : MH_ERROR_DISABLED;
    return MH_OK;
}

} // namespace

extern "C" char* setlocale(int category, const char* locale) noexcept
{
    if (auto detour = enabledDetour<SetlocaleFunction>(setlocaleHook)) return detour(category, locale);
    return realSetlocale(category, locale);
}

extern "C" wchar_t* _wsetlocale(int category, const wchar_t* locale) noexcept
{
    if (auto detour = enabledDetour<WsetlocaleFunction>(wsetlocaleHook)) return detour(category, locale);
    return standInWsetlocale(category, locale);
}

MH_STATUS WINAPI MH_Initialize() { return initialized.exchange(true) ? MH_ERROR_ALREADY_INITIALIZED : MH_OK; }

MH_STATUS WINAPI MH_Uninitialize()
{
    if (!initialized.exchange(false)) return MH_ERROR_NOT_INITIALIZED;
    for (Hook* hook : hooks) {
        hook->enabled.store(false);
        hook->detour.store(nullptr);
    }
    return MH_OK;
}

MH_STATUS WINAPI MH_CreateHookApiEx(LPCWSTR module, LPCSTR procName, LPVOID detour, LPVOID* original, LPVOID* target)
{
    if (!initialized.load()) return MH_ERROR_NOT_INITIALIZED;
    if (!isCRuntime(module)) return MH_ERROR_MODULE_NOT_FOUND;
    Hook* found = nullptr;
    for (Hook* hook : hooks)
        if (procName && std::strcmp(procName, hook->name) == 0) found = hook;
    if (!found) return MH_ERROR_FUNCTION_NOT_FOUND;
    if (!detour) return MH_ERROR_NOT_EXECUTABLE;
    void* expected = nullptr;
    if (!found->detour.compare_exchange_strong(expected, detour)) return MH_ERROR_ALREADY_CREATED;
    if (original) *original = found->unhooked;
    if (target) *target = found;
    return MH_OK;
}

MH_STATUS WINAPI MH_EnableHook(LPVOID target) { return setEnabled(target, true); }

MH_STATUS WINAPI MH_DisableHook(LPVOID target) { return setEnabled(target, false); }
