// The seam through which every throw and rethrow of the program passes, for the crash reporter.
// The program's own __cxa_throw / __cxa_rethrow forward to the installed functions, which must end by
// calling RuntimeThrow / RuntimeRethrow (they do not return); with none installed a throw goes straight on.
#pragma once
#include <typeinfo>

namespace Kestrion::ThrowHooks {

using ThrowFunction = void (*)(void* object, std::type_info* type, void (*destructor)(void*));
using RethrowFunction = void (*)();

// Null for either: that path goes straight to the C++ runtime.
void Install(ThrowFunction onThrow, RethrowFunction onRethrow);

// The C++ runtime's own throw and rethrow.
[[noreturn]] void RuntimeThrow(void* object, std::type_info* type, void (*destructor)(void*));
[[noreturn]] void RuntimeRethrow();

} // namespace Kestrion::ThrowHooks
