// kernel32's local heap (LocalAlloc, LocalFree) over the C heap.
#include "compat/win32/api/kernel.h"
#include "compat/win32/internal/failure.h"

#include <cstdlib>

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    if (compat::shouldFail("LocalAlloc")) return nullptr;
    void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!memory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
