#include "backend/SignInStop.h"

#include "core/Exception.h"
#include "core/Log.h"

#include <boost/thread/thread.hpp>

namespace Kestrion {

SignInStop::Scope::Scope(SignInStop& stop) : flag_(stop.current()), requests_(*flag_) { throwIfAsked(); }

bool SignInStop::Scope::asked() const
{
    return NetworkAccess::RequestStop::Asked() ||
        (boost::this_thread::interruption_enabled() && boost::this_thread::interruption_requested());
}

void SignInStop::Scope::throwIfAsked() const
{
    if (!asked()) return;
    LOG_INFO("The sign-in was stopped before it began");
    BOOST_THROW_EXCEPTION(SignInCancelled());
}

void SignInStop::Scope::rethrowIfAsked() const
{
    if (!asked()) return;
    try {
        throw;
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const SignInCancelled&) {
        throw;
    } catch (...) {
        LOG_INFO("The sign-in was stopped before it completed");
        BOOST_THROW_EXCEPTION(SignInCancelled() << Exception::tag_nested_exception(boost::current_exception()));
    }
}

std::shared_ptr<const std::atomic<bool>> SignInStop::current()
{
    LockGuard lock(mutex_);
    return current_;
}

void SignInStop::cancel()
{
    std::shared_ptr<std::atomic<bool>> asked;
    {
        LockGuard lock(mutex_);
        asked = std::exchange(current_, std::make_shared<std::atomic<bool>>(false));
    }
    asked->store(true);
}

} // namespace Kestrion
