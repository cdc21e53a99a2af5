// Fibre-local storage (Fls*). One value per thread and index; the index's callback runs for every
// non-null value when its thread ends and, on the freeing thread, for every thread's value at FlsFree.
#pragma once
#include "compat/win32/api/types.h"

typedef void(WINAPI* PFLS_CALLBACK_FUNCTION)(PVOID value);

#define FLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define FLS_MAXIMUM_AVAILABLE 4080u

DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback);
BOOL FlsFree(DWORD index);
PVOID FlsGetValue(DWORD index);
BOOL FlsSetValue(DWORD index, PVOID value);
