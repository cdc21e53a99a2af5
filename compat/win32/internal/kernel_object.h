// Internal to the stand-in: the handle table shared by every kind of kernel object.
#pragma once
#include "compat/win32/api/types.h"

#include <memory>

namespace compat {

// A kernel object behind a HANDLE. Kinds that can be waited on override wait().
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Waits up to timeoutMs (INFINITE for no bound); returns a WAIT_* value and sets the last error on WAIT_FAILED.
    virtual DWORD wait(DWORD timeoutMs);
};

// Registers an object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE registerHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}
// Drops the handle; false when it was unknown.
bool releaseHandle(HANDLE handle);

} // namespace compat
