#include "providers/UserMotionProvider.h"

#include "core/RankedMutex.h"
#include "core/Exception.h"
#include "core/Log.h"

#include <boost/throw_exception.hpp>

#include <mutex>
#include <sstream>

namespace Kestrion {

namespace {

// Guards the registration; recursive because Instance constructs while holding it.
Kestrion::RankedMutex<std::recursive_mutex>& registrationMutex()
{
    static Kestrion::RankedMutex<std::recursive_mutex> mutex{Kestrion::LockRank::MotionRegistration};
    return mutex;
}
UserMotionProvider* registered = nullptr;

void describe(std::ostringstream& out, const char* name, const ActivityChange::Flag& flag)
{
    if (flag.changed) out << name << (flag.value ? "yes" : "no") << "] ";
}

} // namespace

UserMotionProvider& UserMotionProvider::Instance()
{
    Kestrion::LockGuard lock(registrationMutex());
    if (registered == nullptr) new UserMotionProvider; // lives until the process ends
    return *registered;
}

UserMotionProvider::UserMotionProvider()
{
    Kestrion::LockGuard lock(registrationMutex());
    if (registered != nullptr) BOOST_THROW_EXCEPTION(Exception::ReinitializationError());
    registered = this;
}

UserMotionProvider::~UserMotionProvider()
{
    Kestrion::LockGuard lock(registrationMutex());
    if (registered == this) registered = nullptr;
}

bool UserMotionProvider::monitorActivity(bool enable)
{
    if (enable == monitoring) return true;
    if (!enable) {
        disableMonitoring();
        monitoring = false;
        return true;
    }
    if (!isAvailable()) {
        LOG_AUDIT("(MOTION_SUPPORT) "
                  << "Cannot enable motion usage: motion is not supported on this device");
        return false;
    }
    if (!hasPermission()) {
        LOG_AUDIT("(MOTION_PERMISSION) "
                  << "Cannot enable motion usage: motion permission is not granted");
        return false;
    }
    if (!enableMonitoring()) {
        LOG_AUDIT("(MOTION) "
                  << "Unable to monitor activity");
        return false;
    }
    monitoring = true;
    return true;
}

bool UserMotionProvider::enableMonitoring()
{
    LOG_DEBUG("Motion monitoring enabled.");
    return false;
}

void UserMotionProvider::disableMonitoring() { LOG_DEBUG("Motion monitoring disabled."); }

void UserMotionProvider::signalActivity(const ActivityChange& change)
{
    if (Log::IsEnabled(Log::DEBUG)) {
        std::ostringstream kinds;
        describe(kinds, "UNKNOWN[", change.unknown);
        describe(kinds, "STATIONARY[", change.stationary);
        describe(kinds, "WALKING[", change.walking);
        describe(kinds, "RUNNING[", change.running);
        describe(kinds, "CYCLING[", change.cycling);
        describe(kinds, "AUTOMOTIVE[", change.automotive);
        LOG_DEBUG("Motion activity signalled: " << kinds.str());
    }
    activityChanged.emit(change);
}

void UserMotionProvider::signalPermissionChanged(bool granted)
{
    if (granted)
        LOG_AUDIT("(MOTION_PERMISSION_ENABLED) "
                  << "Motion permission was enabled");
    else
        LOG_AUDIT("(MOTION_PERMISSION_DISABLED) "
                  << "Motion permission was disabled");
    if (!granted && isMonitoring()) {
        disableMonitoring();
        // Without permission nothing is monitored any more.
        monitoring = false;
    }
    permissionChanged.emit(granted);
}

void UserMotionProvider::updateActivity(int bits)
{
    activity.unknown.set(bits == 0);
    activity.stationary.set((bits & 0x01) != 0);
    activity.walking.set((bits & 0x02) != 0);
    activity.running.set((bits & 0x04) != 0);
    activity.cycling.set((bits & 0x08) != 0);
    activity.automotive.set((bits & 0x10) != 0);
    signalActivity(activity);
}

} // namespace Kestrion
