// The console of a GUI-subsystem process: attach to the parent's console or open one, bind the standard
// streams to it, and switch it off again. The helper attaches at start-up so that its log echo reaches the
// terminal that started it; "/d" toggles a console.
#pragma once
#include <string>

namespace WindowsConsole {

// Whether the process runs in its parent's console. Decided on the first call, which attaches to it.
bool HasParentConsole();
// Attaches to the parent's console or allocates one, and binds standard output, input and error to it.
void CreateConsole();
// Switches the console on or off (DEBUG log level from now on).
void ToggleConsole();
// The same switch with the caller's once-flag (the console binding made on the first call with a parent).
void ToggleConsole(bool& boundOnce);
// Sends standard output and standard error to the file; keeps the streams when it cannot be opened.
void RedirectToFile(const std::string& path);

} // namespace WindowsConsole
