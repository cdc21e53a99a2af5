#include "tracker/Metrics.h"

#include "core/Lifetime.h"
#include "core/Notifications.h"
#include "core/RankedMutex.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace core::metrics {
namespace {

using Kestrion::NotificationSource;

bool isConfiguration(NotificationSource source)
{
    const int value = static_cast<int>(source);
    return value >= static_cast<int>(NotificationSource::CONFIGURATION) &&
        value <= static_cast<int>(NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP);
}

// One registration of a listener for one interface, and the lifetime its calls enter.
template <class Interface>
struct Registration {
    explicit Registration(Interface* registered) : listener(registered) {}
    Interface* const listener;
    Kestrion::Lifetime lifetime;
};
template <class Interface>
using Registrations = std::vector<std::shared_ptr<Registration<Interface>>>;

class MetricsImpl : public Location, public Tracking {
public:
    static MetricsImpl& Instance()
    {
        static MetricsImpl instance;
        return instance;
    }

    void siteEntered(unsigned code, unsigned siteId, unsigned projectId, unsigned taskId) override
    {
        deliver(locationListeners_, [&](Location* l) { l->siteEntered(code, siteId, projectId, taskId); });
    }
    void siteExited(unsigned code, unsigned siteId, unsigned projectId, unsigned taskId) override
    {
        deliver(locationListeners_, [&](Location* l) { l->siteExited(code, siteId, projectId, taskId); });
    }
    void trackingStarted(unsigned outcome, unsigned trigger, unsigned projectId, unsigned taskId) override
    {
        deliver(trackingListeners_, [&](Tracking* l) { l->trackingStarted(outcome, trigger, projectId, taskId); });
    }
    void trackingStopped(unsigned outcome, unsigned trigger, unsigned projectId, unsigned taskId) override
    {
        deliver(trackingListeners_, [&](Tracking* l) { l->trackingStopped(outcome, trigger, projectId, taskId); });
    }

    void add(Listener* listener)
    {
        Kestrion::LockGuard lock(mutex_);
        if (auto* l = dynamic_cast<Location*>(listener))
            locationListeners_.push_back(std::make_shared<Registration<Location>>(l));
        if (auto* t = dynamic_cast<Tracking*>(listener))
            trackingListeners_.push_back(std::make_shared<Registration<Tracking>>(t));
    }

    // Once it returns, the listener is not called again and no call of another thread is still running in it;
    // from inside an event only the later calls are spared (its own call is running, and a call of another thread
    // may be waiting for this one).
    void remove(Listener* listener)
    {
        Registrations<Location> locations;
        Registrations<Tracking> trackings;
        {
            Kestrion::LockGuard lock(mutex_);
            take(locationListeners_, dynamic_cast<Location*>(listener), locations);
            take(trackingListeners_, dynamic_cast<Tracking*>(listener), trackings);
        }
        end(locations);
        end(trackings);
    }

private:
    static thread_local int deliveryDepth; // events this thread is delivering

    MetricsImpl() = default;
    ~MetricsImpl() = default;

    template <class Interface>
    static void take(Registrations<Interface>& from, Interface* listener, Registrations<Interface>& taken)
    {
        if (listener == nullptr) return;
        for (auto it = from.begin(); it != from.end();) {
            if ((*it)->listener != listener) {
                ++it;
                continue;
            }
            taken.push_back(std::move(*it));
            it = from.erase(it);
        }
    }

    template <class Interface>
    static void end(const Registrations<Interface>& taken)
    {
        for (const auto& registration : taken) {
            if (deliveryDepth > 0)
                registration->lifetime.end(std::chrono::milliseconds(0)); // closes the door, waits for nothing
            else
                registration->lifetime.end("the removal of a metrics listener");
        }
    }

    // Delivered to a copy of the list, outside the lock, so a listener may register or unregister from its
    // event; one removed meanwhile is skipped. Whatever one listener throws, the next still gets the event.
    template <class Interface, class Call>
    void deliver(const Registrations<Interface>& listeners, const Call& call)
    {
        Registrations<Interface> copy;
        {
            Kestrion::LockGuard lock(mutex_);
            copy = listeners;
        }
        ++deliveryDepth;
        for (const auto& registration : copy) {
            const Kestrion::Lifetime::Visit visit = registration->lifetime.token().enter();
            if (!visit) continue;
            try {
                call(registration->listener);
            } catch (...) {
            }
        }
        --deliveryDepth;
    }

    Kestrion::RankedMutex<> mutex_{Kestrion::LockRank::Metrics};
    Registrations<Location> locationListeners_;
    Registrations<Tracking> trackingListeners_;
};

thread_local int MetricsImpl::deliveryDepth = 0;

} // namespace

Location& location = MetricsImpl::Instance();
Tracking& tracking = MetricsImpl::Instance();

void addListener(Listener* listener) { MetricsImpl::Instance().add(listener); }

void removeListener(Listener* listener) { MetricsImpl::Instance().remove(listener); }

unsigned startTriggerCode(NotificationSource source)
{
    switch (source) {
    case NotificationSource::USER: return 0;
    case NotificationSource::SITE: return 1;
    default: return 3;
    }
}

unsigned refusalTriggerCode(NotificationSource source) { return isConfiguration(source) ? 2 : 3; }

unsigned stopTriggerCode(NotificationSource source)
{
    if (source == NotificationSource::USER) return 0;
    if (source == NotificationSource::SITE) return 1;
    return isConfiguration(source) ? 2 : 3;
}

unsigned outcomeCode(NotificationSource source)
{
    const int value = static_cast<int>(source);
    if (source == NotificationSource::USER || source == NotificationSource::IDLE ||
        source == NotificationSource::IDLE_DETECTED ||
        (value >= static_cast<int>(NotificationSource::AUTO_START_STOP) &&
         value <= static_cast<int>(NotificationSource::LOGOUT)))
        return 0;
    if (source == NotificationSource::PROJECT_CONFIGURATION_LOCATION) return 1;
    if (source == NotificationSource::PROJECT_CONFIGURATION_SITE) return 2;
    return 3;
}

void proxy_tracking_events()
{
    static std::once_flag once;
    // A subscription that throws (no executor for a remembered call) leaves the flag clear for a later try.
    std::call_once(once, [] {
        // Both subscriptions are permanent: their unsubscribe functions are dropped.
        Kestrion::TrackingStateChanged.subscribe([](bool tracking, const Kestrion::Project& project,
                                                    const Kestrion::Task& task, const Kestrion::LimitInfo&,
                                                    const Kestrion::BreakInfo&, NotificationSource source) {
            if (tracking)
                metrics::tracking.trackingStarted(0, startTriggerCode(source), project.id, task.id);
            else
                metrics::tracking.trackingStopped(outcomeCode(source), stopTriggerCode(source), project.id, task.id);
        });
        Kestrion::TrackingStartRefused.subscribe([](const Kestrion::Project& project, const Kestrion::Task& task,
                                                    const Kestrion::LimitInfo&, NotificationSource reason) {
            metrics::tracking.trackingStarted(outcomeCode(reason), refusalTriggerCode(reason), project.id, task.id);
        });
    });
}

} // namespace core::metrics
