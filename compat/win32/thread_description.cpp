// kernel32's SetThreadDescription (reached through GetProcAddress, as on Windows 10 1607 and later).
// The description becomes the Linux thread name, cut to the kernel's 15 bytes on a character boundary; the main
// thread keeps its name, which is the process's own in ps and pgrep.
#include "compat/win32/api/kernel.h"
#include "compat/win32/api/strings.h"
#include "compat/win32/desktop/modules.h"
#include "compat/win32/internal/failure.h"

#include <pthread.h>
#include <unistd.h>

#include <string>

namespace {

HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description)
{
    if (compat::shouldFail("SetThreadDescription")) return HRESULT_FROM_WIN32(GetLastError());
    if (thread != GetCurrentThread()) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (!description) return E_INVALIDARG;
    std::string name;
    if (*description) {
        int size = WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return HRESULT_FROM_WIN32(GetLastError());
        name.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, description, -1, name.data(), size, nullptr, nullptr);
        name.resize(static_cast<size_t>(size) - 1);
    }
    size_t cut = name.size() > 15 ? 15 : name.size();
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    if (::gettid() == ::getpid()) return S_OK;
    int result = ::pthread_setname_np(::pthread_self(), name.c_str());
    return result == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
}

const bool registered = [] {
    compat::registerModuleExports("kernel32.dll", {{"SetThreadDescription", compat::asProc(&SetThreadDescription)}});
    return true;
}();

} // namespace
