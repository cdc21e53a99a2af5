// The handle table shared by every kind of kernel object.
#include "compat/win32/internal/kernel_object.h"

#include <mutex>
#include <unordered_map>

namespace compat {

DWORD KernelObject::wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

namespace {
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x100;
};
HandleTable& table()
{
    static HandleTable* t = new HandleTable; // outlives static destructors that close handles
    return *t;
}
} // namespace

HANDLE registerHandle(std::shared_ptr<KernelObject> object)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool releaseHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> object; // destroyed outside the lock
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    object = std::move(it->second);
    t.objects.erase(it);
    return true;
}

} // namespace compat
