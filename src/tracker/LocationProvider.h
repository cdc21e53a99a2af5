// The backend's source of device locations: signals for fixes, geofence transitions, errors and permission
// changes, and the monitoring requests. One provider per process. This platform has no location source: the
// provider never emits, refuses every monitoring request and offers no capability.
#pragma once
#include "core/sigslot.h"
#include "model/Location.h"
#include "model/LocationFeatureState.h"

#include <string>

namespace Kestrion {

class SiteMap;

class LocationProvider {
public:
    // Capability bits.
    enum Features : int {
        NoFeatures = 0,
        LocationFeature = 1, // hasLocationFeature
        FeatureBit1 = 2,
        FeatureBit2 = 4, // permission changes are reported
    };

    // The registered provider; without one, a provider with no features is made (and never freed).
    static LocationProvider& Instance();

    // Registers itself; throws Exception::ReinitializationError while another provider is registered.
    explicit LocationProvider(Features features);
    // Unregisters itself when registered; the signals drop their connections.
    virtual ~LocationProvider();
    LocationProvider(const LocationProvider&) = delete;
    LocationProvider& operator=(const LocationProvider&) = delete;

    sigslot::signal1<const Location&, sigslot::multi_threaded_local> onLocation;
    sigslot::signal2<const Location&, unsigned int, sigslot::multi_threaded_local> onSiteEntered;
    sigslot::signal2<const Location&, unsigned int, sigslot::multi_threaded_local> onSiteExited;
    sigslot::signal3<float, float, const std::string&, sigslot::multi_threaded_local> onError;
    sigslot::signal1<const LocationPermissions&, sigslot::multi_threaded_local> onPermissions;

    virtual void startUpdates() {}
    // False: refused.
    virtual bool monitorLocation(bool) { return false; }
    virtual bool isMonitoring() { return false; }
    virtual bool monitorSites(const SiteMap&) { return false; }
    virtual bool hasLocationFeature() { return (features_ & LocationFeature) != 0; }
    // The background monitoring mode (0 or 1).
    virtual void setMode(int mode) { mode_ = mode; }
    virtual int getMode() { return mode_; }
    virtual bool hasFeatureBit1() { return (features_ & FeatureBit1) != 0; }
    virtual bool hasFeatureBit2() { return (features_ & FeatureBit2) != 0; }
    virtual void stopUpdates() {}
    virtual LocationPermissions getPermissions() { return LocationPermissions(); }
    // True when a fix is being acquired and will arrive through onLocation.
    virtual bool requestPermissions() { return false; }

private:
    int features_;
    int mode_ = 0;
};

} // namespace Kestrion
