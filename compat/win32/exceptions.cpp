// The top-level exception filter over the fatal signals, RaiseException and the error mode. The signal handler
// is async-signal-safe itself; the filters it calls must be so too (they run on the faulting thread, as on Windows).
#include "compat/win32/api/exceptions.h"
#include "compat/win32/internal/fatal_signal.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> topFilter{nullptr};
std::atomic<UINT> errorMode{0};
std::atomic<bool> handlersInstalled{false};
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

DWORD codeOf(int signal, int sigCode)
{
    switch (signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return sigCode == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return sigCode == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (sigCode) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
        }
    default: return EXCEPTION_ACCESS_VIOLATION;
    }
}

void onFatalSignal(int signal, siginfo_t* info, void* context);

// A process that an unhandled exception ends exits with the code's low byte, as far as a status can carry it,
// and never with 0, which would read as success (RaiseException(0, ...) is how the SIGABRT handler reports).
[[noreturn]] void endWith(DWORD code)
{
    compat::fatal::releaseHeldFiles();
    int status = static_cast<int>(code & 0xFFu);
    ::_exit(status != 0 ? status : 255);
}

// The instruction that faulted, or where the thread was when another process sent the signal.
void* instructionAddress(void* context)
{
    if (!context) return nullptr;
    auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return reinterpret_cast<void*>(machine->gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<void*>(machine->gregs[REG_EIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(machine->pc);
#else
    (void)machine;
    return nullptr;
#endif
}

void installHandler(int signal)
{
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // The handler stays: a filter that lets the program go on leaves later faults reported too.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    const bool fromKernel = info && info->si_code > 0;
    if (signal == SIGBUS && fromKernel && compat::fatal::mendView(info->si_addr)) return;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = codeOf(signal, fromKernel ? info->si_code : 0);
    record.ExceptionAddress = instructionAddress(context);
    if (signal == SIGSEGV && fromKernel) {
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = 0; // read or write is not known here
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, nullptr};
    LPTOP_LEVEL_EXCEPTION_FILTER filter = topFilter.load();
    LONG answer = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (answer == EXCEPTION_CONTINUE_EXECUTION) return;
    if (answer == EXCEPTION_EXECUTE_HANDLER) endWith(record.ExceptionCode);
    compat::fatal::endBySignal(signal);
}

// An alternate stack for the installing thread, so that a stack overflow still reaches the filter. The
// handlers are installed once, so is the stack; it lives as long as the process (the kernel holds the only
// other reference, a heap block would show as a leak at exit).
void installAlternateStack()
{
    alignas(16) static char memory[64 * 1024];
    stack_t stack{};
    stack.ss_size = sizeof memory;
    stack.ss_sp = memory;
    ::sigaltstack(&stack, nullptr);
}

} // namespace

void compat::fatal::installHandlers()
{
    if (handlersInstalled.exchange(true)) return;
    installAlternateStack();
    for (int signal : fatalSignals) installHandler(signal);
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    LPTOP_LEVEL_EXCEPTION_FILTER previous = topFilter.exchange(filter);
    if (filter) compat::fatal::installHandlers();
    return previous;
}

void RaiseException(DWORD code, DWORD flags, DWORD numberOfArguments, const ULONG_PTR* arguments)
{
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    record.NumberParameters =
        numberOfArguments > EXCEPTION_MAXIMUM_PARAMETERS ? EXCEPTION_MAXIMUM_PARAMETERS : numberOfArguments;
    for (DWORD i = 0; arguments && i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
    EXCEPTION_POINTERS pointers{&record, nullptr};
    LPTOP_LEVEL_EXCEPTION_FILTER filter = topFilter.load();
    LONG answer = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (answer == EXCEPTION_CONTINUE_EXECUTION && !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE)) return;
    // Nobody handles it: the process ends, as after an unhandled exception.
    endWith(code);
}

UINT SetErrorMode(UINT mode) { return errorMode.exchange(mode); }
UINT GetErrorMode() { return errorMode.load(); }
