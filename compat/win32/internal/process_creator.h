// Internal to the stand-in: the calling process's parent as Windows keeps it (process_creator.cpp).
#pragma once
#include "compat/win32/api/types.h"

#include <sys/types.h>

namespace compat::process {

// The parent id of the calling process: the process that started it, as its launcher named it in the environment
// (see desktop/processes.h), also when that process has ended since; the kernel's parent where none was named.
DWORD ownParent();
// Whether the id names the calling process's named creator no longer: that one ended and another process took its
// id. A handle opened on it would wait on a stranger.
bool creatorIdTakenOver(pid_t pid);
// The start time of a real process (clock ticks since boot); 0 when it cannot be read.
unsigned long long startTime(pid_t pid);

} // namespace compat::process
