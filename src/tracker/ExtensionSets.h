// The extension sets of the tracker's sessions, in call order.
#pragma once
#include "tracker/AppsUrlsExtension.h"
#include "tracker/AutoStartStopExtension.h"
#include "tracker/ExtensionsVector.h"
#include "tracker/IdleExtension.h"
#include "tracker/InputExtension.h"
#include "tracker/LocationExtension.h"
#include "tracker/RuleExtensions.h"
#include "tracker/ScreenshotExtension.h"

#include <memory>

namespace core::tracker::sets {

using Main = impl::ExtensionsVector::Impl<InputExtension, AppsUrlsExtension, ScreenshotExtension,
                                          AllowedClientsExtension, TimesheetExtension, LimitsExtension,
                                          BreakExtension, AutoStartStopExtension, IdleDetectionExtension,
                                          LocationExtension>;
using Break = impl::ExtensionsVector::Impl<LimitsExtension, BreakExtension, AutoStartStopExtension>;
using TimeBlock = impl::ExtensionsVector::Impl<LimitsExtension, BreakExtension>;
using Idle = impl::ExtensionsVector::Impl<AutoStartStopWhileIdleExtension, IdleHandlingExtension>;

inline std::unique_ptr<impl::ExtensionsVector::ImplBase> mainSet() { return std::make_unique<Main>(); }
inline std::unique_ptr<impl::ExtensionsVector::ImplBase> breakSet() { return std::make_unique<Break>(); }
inline std::unique_ptr<impl::ExtensionsVector::ImplBase> timeBlock() { return std::make_unique<TimeBlock>(); }
inline std::unique_ptr<impl::ExtensionsVector::ImplBase> idle() { return std::make_unique<Idle>(); }

} // namespace core::tracker::sets
