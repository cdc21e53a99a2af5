// Linked into every fuzz target: log lines are still formatted and held as usual, but not echoed to stdout, where
// millions of them would slow the run and bury its findings.
#include "core/Log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::EchoToStdout(false);
    return 0;
}
