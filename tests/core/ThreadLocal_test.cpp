#include "core/ThreadLocal.h"

#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<int> created{0};
std::atomic<int> deleted{0};
std::atomic<bool> returnNull{false};

int* makeValue()
{
    ++created;
    return returnNull ? nullptr : new int(42);
}
void deleteValue(int* value)
{
    ++deleted;
    delete value;
}

class ThreadLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        created = 0;
        deleted = 0;
        returnNull = false;
        compat::desktop::reset();
    }
    void TearDown() override { compat::desktop::reset(); }
};

} // namespace

TEST_F(ThreadLocalTest, OneValuePerThreadCreatedOnce)
{
    stdxx::thread_local_t<int> local(&makeValue, &deleteValue);
    int* mine = local.get();
    EXPECT_EQ(local.get(), mine);
    EXPECT_EQ(created, 1);

    int* other1 = nullptr;
    int* other2 = nullptr;
    std::thread worker([&] {
        other1 = local.get();
        other2 = local.get();
    });
    worker.join();
    EXPECT_EQ(other1, other2);
    EXPECT_NE(other1, mine);
    EXPECT_EQ(created, 2);
    EXPECT_EQ(deleted, 1); // the worker's value, when it ended
}

TEST_F(ThreadLocalTest, EndingThreadDeletesOnlyWhatItCreated)
{
    stdxx::thread_local_t<int> local(&makeValue, &deleteValue);
    std::thread idle([] {});
    idle.join();
    EXPECT_EQ(deleted, 0);
    std::thread user([&] { *local.get() = 7; });
    user.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(deleted, 1);
}

TEST_F(ThreadLocalTest, DestroyingTheObjectDeletesEveryLiveThreadsValue)
{
    auto local = std::make_unique<stdxx::thread_local_t<int>>(&makeValue, &deleteValue);
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            local->get();
            std::unique_lock<std::mutex> lock(mutex);
            ++ready;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == 3; });
    }
    local.reset(); // the threads are still alive
    EXPECT_EQ(deleted, 3);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (auto& t : threads) t.join();
    EXPECT_EQ(deleted, 3); // each value once
}

TEST_F(ThreadLocalTest, NullFromTheFactoryIsStoredAndNeverDeleted)
{
    returnNull = true;
    {
        stdxx::thread_local_t<int> local(&makeValue, &deleteValue);
        EXPECT_EQ(local.get(), nullptr);
        EXPECT_EQ(local.get(), nullptr);
        EXPECT_EQ(created, 1);
    }
    EXPECT_EQ(deleted, 0);
}

TEST_F(ThreadLocalTest, FailedStoreDeletesTheNewValueAndThrows)
{
    stdxx::thread_local_t<int> local(&makeValue, &deleteValue);
    compat::desktop::failCall("FlsSetValue", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_THROW(local.get(), stdxx::thread_local_error);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_NE(local.get(), nullptr); // the next access tries again
    EXPECT_EQ(created, 2);
}

TEST_F(ThreadLocalTest, FailedAllocationMakesEveryAccessThrow)
{
    compat::desktop::failCall("FlsAlloc", ERROR_NO_MORE_ITEMS, 1);
    stdxx::thread_local_t<int> local(&makeValue, &deleteValue);
    EXPECT_THROW(local.get(), stdxx::thread_local_error);
    EXPECT_THROW(local.get(), stdxx::thread_local_error);
    EXPECT_EQ(deleted, created.load());
}

TEST_F(ThreadLocalTest, StandInFreeRunsTheCallbackForEveryThread)
{
    static std::atomic<int> calls{0};
    calls = 0;
    DWORD index = FlsAlloc([](PVOID value) {
        ++calls;
        delete static_cast<int*>(value);
    });
    ASSERT_NE(index, FLS_OUT_OF_INDEXES);
    EXPECT_EQ(FlsGetValue(index), nullptr);
    ASSERT_TRUE(FlsSetValue(index, new int(1)));
    std::thread([&] { FlsSetValue(index, new int(2)); }).join(); // ends: its callback runs
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(FlsFree(index));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(FlsFree(index));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(FlsSetValue(index, nullptr));
}
