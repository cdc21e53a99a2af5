#include "core/ThreadLocal.h"

#include "compat/win32/windows_api.h"

namespace stdxx::detail {
namespace {

// One thread's slot: its own copy of the deleter and the value the factory made.
struct Slot {
    std::function<void(void*)> deleter;
    void* value = nullptr;
};

void destroySlot(Slot* slot)
{
    if (!slot) return;
    if (slot->value) slot->deleter(slot->value);
    delete slot;
}

void WINAPI destroyCallback(PVOID value) { destroySlot(static_cast<Slot*>(value)); }

} // namespace

thread_local_impl::thread_local_impl(std::function<void*()> factory, std::function<void(void*)> deleter)
    : index_(FlsAlloc(&destroyCallback)), factory_(std::move(factory)), deleter_(std::move(deleter))
{}

thread_local_impl::~thread_local_impl()
{
    if (index_ != FLS_OUT_OF_INDEXES) FlsFree(index_);
}

void* thread_local_impl::create()
{
    if (auto* slot = static_cast<Slot*>(FlsGetValue(index_))) return slot->value;
    auto slot = std::make_unique<Slot>();
    slot->deleter = deleter_;
    slot->value = factory_();
    if (!FlsSetValue(index_, slot.get())) {
        destroySlot(slot.release());
        throw thread_local_error();
    }
    return slot.release()->value;
}

} // namespace stdxx::detail
