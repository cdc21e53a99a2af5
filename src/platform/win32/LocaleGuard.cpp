#include "platform/win32/LocaleGuard.h"

#include "core/StringUtil.h"

#include <dlfcn.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

using SetlocaleFunction = char* (*)(int, const char*);
using WsetlocaleFunction = wchar_t* (*)(int, const wchar_t*);

// The unhooked functions (the trampolines); the replacements never call them.
std::atomic<SetlocaleFunction> realSetlocale{nullptr};
std::atomic<WsetlocaleFunction> realWsetlocale{nullptr};
std::atomic<bool> setlocaleHooked{false};
std::atomic<bool> wsetlocaleHooked{false};
std::atomic<bool> reported{false};

char cLocale[] = "C";
wchar_t cWideLocale[] = L"C";

// Kept without destructor: the hooks may run during static destruction.
struct ReportState {
    std::mutex mutex;
    LocaleGuard::Reporter reporter;
    std::optional<std::pair<std::string, std::string>> pending;
};
ReportState& reportState()
{
    static ReportState* state = new ReportState;
    return *state;
}

SetlocaleFunction nextSetlocale()
{
    SetlocaleFunction f = realSetlocale.load();
    if (!f) {
        f = reinterpret_cast<SetlocaleFunction>(dlsym(RTLD_NEXT, "setlocale"));
        realSetlocale.store(f);
    }
    return f;
}

WsetlocaleFunction nextWsetlocale()
{
    WsetlocaleFunction f = realWsetlocale.load();
    if (!f) {
        f = reinterpret_cast<WsetlocaleFunction>(dlsym(RTLD_NEXT, "_wsetlocale"));
        realWsetlocale.store(f);
    }
    return f;
}

int installStatus = -1;

// First of the program's start-up constructors: before every static initialiser of default priority.
__attribute__((constructor(101))) void installAtStartup() { installStatus = LocaleGuard::installSetlocaleGuard(); }

} // namespace

// The process-wide replacements. Until the guard is installed they pass the call on.
extern "C" char* setlocale(int category, const char* locale) noexcept
{
    if (setlocaleHooked.load(std::memory_order_acquire))
        return const_cast<char*>(LocaleGuard::setlocaleHook(category, locale));
    SetlocaleFunction next = nextSetlocale();
    return next ? next(category, locale) : nullptr;
}

extern "C" wchar_t* _wsetlocale(int category, const wchar_t* locale) noexcept
{
    if (wsetlocaleHooked.load(std::memory_order_acquire))
        return const_cast<wchar_t*>(LocaleGuard::wsetlocaleHook(category, locale));
    WsetlocaleFunction next = nextWsetlocale();
    return next ? next(category, locale) : nullptr;
}

namespace LocaleGuard {

int installSetlocaleGuard()
{
    // Still unhooked here.
    if (SetlocaleFunction next = nextSetlocale()) next(LC_ALL, "C");
    // The targets: the C runtime's setlocale and the stand-in's _wsetlocale.
    if (!nextSetlocale()) return MH_ERROR_FUNCTION_NOT_FOUND;
    setlocaleHooked.store(true, std::memory_order_release);
    if (!nextWsetlocale()) return MH_ERROR_FUNCTION_NOT_FOUND;
    wsetlocaleHooked.store(true, std::memory_order_release);
    return MH_OK;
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
        std::lock_guard lock(state.mutex);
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
        std::lock_guard lock(state.mutex);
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
