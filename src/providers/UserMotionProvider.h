// The source of the user's motion activity and of the permission to read it. Windows has no motion
// source: the provider reports motion as unavailable and without permission, so enabling always fails.
#pragma once
#include "core/Signal.h"

#include <atomic>

namespace Kestrion {

// One motion update: a value and a changed mark per kind.
struct ActivityChange {
    struct Flag {
        bool value = false;
        bool changed = false;
        // Marks the flag changed when the new value differs from the old one, then stores it.
        void set(bool newValue)
        {
            changed = newValue != value;
            value = newValue;
        }
    };
    Flag unknown;
    Flag stationary;
    Flag walking;
    Flag running;
    Flag cycling;
    Flag automotive;
};

// A process-wide single instance.
class UserMotionProvider {
public:
    // The registered instance; the first call creates one.
    static UserMotionProvider& Instance();

    // Registers this object as the instance; throws Exception::ReinitializationError when one exists.
    UserMotionProvider();
    virtual ~UserMotionProvider();
    UserMotionProvider(const UserMotionProvider&) = delete;
    UserMotionProvider& operator=(const UserMotionProvider&) = delete;

    virtual void start() {}
    virtual bool isAvailable() { return false; }
    virtual void setEnabled(bool enable) { enabled = enable; }
    virtual bool isEnabled() { return enabled; }
    // Switches motion monitoring on or off; false (with an audit line) when it cannot be switched on.
    virtual bool monitorActivity(bool enable);
    virtual bool isMonitoring() { return monitoring; }
    virtual bool hasPermission() { return false; }
    virtual void requestPermission() {}
    virtual bool enableMonitoring();
    virtual void disableMonitoring();

    // Logs the change and emits it on activityChanged.
    void signalActivity(const ActivityChange& change);
    // Logs, stops monitoring on a loss of permission, and emits permissionChanged.
    void signalPermissionChanged(bool granted);
    // For a platform's motion source: bit 0 stationary, 1 walking, 2 running, 3 cycling, 4 automotive;
    // no bit set means unknown.
    void updateActivity(int bits);

    stdxx::signal<ActivityChange const&> activityChanged;
    stdxx::signal<bool> permissionChanged;

protected:
    ActivityChange activity;
    std::atomic<bool> enabled{false};
    std::atomic<bool> monitoring{false};
};

} // namespace Kestrion
