// Shell folders (SHGetFolderPathW, CSIDL_*), short path names.
#pragma once
#include "compat/win32/api/types.h"
