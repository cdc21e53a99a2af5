// What the stand-in's ShellExecuteW was asked to open (the system browser's hand-off), in call order.
#pragma once
#include <string>
#include <vector>

namespace compat::desktop {

struct ShellExecuteCall {
    std::wstring operation; // empty for the default verb
    std::wstring file;
    std::wstring parameters;
};
std::vector<ShellExecuteCall> shellExecuteCalls();
void clearShellExecuteCalls();

} // namespace compat::desktop
