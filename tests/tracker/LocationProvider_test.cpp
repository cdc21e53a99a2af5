// The process's location provider and this platform's answers.
#include "tracker/LocationProvider.h"
#include "common/Watchdog.h"
#include "core/Exception.h"
#include "model/SiteMap.h"

#include <atomic>
#include <thread>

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

// The location controller and the messaging service may ask first at the same moment: one provider for all.
TEST(LocationProvider, FirstLookupsFromSeveralThreadsGetOneProvider)
{
    testing_support::Watchdog watchdog("first provider lookups at once", std::chrono::seconds(60));
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        constexpr int kThreads = 4;
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        LocationProvider* found[kThreads] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                try {
                    found[t] = &LocationProvider::Instance();
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(failures.load(), 0);
        for (LocationProvider* provider : found) EXPECT_EQ(provider, found[0]);
        delete found[0]; // the next round starts without a provider
    }
}

TEST(LocationProvider, AFixIsSetByItsTimeOrAnyValue)
{
    EXPECT_FALSE(Location().isSet());
    EXPECT_TRUE((Location{boost::posix_time::time_from_string("2026-03-02 10:00:00"), 0, 0, 0}.isSet()));
    EXPECT_TRUE((Location{{}, 0, 0, 5}.isSet()));
    EXPECT_TRUE((Location{{}, 0, -1.5f, 0}.isSet()));
}

} // namespace
