// The one header through which the code reaches the Windows API.
// On Windows it is the SDK; elsewhere it is our own stand-in, written from the documented behaviour.
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>
#include <psapi.h>
#include <shlobj.h>
#include <oleacc.h>
#include <uiautomation.h>
#include <shellscalingapi.h>
#include <appmodel.h>
#include <dpapi.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <locale.h>
#else
#include "compat/win32/api/types.h"
#include "compat/win32/api/kernel.h"
#include "compat/win32/api/exceptions.h"
#include "compat/win32/api/crt.h"
#include "compat/win32/api/fls.h"
#include "compat/win32/api/strings.h"
#include "compat/win32/api/process.h"
#include "compat/win32/api/module.h"
#include "compat/win32/api/shell.h"
#include "compat/win32/api/console.h"
#include "compat/win32/api/ipc.h"
#include "compat/win32/api/registry.h"
#include "compat/win32/api/user32.h"
#include "compat/win32/api/gdi.h"
#include "compat/win32/api/ole.h"
#include "compat/win32/api/dpi.h"
#include "compat/win32/api/version.h"
#include "compat/win32/api/crypt.h"
#endif
