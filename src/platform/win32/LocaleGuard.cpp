#include "platform/win32/LocaleGuard.h"

#include "core/RankedMutex.h"
#include "compat/win32/hook_kit.h"
#include "compat/win32/windows_api.h"
#include "core/StringUtil.h"

#include <atomic>
#include <clocale>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

std::atomic<bool> reported{false};

char cLocale[] = "C";
wchar_t cWideLocale[] = L"C";

// The trampolines to the unhooked functions, kept by the kit; the replacements never call them.
char* (*unhookedSetlocale)(int, const char*) = nullptr;
wchar_t* (*unhookedWsetlocale)(int, const wchar_t*) = nullptr;

char* setlocaleReplacement(int category, const char* locale)
{
    return const_cast<char*>(LocaleGuard::setlocaleHook(category, locale));
}

wchar_t* wsetlocaleReplacement(int category, const wchar_t* locale)
{
    return const_cast<wchar_t*>(LocaleGuard::wsetlocaleHook(category, locale));
}

// Creates and enables the hook of one C-runtime function.
template <class Function>
MH_STATUS hook(const char* name, Function replacement, Function& unhooked)
{
    LPVOID target = nullptr;
    MH_STATUS status = MH_CreateHookApiEx(L"MSVCRT", name, reinterpret_cast<LPVOID>(replacement),
                                          reinterpret_cast<LPVOID*>(&unhooked), &target);
    if (status != MH_OK) return status;
    return MH_EnableHook(target);
}

// Kept without destructor: the hooks may run during static destruction.
struct ReportState {
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::LocaleReport};
    LocaleGuard::Reporter reporter;
    std::optional<std::pair<std::string, std::string>> pending;
};
ReportState& reportState()
{
    static ReportState* state = new ReportState;
    return *state;
}

int installStatus = -1;

} // namespace

// First of the program's start-up constructors: before every static initialiser of default priority.
#if defined(_MSC_VER)
#pragma init_seg(compiler)
static const bool installedAtStartup = (installStatus = LocaleGuard::installSetlocaleGuard(), true);
#else
__attribute__((constructor(101))) static void installAtStartup()
{
    installStatus = LocaleGuard::installSetlocaleGuard();
}
#endif

namespace LocaleGuard {

int installSetlocaleGuard()
{
    setlocale(LC_ALL, "C"); // still unhooked here
    (void)MH_Initialize(); // a failure shows in the next call
    MH_STATUS status = hook("setlocale", &setlocaleReplacement, unhookedSetlocale);
    if (status != MH_OK) return status;
    return hook("_wsetlocale", &wsetlocaleReplacement, unhookedWsetlocale);
}

int Status() { return installStatus; }

const char* setlocaleHook(int, const char* locale)
{
    if (locale && std::strcmp(locale, "C") != 0) reportLocaleChange(locale);
    return cLocale;
}

const wchar_t* wsetlocaleHook(int, const wchar_t* locale)
{
    if (locale && std::wcscmp(locale, L"C") != 0) reportLocaleChange(StringUtil::WideToUtf8(locale));
    return cWideLocale;
}

void SetReporter(Reporter reporter)
{
    std::optional<std::pair<std::string, std::string>> pending;
    Reporter deliver;
    {
        auto& state = reportState();
        Kestrion::LockGuard lock(state.mutex);
        state.reporter = std::move(reporter);
        if (state.reporter && state.pending) {
            pending.swap(state.pending);
            deliver = state.reporter;
        }
    }
    if (deliver) deliver(pending->first, pending->second);
}

void reportLocaleChange(const std::string& locale)
{
    if (reported.exchange(true)) return;
    std::string type = "setlocale called without lock";
    std::string value = "Trying to use locale: \"" + locale + "\"";
    Reporter deliver;
    {
        auto& state = reportState();
        Kestrion::LockGuard lock(state.mutex);
        if (!state.reporter) {
            // Before crash reporting runs (the guard is the first code of the process): kept for it.
            state.pending.emplace(std::move(type), std::move(value));
            return;
        }
        deliver = state.reporter;
    }
    deliver(type, value);
}

} // namespace LocaleGuard
