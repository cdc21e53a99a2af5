// Follows the device's location and the geofenced sites of the organisation.
#pragma once

namespace Kestrion {

class LocationController {
public:
    // Starts nothing.
    LocationController();
    ~LocationController();
    LocationController(const LocationController&) = delete;
    LocationController& operator=(const LocationController&) = delete;
};

} // namespace Kestrion
