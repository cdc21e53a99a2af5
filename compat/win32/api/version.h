// Version resources (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW) and package identity.
#pragma once
#include "compat/win32/api/types.h"
