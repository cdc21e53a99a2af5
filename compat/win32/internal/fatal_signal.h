// Internal to the stand-in: what the fatal-signal handler may touch. Everything here that the handler calls is
// async-signal-safe: fixed tables of atomics filled in ordinary context, read and acted on with system calls only.
#pragma once
#include <cstddef>

namespace compat::fatal {

// Installs the handler of the fatal signals (once; later calls do nothing). The unhandled-exception filter and
// the views of named mappings both need it.
void installHandlers();

// Views of named mappings. A fault in one that another process has cut short (a truncated file) is survived:
// the missing part is replaced with zeros private to this process, and a line on standard error says so.
void addView(void* base, std::size_t length, const char* name);
void removeView(void* base);
// In the handler: true when the address lay in a registered view and the view was mended.
bool mendView(void* address);

// The files of named objects this process holds, each with the file that goes with it (none when empty). A process
// that a fatal signal, an unhandled exception or a signal that ends it at its default action (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM) ends removes those it holds last, as the system closes a dead process's handles. Slots are -1
// when the table is full.
int addHeldFile(int fd, const char* path, const char* companion);
void removeHeldFile(int slot);
// In the handler, before the process ends.
void releaseHeldFiles();
// Releases the held files, then ends the process by the signal's own default action.
[[noreturn]] void endBySignal(int signal);
// What SIG_DFL means for a signal that ends the process: the handler that releases the held files first, once
// the process holds named objects.
void restoreDefaultAction(int signal);

} // namespace compat::fatal
