#include "RunningBackend.h"

#include "core/Log.h"

#include <exception>
#include <utility>

RunningBackend::RunningBackend(TellUnsaved tell) : tell_(std::move(tell)), backend_(started()) {}

Kestrion::Backend& RunningBackend::started()
{
    Kestrion::Backend::Startup();
    return Kestrion::Backend::Instance();
}

RunningBackend::~RunningBackend()
{
    // On a way out without shutdown() (a throw, as a rule) the shutdown's own failure is only logged: the cause the
    // run ends with is the one on its way out.
    try {
        shutdown();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "The shutdown at the end of the run failed");
    } catch (...) {
        LOG_ERROR("The shutdown at the end of the run failed");
    }
}

void RunningBackend::shutdown()
{
    if (shutDown_) return;
    shutDown_ = true;
    const Kestrion::Backend::UnsavedData unsaved = Kestrion::Backend::Shutdown();
    if (tell_) tell_(unsaved);
}
