#include "core/SystemThread.h"

#include "compat/win32/windows_api.h"
#include "core/StringUtil.h"

namespace SystemThread {

uint32_t Id() { return GetCurrentThreadId(); }

void Describe(const std::string& name)
{
    using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, LPCWSTR);
    static const SetThreadDescriptionFunction setDescription = [] {
        HMODULE kernel = LoadLibraryExA("kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); // system folder only
        return kernel ? reinterpret_cast<SetThreadDescriptionFunction>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    if (setDescription) {
        std::wstring wide = StringUtil::Utf8ToWide(name.c_str());
        setDescription(GetCurrentThread(), wide.c_str());
    }
}

} // namespace SystemThread
