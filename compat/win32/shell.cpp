// Shell folders (SHGetFolderPath) over the XDG folders, and short path names.
#include "compat/win32/api/shell.h"
#include "compat/win32/api/kernel.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/kernel_text.h"
#include "compat/win32/internal/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace compat {

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string xdgFolder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return homeFolder() + fallback;
}

bool makeFolders(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace compat

namespace {

using compat::makeFolders;
using compat::xdgFolder;

HRESULT folderPath(int folder, std::string& path)
{
    switch (folder & 0xff) {
    case CSIDL_APPDATA: path = xdgFolder("XDG_DATA_HOME", "/.local/share"); break;
    case CSIDL_LOCAL_APPDATA: path = xdgFolder("XDG_STATE_HOME", "/.local/state"); break;
    default: return E_INVALIDARG;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() + 1 > MAX_PATH) return E_FAIL;
    if ((folder & CSIDL_FLAG_CREATE) && !makeFolders(path)) return E_ACCESSDENIED;
    return S_OK;
}

} // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path)
{
    if (compat::shouldFail("SHGetFolderPathW")) return E_FAIL;
    if (!path) return E_INVALIDARG;
    path[0] = 0;
    std::string narrow;
    HRESULT hr = folderPath(folder, narrow);
    if (FAILED(hr)) return hr;
    std::wstring wide = compat::utf8ToWide(narrow);
    if (wide.size() + 1 > MAX_PATH) return E_FAIL;
    compat::copyTerminated(wide, path, MAX_PATH);
    return S_OK;
}

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path)
{
    if (compat::shouldFail("SHGetFolderPathA")) return E_FAIL;
    if (!path) return E_INVALIDARG;
    path[0] = 0;
    std::string narrow;
    HRESULT hr = folderPath(folder, narrow);
    if (FAILED(hr)) return hr;
    compat::copyTerminated(narrow, path, MAX_PATH);
    return S_OK;
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size)
{
    if (compat::shouldFail("GetShortPathNameW")) return 0;
    if (!longPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat st {};
    if (::stat(compat::wideToUtf8(longPath).c_str(), &st) != 0) {
        SetLastError(errno == ENOENT        ? ERROR_FILE_NOT_FOUND
                         : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                            : ERROR_ACCESS_DENIED);
        return 0;
    }
    std::wstring text(longPath);
    if (!shortPath || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    compat::copyTerminated(text, shortPath, size);
    return static_cast<DWORD>(text.size());
}
