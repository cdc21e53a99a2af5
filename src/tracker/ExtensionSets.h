// The extension sets of the tracker's sessions, in call order. The rule extensions (allowed clients,
// timesheet, limits, break, automatic start/stop, location) join these sets where they belong once they exist;
// until then the break and time block sessions step without hooks.
#pragma once
#include "tracker/AppsUrlsExtension.h"
#include "tracker/ExtensionsVector.h"
#include "tracker/IdleExtension.h"
#include "tracker/InputExtension.h"
#include "tracker/ScreenshotExtension.h"

#include <memory>

namespace core::tracker::sets {

using Main =
    impl::ExtensionsVector::Impl<InputExtension, AppsUrlsExtension, ScreenshotExtension, IdleDetectionExtension>;
using Break = impl::ExtensionsVector::Impl<>;
using Idle = impl::ExtensionsVector::Impl<AutoStartStopWhileIdleExtension, IdleHandlingExtension>;
// The set of a past time block (RecordTimeBlockSession); the limits and break extensions belong in it.
using TimeBlock = impl::ExtensionsVector::Impl<>;

inline std::unique_ptr<impl::ExtensionsVector::ImplBase> mainSet() { return std::make_unique<Main>(); }
inline std::unique_ptr<impl::ExtensionsVector::ImplBase> breakSet() { return std::make_unique<Break>(); }
inline std::unique_ptr<impl::ExtensionsVector::ImplBase> idle() { return std::make_unique<Idle>(); }
inline std::unique_ptr<impl::ExtensionsVector::ImplBase> timeBlock() { return std::make_unique<TimeBlock>(); }

} // namespace core::tracker::sets
