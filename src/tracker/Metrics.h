// The in-process metrics bus: producers report tracking and site events on one process-wide object, which
// passes each event on, unchanged, to the listeners registered for its interface. Nothing in the system
// registers a listener; the bus is the seam a metrics consumer attaches to.
#pragma once
#include "model/NotificationSource.h"

namespace core::metrics {

// Site events of the location controller (which defines the codes).
class Location {
public:
    virtual void siteEntered(unsigned code, unsigned siteId, unsigned projectId, unsigned taskId) = 0;
    virtual void siteExited(unsigned code, unsigned siteId, unsigned projectId, unsigned taskId) = 0;

protected:
    ~Location() = default;
};

// Tracking events; a refused start is a trackingStarted with a non-zero outcome (except in slave mode).
class Tracking {
public:
    virtual void trackingStarted(unsigned outcome, unsigned trigger, unsigned projectId, unsigned taskId) = 0;
    virtual void trackingStopped(unsigned outcome, unsigned trigger, unsigned projectId, unsigned taskId) = 0;

protected:
    ~Tracking() = default;
};

// Base of anything that registers; a listener also derives from Location, Tracking or both.
class Listener {
public:
    virtual ~Listener() = default;
};

// The bus as each interface. Bound during static initialisation; valid until process exit.
extern Location& location;
extern Tracking& tracking;

// Registers the listener with each interface it implements (twice registered, twice called). The bus does
// not own it. Listeners run outside the bus's lock and may register or unregister from an event; whatever a
// listener throws is dropped, and the listeners after it still get the event.
void addListener(Listener* listener);
// Removes every registration of the listener; once it returns (from outside an event) no call to it runs or
// follows.
void removeListener(Listener* listener);

// Connects the tracking-state and refused-start notifications to the tracking events; once per process.
void proxy_tracking_events();

// Codes of the tracking events: trigger 0 the user, 1 a site, 2 the configuration, 3 anything else;
// outcome 0 an ordinary start or stop, 1 location configuration, 2 site configuration, 3 any other cause.
unsigned startTriggerCode(Kestrion::NotificationSource source);
unsigned refusalTriggerCode(Kestrion::NotificationSource source);
unsigned stopTriggerCode(Kestrion::NotificationSource source);
unsigned outcomeCode(Kestrion::NotificationSource source);

} // namespace core::metrics
