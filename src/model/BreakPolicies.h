// The account's break policies, in the order received.
#pragma once
#include "model/BreakPolicy.h"

#include <list>

namespace Kestrion {

class BreakPolicies : public std::list<BreakPolicy> {};

} // namespace Kestrion
