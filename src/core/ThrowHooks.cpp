#include "core/ThrowHooks.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Kestrion::ThrowHooks {
namespace {

std::atomic<ThrowFunction> throwHook{nullptr};
std::atomic<RethrowFunction> rethrowHook{nullptr};

template <class F>
F runtimeFunction(const char* name)
{
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "fatal: C++ runtime function %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

} // namespace

void Install(ThrowFunction onThrow, RethrowFunction onRethrow)
{
    throwHook.store(onThrow, std::memory_order_release);
    rethrowHook.store(onRethrow, std::memory_order_release);
}

void RuntimeThrow(void* object, std::type_info* type, void (*destructor)(void*))
{
    using Function = void (*)(void*, std::type_info*, void (*)(void*));
    static const Function function = runtimeFunction<Function>("__cxa_throw");
    function(object, type, destructor);
    std::abort(); // not reached
}

void RuntimeRethrow()
{
    using Function = void (*)();
    static const Function function = runtimeFunction<Function>("__cxa_rethrow");
    function();
    std::abort(); // not reached
}

} // namespace Kestrion::ThrowHooks

// The program's own throw and rethrow: one-line forwarders to the installed hooks. They take the place of
// the runtime's symbols for the whole process (the runtime's are reached through RTLD_NEXT).
namespace __cxxabiv1 {
extern "C" {

void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*))
{
    if (auto hook = Kestrion::ThrowHooks::throwHook.load(std::memory_order_acquire)) hook(object, type, destructor);
    Kestrion::ThrowHooks::RuntimeThrow(object, type, destructor);
}

void __cxa_rethrow()
{
    if (auto hook = Kestrion::ThrowHooks::rethrowHook.load(std::memory_order_acquire)) hook();
    Kestrion::ThrowHooks::RuntimeRethrow();
}

} // extern "C"
} // namespace __cxxabiv1
