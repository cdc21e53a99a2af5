#include "core/RankedMutex.h"

#include "core/InterruptibleMutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

using Kestrion::BasicRankedMutex;
using Kestrion::LockGuard;
using Kestrion::LockRank;

namespace {

// Checked whatever the build, so the test shows the checker in release builds too.
using Checked = BasicRankedMutex<std::mutex, true>;
using CheckedRecursive = BasicRankedMutex<std::recursive_mutex, true>;

class RankedMutexDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(RankedMutexDeathTest, TakingTwoLocksTheWrongWayRoundAbortsNamingBoth)
{
    Checked location(LockRank::LocationState);
    Checked state(LockRank::BackendState);
    {
        LockGuard first(location);
        LockGuard second(state); // the list's order
    }
    EXPECT_DEATH(
        {
            LockGuard first(state);
            LockGuard second(location);
        },
        "lock order violation: taking LocationState at .*RankedMutex_test.cpp:[0-9]+ .* while holding "
        "BackendState taken at .*RankedMutex_test.cpp:[0-9]+");
}

TEST_F(RankedMutexDeathTest, TwoLocksOfOneRankAbortButARecursiveOneTakenAgainDoesNot)
{
    CheckedRecursive state(LockRank::BackendState);
    Checked spin(LockRank::TrackerState);
    {
        LockGuard outer(state);
        LockGuard inner(spin);
        LockGuard again(state); // already held: it does not wait
    }
    Checked other(LockRank::TrackerState);
    EXPECT_DEATH(
        {
            LockGuard first(spin);
            LockGuard second(other);
        },
        "taking TrackerState .* while holding TrackerState");
}

// A plain lock taken again by the thread that holds it would wait for itself: it aborts and names both places. The
// alarm turns a hang into a death of another kind.
TEST_F(RankedMutexDeathTest, ALockTakenAgainByItsHolderAbortsNamingBothPlaces)
{
    Checked state(LockRank::BackendState);
    Checked spin(LockRank::TrackerState);
    EXPECT_DEATH(
        {
            alarm(20);
            LockGuard first(state);
            LockGuard inner(spin);
            LockGuard again(state);
        },
        "lock taken again by its holder: taking BackendState at .*RankedMutex_test.cpp:[0-9]+ .* while holding "
        "BackendState taken at .*RankedMutex_test.cpp:[0-9]+");
    BasicRankedMutex<Kestrion::InterruptibleRecursiveMutex, true> interruptible(LockRank::BackendSignIn);
    LockGuard outer(interruptible);
    LockGuard again(interruptible); // recursive by its own word
}

// The standard's guards cannot take a ranked mutex, which would leave their place unknown.
template <class Mutex>
concept LockableWithoutAPlace = requires(Mutex& mutex) { mutex.lock(); };
static_assert(!LockableWithoutAPlace<Checked>);

// A lock taken through UniqueLock names its place, also once a condition's wait has taken it again.
TEST_F(RankedMutexDeathTest, ALockTakenThroughAUniqueLockNamesItsPlaceAlsoAfterAWait)
{
    Checked state(LockRank::BackendState);
    Checked location(LockRank::LocationState);
    EXPECT_DEATH(
        {
            Kestrion::UniqueLock lock(state);
            std::condition_variable_any woken;
            woken.wait_for(lock, std::chrono::milliseconds(1));
            LockGuard wrong(location);
        },
        "lock order violation: taking LocationState at .*RankedMutex_test.cpp:[0-9]+ .* while holding "
        "BackendState taken at .*RankedMutex_test.cpp:[0-9]+");
}

TEST_F(RankedMutexDeathTest, ATryLockIsNotCheckedButCountsAsHeld)
{
    Checked refresh(LockRank::BackendRefresh);
    Checked state(LockRank::BackendState);
    {
        LockGuard first(state);
        ASSERT_TRUE(refresh.try_lock()); // never waits, so no order applies
        refresh.unlock();
    }
    EXPECT_DEATH(
        {
            ASSERT_TRUE(state.try_lock());
            LockGuard second(refresh);
        },
        "taking BackendRefresh .* while holding BackendState");
}

TEST_F(RankedMutexDeathTest, BlockingUnderALockAbortsAndWithoutOneDoesNot)
{
    Checked state(LockRank::BackendState);
    Kestrion::LockOrder::CheckNoneHeld("joining", Kestrion::SourceLocation::current());
    {
        LockGuard held(state);
        std::thread([] {
            Kestrion::LockOrder::CheckNoneHeld("joining", Kestrion::SourceLocation::current());
        }).join(); // another thread's locks are its own
    }
    EXPECT_DEATH(
        {
            LockGuard held(state);
            Kestrion::LockOrder::CheckNoneHeld("joining", Kestrion::SourceLocation::current());
        },
        "lock held while blocking: joining at .* while holding BackendState");
}

TEST(RankedMutex, ReleasesInAnyOrderAndLocksAgain)
{
    Checked a(LockRank::UploaderTransmit);
    Checked b(LockRank::UploaderWake);
    a.lock(Kestrion::SourceLocation::current());
    b.lock(Kestrion::SourceLocation::current());
    a.unlock();
    b.unlock();
    LockGuard first(a);
    LockGuard second(b);
}
