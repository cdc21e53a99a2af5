// Processes: tool-help snapshots, OpenProcess, image names, parent watch.
#pragma once
#include "compat/win32/api/types.h"
