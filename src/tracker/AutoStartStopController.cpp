#include "tracker/AutoStartStopController.h"

namespace Kestrion {

AutoStartStopController::AutoStartStopController() = default;
AutoStartStopController::~AutoStartStopController() = default;

} // namespace Kestrion
