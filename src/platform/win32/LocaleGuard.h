// The C-locale guard: the process runs in the C runtime's "C" locale from start to end. A start-up
// constructor, first of the program's, sets "C" and then hooks setlocale and _wsetlocale for the whole
// process: the replacements never change the locale and always answer "C". The first attempt to select
// another locale is reported once, through the reporter that crash reporting installs.
// The hooks come from the hooking kit (compat/win32/hook_kit.h). Any program that links the platform's Windows
// code gets the guard (W32Platform references Status()); other programs reference Status() themselves.
#pragma once
#include <functional>
#include <string>

namespace LocaleGuard {

// The start-up constructor's work: 0 (MH_OK) on success or the first hooking kit's error status (then later
// hooks are not made).
int installSetlocaleGuard();
// The result of the start-up installation.
int Status();

const char* setlocaleHook(int category, const char* locale);
const wchar_t* wsetlocaleHook(int category, const wchar_t* locale);

// The one-time report of a refused locale: an error event with the exception record (type, value).
using Reporter = std::function<void(const std::string& type, const std::string& value)>;
// Installs the reporter (crash reporting, once it runs). A refusal that came before is handed to it now.
void SetReporter(Reporter reporter);
void reportLocaleChange(const std::string& locale);

} // namespace LocaleGuard
