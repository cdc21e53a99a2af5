// ShellExecuteW: records what it was asked to open.
#include "compat/win32/api/shell.h"
#include "compat/win32/desktop/shell.h"
#include "compat/win32/internal/failure.h"

#include <mutex>

namespace {

struct Calls {
    std::mutex mutex;
    std::vector<compat::desktop::ShellExecuteCall> list;
};
Calls& calls()
{
    static auto* state = new Calls;
    return *state;
}
std::wstring text(LPCWSTR value) { return value ? std::wstring(value) : std::wstring(); }

void resetShellExecute() { compat::desktop::clearShellExecuteCalls(); }
const bool registered = (compat::registerReset(&resetShellExecute), true);

} // namespace

namespace compat::desktop {

std::vector<ShellExecuteCall> shellExecuteCalls()
{
    std::lock_guard<std::mutex> lock(calls().mutex);
    return calls().list;
}

void clearShellExecuteCalls()
{
    std::lock_guard<std::mutex> lock(calls().mutex);
    calls().list.clear();
}

} // namespace compat::desktop

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR, INT)
{
    (void)registered;
    // SE_ERR_NOASSOC (31): no program for the file.
    if (compat::shouldFail("ShellExecuteW")) return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(31));
    if (!file || !*file) return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(2)); // ERROR_FILE_NOT_FOUND
    std::lock_guard<std::mutex> lock(calls().mutex);
    calls().list.push_back({text(operation), text(file), text(parameters)});
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}
