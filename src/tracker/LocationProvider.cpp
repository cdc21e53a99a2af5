#include "tracker/LocationProvider.h"

#include "core/Exception.h"
#include "core/RankedMutex.h"

#include <atomic>
#include <mutex>

namespace Kestrion {

namespace {
std::atomic<LocationProvider*> registered{nullptr};
} // namespace

LocationProvider& LocationProvider::Instance()
{
    if (LocationProvider* provider = registered.load()) return *provider;
    // Safe from several threads: first callers may come at once (the location controller, the messaging
    // service), and one of them makes the stub.
    static RankedMutex<> creating{LockRank::LocationProviderCreation};
    LockGuard lock(creating);
    if (LocationProvider* provider = registered.load()) return *provider;
    try {
        return *new LocationProvider(NoFeatures);
    } catch (const Exception::ReinitializationError&) {
        // A provider of the platform registered itself in the meantime.
        if (LocationProvider* provider = registered.load()) return *provider;
        throw;
    }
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
