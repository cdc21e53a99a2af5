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

// The files of named objects this process holds. A process that a fatal signal or an unhandled exception ends
// removes those it holds last, as the system closes a dead process's handles. Slots are -1 when the table is full.
int addHeldFile(int fd, const char* path);
void setHeldCompanion(int slot, const char* companion);
void removeHeldFile(int slot);
// In the handler, before the process ends.
void releaseHeldFiles();

} // namespace compat::fatal
