// Kernel basics: handles, last error, threads, waits, ticks, Sleep, debugger, command line, memory, OS version.
#pragma once
#include "compat/win32/api/types.h"
