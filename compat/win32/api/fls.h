// Fibre-local storage (Fls*).
#pragma once
#include "compat/win32/api/types.h"
