// The installed automatic start/stop state, over the rule records.
#pragma once
#include "model/Rules.h"
#include "tracker/AutoStartStopState.h"

namespace Kestrion {

using AutoStartStopState = BasicAutoStartStopState<AutomaticTrackingBaseRule, AutomaticTrackingFixedPeriod>;

} // namespace Kestrion
