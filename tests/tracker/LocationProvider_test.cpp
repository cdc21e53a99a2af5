// The process's location provider and this platform's answers.
#include "tracker/LocationProvider.h"
#include "core/Exception.h"
#include "model/SiteMap.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Kestrion;

class Receiver : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    std::vector<unsigned int> entered;
    void siteEntered(const Location&, unsigned int site) { entered.push_back(site); }
};

TEST(LocationProvider, OneRegisteredProviderAtATime)
{
    {
        LocationProvider provider(
            LocationProvider::Features(LocationProvider::LocationFeature | LocationProvider::FeatureBit2));
        EXPECT_EQ(&LocationProvider::Instance(), &provider);
        EXPECT_THROW(LocationProvider second(LocationProvider::NoFeatures), Exception::ReinitializationError);
        EXPECT_EQ(&LocationProvider::Instance(), &provider);
        EXPECT_TRUE(provider.hasLocationFeature());
        EXPECT_FALSE(provider.hasFeatureBit1());
        EXPECT_TRUE(provider.hasFeatureBit2());

        Receiver receiver;
        provider.onSiteEntered.connect(&receiver, &Receiver::siteEntered);
        provider.onSiteEntered.emit(Location(), 4);
        EXPECT_EQ(receiver.entered, (std::vector<unsigned int>{4}));
    }
    // Gone: the next lookup makes this platform's stub, and keeps it.
    LocationProvider& stub = LocationProvider::Instance();
    EXPECT_EQ(&LocationProvider::Instance(), &stub);
    EXPECT_FALSE(stub.hasLocationFeature());
    EXPECT_FALSE(stub.getPermissions().allEnabled());
    EXPECT_FALSE(stub.monitorLocation(true));
    EXPECT_FALSE(stub.monitorSites(SiteMap()));
    EXPECT_FALSE(stub.isMonitoring());
    EXPECT_FALSE(stub.requestPermissions());
    stub.setMode(1);
    EXPECT_EQ(stub.getMode(), 1);
    delete &stub; // leaves the process without a provider for the next test
}

TEST(LocationProvider, AFixIsSetByItsTimeOrAnyValue)
{
    EXPECT_FALSE(Location().isSet());
    EXPECT_TRUE((Location{boost::posix_time::time_from_string("2026-03-02 10:00:00"), 0, 0, 0}.isSet()));
    EXPECT_TRUE((Location{{}, 0, 0, 5}.isSet()));
    EXPECT_TRUE((Location{{}, 0, -1.5f, 0}.isSet()));
}

} // namespace
