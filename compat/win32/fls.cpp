// Fibre-local storage over per-thread slot blocks. Unlike pthread keys, freeing an index runs its callback
// for the values of every thread, on the freeing thread. Values of an ending thread are destroyed by the
// thread itself; the main thread's values stay until their index is freed, as on Windows, where the
// process ends without running them.
#include "compat/win32/api/fls.h"
#include "compat/win32/internal/failure.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kSlots = FLS_MAXIMUM_AVAILABLE;

struct SlotBlock {
    std::atomic<PVOID> values[kSlots];
    SlotBlock()
    {
        for (auto& value : values) value.store(nullptr, std::memory_order_relaxed);
    }
};

struct IndexEntry {
    bool used = false;
    PFLS_CALLBACK_FUNCTION callback = nullptr;
};

struct Registry {
    std::mutex mutex;
    IndexEntry indexes[kSlots];
    std::unordered_set<SlotBlock*> blocks;
};

// Never destroyed: threads may end, and indexes be freed, during static destruction.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

thread_local SlotBlock* tlsBlock = nullptr;

bool isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Runs at thread exit: destroys the thread's values (callbacks may set new ones: repeat a few times).
struct ThreadExit {
    ~ThreadExit()
    {
        SlotBlock* block = tlsBlock;
        if (!block) return;
        Registry& reg = registry();
        for (int round = 0; round < 4; ++round) {
            std::vector<std::pair<PFLS_CALLBACK_FUNCTION, PVOID>> pending;
            {
                std::lock_guard<std::mutex> lock(reg.mutex);
                for (DWORD i = 0; i < kSlots; ++i) {
                    if (!reg.indexes[i].used) continue;
                    PVOID value = block->values[i].exchange(nullptr);
                    if (value && reg.indexes[i].callback) pending.emplace_back(reg.indexes[i].callback, value);
                }
            }
            if (pending.empty()) break;
            for (auto& [callback, value] : pending) callback(value);
        }
        {
            std::lock_guard<std::mutex> lock(reg.mutex);
            reg.blocks.erase(block);
        }
        tlsBlock = nullptr;
        delete block;
    }
};

SlotBlock* currentBlock()
{
    if (tlsBlock) return tlsBlock;
    auto* block = new SlotBlock;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.blocks.insert(block);
    }
    tlsBlock = block;
    if (!isMainThread()) {
        // Constructed on first use, so its destructor runs when this thread ends.
        static thread_local ThreadExit exitHook;
        (void)&exitHook;
    }
    return block;
}

bool validIndex(Registry& reg, DWORD index) { return index < kSlots && reg.indexes[index].used; }

} // namespace

DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback)
{
    if (compat::shouldFail("FlsAlloc")) return FLS_OUT_OF_INDEXES;
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (reg.indexes[i].used) continue;
        reg.indexes[i].used = true;
        reg.indexes[i].callback = callback;
        for (SlotBlock* block : reg.blocks) block->values[i].store(nullptr, std::memory_order_relaxed);
        return i;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FLS_OUT_OF_INDEXES;
}

BOOL FlsFree(DWORD index)
{
    if (compat::shouldFail("FlsFree")) return FALSE;
    Registry& reg = registry();
    PFLS_CALLBACK_FUNCTION callback = nullptr;
    std::vector<PVOID> values;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (!validIndex(reg, index)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        callback = reg.indexes[index].callback;
        for (SlotBlock* block : reg.blocks) {
            PVOID value = block->values[index].exchange(nullptr);
            if (value) values.push_back(value);
        }
        reg.indexes[index] = IndexEntry{};
    }
    if (callback)
        for (PVOID value : values) callback(value);
    return TRUE;
}

PVOID FlsGetValue(DWORD index)
{
    if (index >= kSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SlotBlock* block = tlsBlock;
    if (!block) return nullptr;
    return block->values[index].load(std::memory_order_relaxed);
}

BOOL FlsSetValue(DWORD index, PVOID value)
{
    if (compat::shouldFail("FlsSetValue")) return FALSE;
    Registry& reg = registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (!validIndex(reg, index)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    currentBlock()->values[index].store(value, std::memory_order_relaxed);
    return TRUE;
}
