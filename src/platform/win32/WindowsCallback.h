// The wrapper of every callback handed to Windows (thread start routines, hook procedures, window-event
// handlers, enumeration callbacks): an exception must not unwind into the system, so one that leaves the
// procedure is logged and ends the process.
//   SetWindowsHookExW(WH_KEYBOARD_LL, impl::WindowsCallbackWrapper<decltype(&KeyboardProc), &KeyboardProc>::callback, ...)
#pragma once
#include "core/Log.h"

#include <boost/core/demangle.hpp>

#include <exception>
#include <typeinfo>

namespace impl {

template <class Procedure, Procedure F>
struct WindowsCallbackWrapper;

template <class R, class... Args, R (*F)(Args...)>
struct WindowsCallbackWrapper<R (*)(Args...), F> {
    static R callback(Args... args)
    {
        try {
            return F(args...);
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e,
                         "Exception left callback, terminating: "
                             << "type: " << boost::core::demangle(typeid(e).name()) << " what: " << e.what());
            std::terminate();
        } catch (...) {
            LOG_ERROR("Unknown error left callback, terminating");
            std::terminate();
        }
    }
};

} // namespace impl
