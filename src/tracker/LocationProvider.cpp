#include "tracker/LocationProvider.h"

#include "core/Exception.h"

#include <atomic>

namespace Kestrion {

namespace {
std::atomic<LocationProvider*> registered{nullptr};
} // namespace

LocationProvider& LocationProvider::Instance()
{
    if (LocationProvider* provider = registered.load()) return *provider;
    return *new LocationProvider(NoFeatures);
}

LocationProvider::LocationProvider(Features features) : features_(features)
{
    LocationProvider* none = nullptr;
    if (!registered.compare_exchange_strong(none, this)) BOOST_THROW_EXCEPTION(Exception::ReinitializationError());
}

LocationProvider::~LocationProvider()
{
    LocationProvider* self = this;
    registered.compare_exchange_strong(self, nullptr);
}

} // namespace Kestrion
