#include "tracker/LocationController.h"

namespace Kestrion {

LocationController::LocationController() = default;
LocationController::~LocationController() = default;

} // namespace Kestrion
