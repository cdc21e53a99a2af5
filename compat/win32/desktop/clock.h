// The stand-in's clock behind GetTickCount and input times.
#pragma once
#include "compat/win32/api/types.h"
