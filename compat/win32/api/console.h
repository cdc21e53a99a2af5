// Console calls.
#pragma once
#include "compat/win32/api/types.h"
