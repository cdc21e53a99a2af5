// The account's sites, in the order received.
#pragma once
#include "model/Site.h"

#include <list>

namespace Kestrion {

class SiteMap : public std::list<Site> {};

} // namespace Kestrion
