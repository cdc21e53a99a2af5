// Named events and file mappings, real across processes.
#pragma once
#include "compat/win32/api/types.h"
