// Low-level input injection with flags and times; desktop lock and screen saver switches.
#pragma once
#include "compat/win32/api/types.h"
