#include "platform/win32/WindowsConsole.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace WindowsConsole {

namespace {

bool consoleBound = false; // once-flag of the free ToggleConsole

// Puts the C stream on the console stream behind the handle, unbuffered.
void bindStream(DWORD which, FILE* stream, const char* mode)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || !handle) return;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_U8TEXT);
    if (fd == -1) return; // no console stream behind it: the standard stream stays as it is
    FILE* console = _fdopen(fd, mode);
    if (!console) {
        _close(fd);
        return;
    }
    fflush(stream);
    _dup2(_fileno(console), _fileno(stream));
    fclose(console);
    setvbuf(stream, nullptr, _IONBF, 0);
}

void resyncIostreams()
{
    std::ios::sync_with_stdio(false);
    std::ios::sync_with_stdio(true);
}

} // namespace

bool HasParentConsole()
{
    static const bool parent = [] {
        if (AttachConsole(ATTACH_PARENT_PROCESS)) return true;
        return GetLastError() == static_cast<DWORD>(ERROR_ACCESS_DENIED);
    }();
    return parent;
}

void CreateConsole()
{
    bool allocated = false;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) allocated = AllocConsole() != FALSE;
    SetConsoleOutputCP(65001);

    bindStream(STD_OUTPUT_HANDLE, stdout, "w");
    bindStream(STD_INPUT_HANDLE, stdin, "r");
    bindStream(STD_ERROR_HANDLE, stderr, "w");
    resyncIostreams();

    printf("Console Allocated\n");
    std::cout << "std:out linked" << std::endl;

    SetConsoleCtrlHandler(nullptr, TRUE);

    HWND window = GetConsoleWindow();
    if (window && allocated) {
        if (HMENU menu = GetSystemMenu(window, FALSE)) DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
    }
}

void ToggleConsole(bool& boundOnce)
{
    Log::SetLevel(Log::DEBUG);
    const bool parent = HasParentConsole();
    LOG_DEBUG("Toggling Console: " << (parent ? 1 : 0));
    if (!parent) {
        if (GetConsoleWindow()) {
            Log::EchoToStdout(false);
            FreeConsole();
        } else {
            CreateConsole();
            Log::EchoToStdout(true);
        }
        return;
    }
    if (!boundOnce) {
        boundOnce = true;
        CreateConsole();
    }
}

void ToggleConsole() { ToggleConsole(consoleBound); }

void RedirectToFile(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "w");
    if (!file) {
        int error = errno;
        LOG_DEBUG("Could not open " << path << " Error: " << error);
        return;
    }
    fflush(stdout);
    fflush(stderr);
    _dup2(_fileno(file), _fileno(stdout));
    _dup2(_fileno(file), _fileno(stderr));
    fclose(file);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    resyncIostreams();
}

} // namespace WindowsConsole
