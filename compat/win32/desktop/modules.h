// Stand-in modules for LoadLibrary/GetProcAddress: each has a name and its exported functions.
// Areas of the stand-in register the modules they implement ("kernel32.dll", "shcore.dll", ...)
// from a static initialiser; tests can hide a module or one of its functions.
#pragma once
#include "compat/win32/api/types.h"

#include <string>
#include <utility>
#include <vector>

namespace compat {
using ModuleExports = std::vector<std::pair<std::string, FARPROC>>;
// Adds functions to a module (created on first use). Call from static initialisers of the stand-in.
void registerModuleExports(const std::string& module, const ModuleExports& exports);
template <class F>
FARPROC asProc(F* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}
} // namespace compat

namespace compat::desktop {
// Makes LoadLibrary* fail for the module (ERROR_MOD_NOT_FOUND) until reset.
void hideModule(const std::string& module);
// Makes GetProcAddress fail for one function (ERROR_PROC_NOT_FOUND) until reset.
void hideFunction(const std::string& module, const std::string& function);
// Number of LoadLibrary* calls that named the module, and the flags of the last one.
int loadCount(const std::string& module);
DWORD lastLoadFlags(const std::string& module);
} // namespace compat::desktop
