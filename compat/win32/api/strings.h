// Code-page conversions (MultiByteToWideChar, WideCharToMultiByte).
#pragma once
#include "compat/win32/api/types.h"
